/*
 * Checks where fitPicture places a picture in a target, comparing exact rectangles for
 * aspect-preserving, integer and stretched scaling. Every case is a row of one table, and a single
 * test function passes the row's values on and compares the result, so a new case needs only a new
 * row.
 */
#include "video/PictureFit.h"

#include <QTest>

#include <limits>

using namespace Zarvo;

class PictureFitTest : public QObject
{
    Q_OBJECT

private slots:
    void placesThePicture_data();
    void placesThePicture();
};

// An aspect of 0 stands for the source's own ratio, and the rotation is in degrees. The spare
// space is halved to centre the picture: 256 × 224 on 1080 rows is 1234 wide, and (1920 - 1234) /
// 2 puts it at 343.
void PictureFitTest::placesThePicture_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<ScalingMode>("mode");
    QTest::addColumn<float>("aspect");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QRect>("rect");
    constexpr auto keep = ScalingMode::PreserveAspectRatio;
    constexpr auto integer = ScalingMode::IntegerScale;
    const QSize gb(160, 144);
    const QSize snes(256, 224);
    const QSize hd(1920, 1080);

    // Ratios whose fit is whole, which single precision puts a hair under the whole number.
    QTest::newRow("10:9 fills 800 x 720")
        << gb << QSize(800, 720) << keep << 10.0f / 9 << 0 << QRect(0, 0, 800, 720);
    QTest::newRow("10:9 letter-boxed")
        << gb << QSize(800, 800) << keep << 10.0f / 9 << 0 << QRect(0, 40, 800, 720);
    QTest::newRow("10:9 pillar-boxed")
        << gb << QSize(1000, 720) << keep << 10.0f / 9 << 0 << QRect(100, 0, 800, 720);
    QTest::newRow("own ratio fills 480 x 432")
        << gb << QSize(480, 432) << keep << 0.0f << 0 << QRect(0, 0, 480, 432);
    // 1920 / 800 in single precision is slightly over 2.4, so dividing 1920 by it gives just under
    // 800; plain truncation would lose a row.
    QTest::newRow("2.4 is 800 rows, not 799")
        << QSize(1920, 800) << QSize(1920, 1200) << keep << 0.0f << 0 << QRect(0, 200, 1920, 800);
    // The one spare row halves to 0, so the picture stays at the top.
    QTest::newRow("10:9 a row short of whole")
        << gb << QSize(800, 721) << keep << 10.0f / 9 << 0 << QRect(0, 0, 800, 720);
    // True fractions are truncated.
    QTest::newRow("own ratio, 1234.29 wide")
        << snes << hd << keep << 0.0f << 0 << QRect(343, 0, 1234, 1080);
    QTest::newRow("game ratio 4:3")
        << snes << hd << keep << 4.0f / 3 << 0 << QRect(240, 0, 1440, 1080);
    // 1920 / (1600 / 600) is 720 rows, and the other 480 are split into two bars of 240.
    QTest::newRow("wider than the screen: bars above and below")
        << QSize(1600, 600) << QSize(1920, 1200) << keep << 0.0f << 0 << QRect(0, 240, 1920, 720);
    QTest::newRow("wide target") << QSize(64, 32) << QSize(480, 200) << keep << 0.0f << 0
                                 << QRect(40, 0, 400, 200);
    QTest::newRow("tall target") << QSize(64, 32) << QSize(200, 400) << keep << 0.0f << 0
                                 << QRect(0, 150, 200, 100);
    // Quarter turns swap the picture's sides; half turns leave them.
    QTest::newRow("4:3 turned a quarter")
        << snes << hd << keep << 4.0f / 3 << 90 << QRect(555, 0, 810, 1080);
    // Either quarter turn makes 4:3 into 3:4, so 1080 rows give 810 columns, starting at (1920 -
    // 810) / 2 = 555.
    QTest::newRow("turned back a quarter")
        << snes << hd << keep << 4.0f / 3 << 270 << QRect(555, 0, 810, 1080);
    QTest::newRow("2:1 turned a half")
        << QSize(8, 4) << QSize(400, 400) << keep << 2.0f << 180 << QRect(0, 100, 400, 200);
    QTest::newRow("10:9 turned, exact")
        << gb << QSize(720, 800) << keep << 10.0f / 9 << 90 << QRect(0, 0, 720, 800);
    // Whole multiples of the source, square pixels whatever the ratio.
    QTest::newRow("integer scale 4")
        << snes << hd << integer << 4.0f / 3 << 0 << QRect(448, 92, 1024, 896);
    // 200 / 64 and 100 / 32 both round down to 3, giving 192 × 96 and margins of 4 and 2.
    QTest::newRow("integer") << QSize(64, 32) << QSize(200, 100) << integer << 0.0f << 0
                             << QRect(4, 2, 192, 96);
    // The sides are swapped before the scale is chosen: 144 × 160 fits 1000 × 1000 six times, as
    // 864 × 960.
    QTest::newRow("integer turned a quarter")
        << gb << QSize(1000, 1000) << integer << 0.0f << 90 << QRect(68, 20, 864, 960);
    // The scale does not fall below 1, so the picture overhangs evenly and its origin turns
    // negative: (1920 - 3000) / 2 is -540.
    QTest::newRow("integer larger than the screen")
        << QSize(3000, 2000) << hd << integer << 0.0f << 0 << QRect(-540, -460, 3000, 2000);
    QTest::newRow("integer larger than the target, cropped")
        << QSize(300, 100) << QSize(200, 100) << integer << 0.0f << 0 << QRect(-50, 0, 300, 100);
    QTest::newRow("stretch") << QSize(64, 32) << QSize(200, 400) << ScalingMode::Stretch << 0.0f
                             << 0 << QRect(0, 0, 200, 400);
    // Nothing to fit, or nowhere to put it.
    QTest::newRow("no picture: the whole screen")
        << QSize(0, 224) << hd << keep << 0.0f << 0 << QRect(0, 0, 1920, 1080);
    QTest::newRow("no picture, given a ratio")
        << QSize() << QSize(300, 200) << keep << 2.0f << 0 << QRect(0, 0, 300, 200);
    // An empty target comes back as it is, without a division by its zero width.
    QTest::newRow("no target") << gb << QSize(0, 200) << keep << 0.0f << 0 << QRect(0, 0, 0, 200);
    // The negative width becomes 0 while the height is kept.
    QTest::newRow("negative target")
        << gb << QSize(-5, 200) << integer << 0.0f << 0 << QRect(0, 0, 0, 200);
    // 300 divided by infinity is 0 rows, centred at 200 / 2; the result is still a valid position
    // and not an overflowed number.
    QTest::newRow("endless ratio: no rows")
        << gb << QSize(300, 200) << keep << std::numeric_limits<float>::infinity() << 0
        << QRect(0, 100, 300, 0);
}

void PictureFitTest::placesThePicture()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(ScalingMode, mode);
    QFETCH(float, aspect);
    QFETCH(int, rotation);
    QFETCH(QRect, rect);
    QCOMPARE(fitPicture(source, target, mode, aspect, rotation), rect);
}

QTEST_APPLESS_MAIN(PictureFitTest)
#include "PictureFitTest.moc"
