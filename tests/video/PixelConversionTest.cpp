/*
 * Checks the conversion of the three libretro pixel formats to RGBA bytes, and which of them
 * OpenGL can take unconverted. Single pixels test how channels are expanded, a padded two-row
 * image tests the pitch, and bad arguments must be refused with the output left alone.
 */
#include "video/PixelConversion.h"

#include <QTest>

#include <cstring>
#include <vector>

using namespace Zarvo;

class PixelConversionTest : public QObject
{
    Q_OBJECT

private slots:
    void expandsEachFormatToRgba_data();
    void expandsEachFormatToRgba();
    void followsThePitchAndPacksTheRows();
    void refusesWhatItCannotConvert();
    void takesOnlyPackedRgb565Natively();
};

void PixelConversionTest::expandsEachFormatToRgba_data()
{
    // The format travels as an int, which QtTest can store without registering the C enum; the
    // test casts it back.
    QTest::addColumn<int>("format");
    QTest::addColumn<quint32>("pixel");
    QTest::addColumn<QByteArray>("rgba");
    QTest::newRow("565 white") << int(RETRO_PIXEL_FORMAT_RGB565) << 0xFFFFu
                               << QByteArray("\xff\xff\xff\xff", 4);
    // 255/31 and 255/63 truncate: one step of each channel.
    QTest::newRow("565 one step") << int(RETRO_PIXEL_FORMAT_RGB565) << 0x0821u
                                  << QByteArray("\x08\x04\x08\xff", 4);
    QTest::newRow("565 red") << int(RETRO_PIXEL_FORMAT_RGB565) << 0xF800u
                             << QByteArray("\xff\x00\x00\xff", 4);
    // 0x8421 has the top bit set and 1 in each five-bit channel; 255 / 31 truncates to 8.
    QTest::newRow("1555 ignores the top bit")
        << int(RETRO_PIXEL_FORMAT_0RGB1555) << 0x8421u << QByteArray("\x08\x08\x08\xff", 4);
    QTest::newRow("1555 green") << int(RETRO_PIXEL_FORMAT_0RGB1555) << 0x03E0u
                                << QByteArray("\x00\xff\x00\xff", 4);
    // The output is in byte order red, green, blue, alpha, and alpha is always 0xFF, whatever the
    // unused top byte held.
    QTest::newRow("8888 ignores the top byte")
        << int(RETRO_PIXEL_FORMAT_XRGB8888) << 0xAB112233u << QByteArray("\x11\x22\x33\xff", 4);
}

void PixelConversionTest::expandsEachFormatToRgba()
{
    QFETCH(int, format);
    QFETCH(quint32, pixel);
    QFETCH(QByteArray, rgba);

    const auto pixelFormat = retro_pixel_format(format);
    // With a single pixel per row, its size is also the pitch passed below.
    const size_t bytes = pixelFormat == RETRO_PIXEL_FORMAT_XRGB8888 ? 4 : 2;
    unsigned char src[4] = {};
    if (bytes == 4) {
        std::memcpy(src, &pixel, 4);
    } else {
        // Narrowed before copying, so that the two bytes are the pixel's low half on a machine of
        // either byte order.
        const auto half = quint16(pixel);
        std::memcpy(src, &half, 2);
    }
    unsigned char out[4] = {};
    QVERIFY(convertToRgba8888(src, 1, 1, bytes, pixelFormat, out));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out), 4), rgba);
}

void PixelConversionTest::followsThePitchAndPacksTheRows()
{
    // Two rows of two RGB565 pixels, each row padded to 8 bytes with a value that must not show.
    const quint16 src[8] = {0xF800, 0x07E0, 0xDEAD, 0xDEAD, 0x001F, 0xFFFF, 0xDEAD, 0xDEAD};
    // Filled with 0x55, which no expected byte equals, so a byte left unwritten would show.
    std::vector<unsigned char> out(2 * 2 * 4, 0x55);
    // Source rows are 8 bytes apart though only 4 hold pixels; the output rows follow each other
    // with no gap, 8 bytes each.
    QVERIFY(convertToRgba8888(src, 2, 2, 8, RETRO_PIXEL_FORMAT_RGB565, out.data()));
    const QByteArray expected("\xff\x00\x00\xff\x00\xff\x00\xff"
                              "\x00\x00\xff\xff\xff\xff\xff\xff",
                              16);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), 16), expected);
}

void PixelConversionTest::refusesWhatItCannotConvert()
{
    quint32 pixel = 0;
    // A marker value: the last check finds it unchanged, so no refused call has written anything.
    quint32 out = 0x12345678;
    QVERIFY(!convertToRgba8888(nullptr, 1, 1, 4, RETRO_PIXEL_FORMAT_XRGB8888, &out));
    QVERIFY(!convertToRgba8888(&pixel, 1, 1, 4, RETRO_PIXEL_FORMAT_XRGB8888, nullptr));
    QVERIFY(!convertToRgba8888(&pixel, 0, 1, 4, RETRO_PIXEL_FORMAT_XRGB8888, &out));
    QVERIFY(!convertToRgba8888(&pixel, 1, 0, 4, RETRO_PIXEL_FORMAT_XRGB8888, &out));
    // Has to be announced before the call that logs it; the test also fails if the warning never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, "convertToRgba8888: unknown pixel format 7");
    QVERIFY(!convertToRgba8888(&pixel, 1, 1, 4, retro_pixel_format(7), &out));
    QCOMPARE(out, 0x12345678u);
}

// The two formats refused here are ones convertToRgba8888 accepts, so a frame in them can still be
// converted.
void PixelConversionTest::takesOnlyPackedRgb565Natively()
{
    QVERIFY(isNativeGlFormat(RETRO_PIXEL_FORMAT_RGB565));
    QVERIFY(!isNativeGlFormat(RETRO_PIXEL_FORMAT_XRGB8888));
    QVERIFY(!isNativeGlFormat(RETRO_PIXEL_FORMAT_0RGB1555));
}

QTEST_APPLESS_MAIN(PixelConversionTest)
#include "PixelConversionTest.moc"
