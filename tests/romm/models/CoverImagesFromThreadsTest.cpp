// QML's image loaders call the cover provider from threads of their own, all at once. A program of
// its own, for the race checker: the covers here are neither rounded nor large, so none of Qt's
// own drawing threads run beside ours.

#include "romm/models/CoverImageProvider.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Zarvo;

class CoverImagesFromThreadsTest : public QObject
{
    Q_OBJECT

private slots:
    void servesSeveralLoaderThreadsAtOnce();
};

// A budget of two covers makes every request evict what another thread may be reading.
void CoverImagesFromThreadsTest::servesSeveralLoaderThreadsAtOnce()
{
    const QTemporaryDir folder;
    const QString picture = folder.filePath(u"cover.png"_s);
    QImage image(100, 50, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture));

    constexpr qint64 kCover = 40 * 40 * 4;
    CoverImageProvider provider(2 * kCover);
    const QStringList ids{u"40x40r0/"_s + picture, u"40x41r0/"_s + picture, u"41x40r0/"_s + picture,
                          u"41x41r0/"_s + picture};
    constexpr int kThreads = 6;
    constexpr int kRequests = 40;
    std::atomic_int wrong = 0;
    // Joined as the race checker sees it; Qt's own thread end it cannot see.
    std::vector<std::thread> loaders;
    for (int t = 0; t < kThreads; ++t) {
        loaders.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                const QString &id = ids[(t + i) % ids.size()];
                QSize size;
                const QImage cover = provider.requestImage(id, &size, {});
                // A miss answers the file's own size, a hit the processed one.
                const QSize box(id.section(u'x', 0, 0).toInt(),
                                id.section(u'x', 1).section(u'r', 0, 0).toInt());
                if (cover.size() != box || (size != box && size != QSize(100, 50))
                    || QColor(cover.pixel(8, 20)) != QColor(Qt::red))
                    ++wrong;
            }
        });
    }
    for (std::thread &loader : loaders)
        loader.join();
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(provider.hits() + provider.misses(), kThreads * kRequests);
    QVERIFY(provider.heldBytes() <= 2 * 41 * 41 * 4);
}

QTEST_MAIN(CoverImagesFromThreadsTest)
#include "CoverImagesFromThreadsTest.moc"
