/*
 * Feeds hand-made stereo blocks to an AudioResampler and compares the output with exact values or
 * with a second resampler's run. Samples are interleaved left and right, and the count that
 * process() returns is in samples, two for each frame. The resampler carries state from one block
 * to the next, so reset() with the ratio comes before the first block and each compared stream
 * gets its own instance. The tests cover the one-frame delay, rounding, joins between blocks and
 * reuse of the output buffer.
 */
#include "audio/AudioResampler.h"

#include <QTest>

#include <cmath>
#include <vector>

using namespace Zarvo;

namespace {

// The steps are radians per frame, so 0.08 gives a period of about 78.5 frames. The right side has
// its own step, a smaller peak and the opposite sign, so mixing up the sides would show in a
// comparison.
std::vector<int16_t> stereoSine(int frames, double leftStep, double rightStep)
{
    std::vector<int16_t> samples(2 * size_t(frames));
    for (size_t i = 0; i < size_t(frames); ++i) {
        samples[2 * i] = int16_t(std::lround(12000 * std::sin(i * leftStep)));
        samples[2 * i + 1] = int16_t(std::lround(-9000 * std::sin(i * rightStep)));
    }
    return samples;
}

// Cycles through blockSizes and cuts the last block to the frames that remain. The buffer can be
// longer than what a call produced, so only the first produced samples are appended; taking all of
// it would add leftovers of an earlier, larger block.
std::vector<int16_t> resampleInBlocks(AudioResampler &resampler, const std::vector<int16_t> &in,
                                      const std::vector<int> &blockSizes)
{
    std::vector<int16_t> out;
    std::vector<int16_t> buffer;
    size_t frame = 0;
    size_t block = 0;
    const size_t frames = in.size() / 2;
    while (frame < frames) {
        const size_t count =
            std::min<size_t>(blockSizes[block++ % blockSizes.size()], frames - frame);
        const quint64 produced = resampler.process(in.data() + 2 * frame, count, buffer);
        out.insert(out.end(), buffer.begin(), buffer.begin() + qsizetype(produced));
        frame += count;
    }
    return out;
}

} // namespace

class AudioResamplerTest : public QObject
{
    Q_OBJECT

private slots:
    void ratioOneDelaysByOneFrame()
    {
        AudioResampler resampler;
        resampler.reset(1.0);
        std::vector<int16_t> out;
        const int16_t first[6] = {1, -1, 2, -2, 3, -3};
        // Three frames in give two out: the third is held back and comes out first in the next
        // call, so at ratio 1 later blocks yield as many frames as they take.
        QCOMPARE(resampler.process(first, 3, out), quint64(4));
        QCOMPARE((std::vector<int16_t>(out.begin(), out.begin() + 4)),
                 (std::vector<int16_t>{1, -1, 2, -2}));

        const int16_t second[4] = {4, -4, 5, -5};
        QCOMPARE(resampler.process(second, 2, out), quint64(4));
        QCOMPARE((std::vector<int16_t>(out.begin(), out.begin() + 4)),
                 (std::vector<int16_t>{3, -3, 4, -4}));

        const int16_t single[2] = {6, -6};
        QCOMPARE(resampler.process(single, 1, out), quint64(2));
        QCOMPARE(out[0], int16_t(5));
        // A null pointer yields nothing even when the frame count is not zero.
        QCOMPARE(resampler.process(nullptr, 4, out), quint64(0));
    }

    void interpolatesAndRoundsHalvesAwayFromZero()
    {
        AudioResampler resampler;
        resampler.reset(2.0);
        std::vector<int16_t> out;
        const int16_t frames[6] = {0, 0, 3, -3, 4, -4};
        // Positions 0, 0.5, 1, 1.5 of the block.
        QCOMPARE(resampler.process(frames, 3, out), quint64(8));
        // Position 0.5 lies between 0 and 3, so 1.5 becomes 2 and -1.5 becomes -2; position 1.5
        // gives 3.5, hence 4 and -4. Frame 2 waits for the next block.
        QCOMPARE((std::vector<int16_t>(out.begin(), out.begin() + 8)),
                 (std::vector<int16_t>{0, 0, 2, -2, 3, -3, 4, -4}));
    }

    // Blocks as small as a frame must join exactly as one long block does, or every block edge
    // clicks.
    void blocksOfAnySizeJoinAsOne_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::newRow("odd core rate up to 48000") << 48000 / 32040.5;
        QTest::newRow("trimmed down") << 0.995;
        QTest::newRow("44100 to 48000") << 48000 / 44100.0;
    }
    void blocksOfAnySizeJoinAsOne()
    {
        QFETCH(double, ratio);
        const std::vector<int16_t> in = stereoSine(20000, 0.08, 0.21);
        AudioResampler whole;
        whole.reset(ratio);
        const std::vector<int16_t> reference = resampleInBlocks(whole, in, {20000});
        AudioResampler pieces;
        pieces.reset(ratio);
        const std::vector<int16_t> joined = resampleInBlocks(pieces, in, {1, 7, 534, 2, 1, 100});

        // The two runs may differ in length by one frame, which is two samples, and below by one
        // step in a sample's value.
        QCOMPARE(qAbs(qsizetype(joined.size()) - qsizetype(reference.size())) <= 2, true);
        const size_t common = std::min(joined.size(), reference.size());
        int worst = 0;
        for (size_t i = 0; i < common; ++i)
            worst = std::max(worst, std::abs(joined[i] - reference[i]));
        QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
        const size_t frames = reference.size() / 2;
        // At ratio 0.995, for example, 20000 frames must become 19900, give or take less than two.
        QVERIFY(qAbs(double(frames) - 20000 * ratio) < 2);
    }

    void growsItsBufferOnlyForALargerBlock()
    {
        AudioResampler resampler;
        resampler.reset(48000 / 32040.5);
        const std::vector<int16_t> in = stereoSine(800, 0.1, 0.2);
        std::vector<int16_t> out;
        resampler.process(in.data(), 800, out);
        const int16_t *storage = out.data();
        const size_t size = out.size();
        for (int i = 0; i < 50; ++i)
            resampler.process(in.data(), 534, out);
        // The first block, of 800 frames, sets the storage. The 534-frame blocks after it must
        // neither move nor shrink it, so out.size() says nothing about how much a call produced.
        QCOMPARE(out.data(), storage);
        QCOMPARE(out.size(), size);
    }
};

QTEST_GUILESS_MAIN(AudioResamplerTest)
#include "AudioResamplerTest.moc"
