#include "romm/models/CoverImageProvider.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Zarvo;

class CoverImageProviderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cropsAndRoundsToTheBox();
    void readsTheRenderPrefix_data();
    void readsTheRenderPrefix();
    void decodesOncePerSizeWithinTheBudget();
    void servesSeveralLoaderThreadsAtOnce();

private:
    QTemporaryDir m_folder;
    QString m_picture; ///< 100 by 50: red left half, blue right half, in a folder with a blank
};

void CoverImageProviderTest::initTestCase()
{
    QVERIFY(QDir().mkpath(m_folder.filePath(u"with blank"_s)));
    m_picture = m_folder.filePath(u"with blank/cover.png"_s);
    QImage image(100, 50, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 50, 50, Qt::red);
    painter.fillRect(50, 0, 50, 50, Qt::blue);
    painter.end();
    QVERIFY(image.save(m_picture));
}

void CoverImageProviderTest::cropsAndRoundsToTheBox()
{
    CoverImageProvider provider;
    QSize size;
    const QImage image = provider.requestImage(u"40x40r100/"_s + m_picture, &size, {});
    QCOMPARE(image.size(), QSize(40, 40));
    QCOMPARE(size, QSize(100, 50)); // the file's own size on a miss
    // Scaled to 80 by 40 and cut from the middle: half red, half blue.
    QCOMPARE(QColor(image.pixel(8, 20)), QColor(Qt::red));
    QCOMPARE(QColor(image.pixel(32, 20)), QColor(Qt::blue));
    // The radius is held to half the side: the corners are clear, the edge middles are not.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(39, 39)), 0);
    QCOMPARE(qAlpha(image.pixel(20, 1)), 255);
    QCOMPARE(qAlpha(image.pixel(3, 6)), 0); // inside a corner of radius 20, not of radius 8

    provider.requestImage(u"40x40r100/"_s + m_picture, &size, {});
    QCOMPARE(size, QSize(40, 40)); // a hit gives the processed size
}

void CoverImageProviderTest::readsTheRenderPrefix_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(m_picture, "/"));
    QTest::newRow("encoded path") << u"20x10r0/"_s + encoded << QSize() << QSize(20, 10);
    QTest::newRow("zero box") << u"0x0r8/"_s + m_picture << QSize(30, 0) << QSize(30, 15);
    QTest::newRow("no radius") << u"320x480/"_s + m_picture << QSize() << QSize();
    QTest::newRow("no prefix") << m_picture << QSize(0, 10) << QSize(20, 10);
    QTest::newRow("file address") << u"file://"_s + m_picture << QSize() << QSize();
}

void CoverImageProviderTest::readsTheRenderPrefix()
{
    QFETCH(QString, id);
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    CoverImageProvider provider;
    const QImage image = provider.requestImage(id, nullptr, requested);
    QCOMPARE(image.isNull(), !expected.isValid());
    if (expected.isValid())
        QCOMPARE(image.size(), expected);
    if (expected.isValid() && id.startsWith(u"0x0"_s))
        QCOMPARE(qAlpha(image.pixel(0, 0)), 255); // no box, so no corners
}

void CoverImageProviderTest::decodesOncePerSizeWithinTheBudget()
{
    CoverImageProvider provider;
    const QString id = u"40x40r4/"_s + m_picture;
    provider.requestImage(id, nullptr, {});
    provider.requestImage(id, nullptr, {});
    provider.requestImage(u"40x40r5/"_s + m_picture, nullptr, {});
    QCOMPARE(provider.hits(), 1);
    QCOMPARE(provider.misses(), 2);
    QCOMPARE(provider.heldBytes(), 2 * 40 * 40 * 4);
    provider.clear();
    QCOMPARE(provider.heldBytes(), 0);
    QCOMPARE(provider.hits(), 1);

    CoverImageProvider none(0);
    none.requestImage(id, nullptr, {});
    QVERIFY(!none.requestImage(id, nullptr, {}).isNull());
    QCOMPARE(none.misses(), 2);
    QCOMPARE(none.heldBytes(), 0);

    // What is no image is refused on every request, and never cached.
    const QString text = m_folder.filePath(u"not-a-picture.png"_s);
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("<html>") == 6);
    file.close();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"would not decode"_s));
    QVERIFY(provider.requestImage(text, nullptr, {}).isNull());
}

// QML's image loaders ask from threads of their own, all at once, while a budget of two covers
// makes every request evict what another thread may be reading.
void CoverImageProviderTest::servesSeveralLoaderThreadsAtOnce()
{
    CoverImageProvider provider(2 * 40 * 40 * 4);
    const QStringList ids{u"40x40r4/"_s + m_picture, u"40x40r5/"_s + m_picture,
                          u"40x40r6/"_s + m_picture, u"40x40r7/"_s + m_picture};
    constexpr int kThreads = 6;
    constexpr int kRequests = 40;
    std::atomic_int wrong = 0;
    std::vector<std::unique_ptr<QThread>> loaders;
    for (int t = 0; t < kThreads; ++t) {
        loaders.emplace_back(QThread::create([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                QSize size;
                const QImage image = provider.requestImage(ids[(t + i) % ids.size()], &size, {});
                // A miss answers the file's own size, a hit the processed one.
                if (image.size() != QSize(40, 40)
                    || (size != QSize(40, 40) && size != QSize(100, 50))
                    || QColor(image.pixel(8, 20)) != QColor(Qt::red))
                    ++wrong;
            }
        }));
        loaders.back()->start();
    }
    for (const auto &loader : loaders)
        QVERIFY(loader->wait(60'000));
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(provider.hits() + provider.misses(), kThreads * kRequests);
    QVERIFY(provider.heldBytes() <= 2 * 40 * 40 * 4);
}

QTEST_MAIN(CoverImageProviderTest)
#include "CoverImageProviderTest.moc"
