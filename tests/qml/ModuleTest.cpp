#include "support/Log.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QTest>

using namespace Qt::StringLiterals;

// Links only the installed form of the library: the module must come with it, with no import
// path and no file on disk.
class ModuleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void themeHasItsFormulas();
    void everyIconIsAGlyphOfTheFont();

private:
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
};

void ModuleTest::initTestCase()
{
    // A host calls at least the start-up functions, which is what keeps the library linked.
    QVERIFY(Zarvo::Log::path().isEmpty());
    QQmlComponent component(&m_engine);
    component.setData(R"(
        import QtQuick
        import Zarvo
        Item {
            property QtObject icons: Icons
            property int cell: Theme.coverCellHeightFor(Theme.coverCellWidth)
            property int wideCell: Theme.coverCellHeightFor(300)
            property int platformCell: Theme.platformCellHeightFor(Theme.platformCellWidth)
            property IconLabel label: IconLabel { text: Icons.play }
        })"_ba,
                      QUrl(u"inline.qml"_s));
    m_root.reset(component.create());
    QVERIFY2(m_root, qPrintable(component.errorString()));
}

void ModuleTest::themeHasItsFormulas()
{
    QCOMPARE(m_root->property("cell").toInt(), 297);
    QCOMPARE(m_root->property("wideCell").toInt(), 437);
    QCOMPARE(m_root->property("platformCell").toInt(), 185);
    auto *label = m_root->property("label").value<QObject *>();
    QVERIFY(label);
    QCOMPARE(label->property("font").value<QFont>().family(), u"Zarvo Icons"_s);
}

void ModuleTest::everyIconIsAGlyphOfTheFont()
{
    auto *icons = m_root->property("icons").value<QObject *>();
    QVERIFY(icons);
    QCOMPARE(icons->property("family").toString(), u"Zarvo Icons"_s);
    QVERIFY(icons->property("ready").toBool());

    QFont font(u"Zarvo Icons"_s);
    font.setPixelSize(48);
    const QFontMetrics metrics(font);
    QStringList names;
    const QMetaObject *type = icons->metaObject();
    for (int i = type->propertyOffset(); i < type->propertyCount(); ++i) {
        const QMetaProperty property = type->property(i);
        const QString name = QString::fromLatin1(property.name());
        if (property.metaType().id() != QMetaType::QString || name == "family"_L1)
            continue;
        names << name;

        const QString glyph = property.read(icons).toString();
        QCOMPARE(glyph.size(), 1);
        QVERIFY2(metrics.inFontUcs4(glyph.at(0).unicode()), qPrintable(name));

        QImage image(64, 64, QImage::Format_Grayscale8);
        image.fill(0);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, glyph);
        painter.end();
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixelColor(x, y).value() > 128;
        }
        QVERIFY2(ink > 20, qPrintable(name));
    }
    QCOMPARE(names.size(), 18);
    QVERIFY(!metrics.inFontUcs4(0xE000));
}

QTEST_MAIN(ModuleTest)
#include "ModuleTest.moc"
