/*
 * Loads a QML page into a real window and reads pixels back from it, to check that a PNG cover and
 * an SVG icon come out of the image provider cropped and rounded. The provider and both paths must
 * be in place before setSource(), because the page uses them as it loads.
 */
#include "romm/models/CoverImageProvider.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

class CoverPageTest : public QObject
{
    Q_OBJECT

private slots:
    void drawsCoversAndIconsCroppedAndRounded();
};

void CoverPageTest::drawsCoversAndIconsCroppedAndRounded()
{
    const QTemporaryDir folder;
    // A wide cover, red on the left and blue on the right, and a green square SVG icon.
    const QString cover = folder.filePath(u"cover one.png"_s);
    QImage wide(100, 50, QImage::Format_RGB32);
    QPainter painter(&wide);
    painter.fillRect(0, 0, 50, 50, Qt::red);
    painter.fillRect(50, 0, 50, 50, Qt::blue);
    painter.end();
    QVERIFY(wide.save(cover));
    const QString icon = folder.filePath(u"gb.svg"_s);
    Test::writeFile(icon, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                          "<rect width=\"8\" height=\"8\" fill=\"#00ff00\"/></svg>");

    auto *provider = new CoverImageProvider;
    QQuickView view;
    // The engine takes ownership of the provider, so it is not deleted here, and the pointer stays
    // valid as long as the view lives.
    view.engine()->addImageProvider(u"covers"_s, provider);
    view.rootContext()->setContextProperty(u"coverPath"_s, cover);
    view.rootContext()->setContextProperty(u"iconPath"_s, icon);
    view.setSource(QUrl::fromLocalFile(Test::sourcePath(u"tests/romm/models/CoverPage.qml"_s)));
    QCOMPARE(view.status(), QQuickView::Ready);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const char *name : {"cover", "icon"}) {
        auto *image = view.rootObject()->findChild<QQuickItem *>(QLatin1StringView(name));
        QVERIFY(image);
        QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
    }

    QImage shot;
    // The window is grabbed again until the cover has been drawn; the comma keeps the last picture
    // for the checks that follow.
    QTRY_VERIFY((shot = view.grabWindow(), QColor(shot.pixel(30, 20)) == QColor(Qt::blue)));
    QCOMPARE(QColor(shot.pixel(10, 20)), QColor(Qt::red));
    QCOMPARE(QColor(shot.pixel(0, 0)), QColor(Qt::white)); // a rounded corner
    QCOMPARE(QColor(shot.pixel(76, 16)), QColor(0, 255, 0));
    QCOMPARE(QColor(shot.pixel(60, 31)), QColor(Qt::white));
    QCOMPARE(QColor(shot.pixel(76, 0)), QColor(0, 255, 0)); // the edge between the corners
    // One miss for each picture: redrawing and grabbing the window loaded neither again.
    QCOMPARE(provider->misses(), 2);
}

QTEST_MAIN(CoverPageTest)
#include "CoverPageTest.moc"
