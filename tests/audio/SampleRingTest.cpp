/*
 * Checks SPSCRingBuffer by itself and then AudioRingSource, the QIODevice that reads from it. The
 * ring counts single samples but accepts whole stereo frames only, and it keeps one slot free, so
 * a capacity of 8 holds 7 samples. The source counts bytes in its read calls, pads a short queue
 * with silence, and skips old sound when the queue exceeds its upper bound. One test runs a writer
 * and a reader on separate threads.
 */
#include "audio/AudioRingSource.h"
#include "audio/SPSCRingBuffer.h"

#include <QTest>

#include <numeric>
#include <thread>
#include <vector>

using namespace Zarvo;

class SampleRingTest : public QObject
{
    Q_OBJECT

private slots:
    void roundsCapacityToAPowerOfTwo_data()
    {
        QTest::addColumn<quint64>("requested");
        QTest::addColumn<quint64>("capacity");
        QTest::newRow("zero holds nothing") << quint64(0) << quint64(1);
        QTest::newRow("one holds nothing") << quint64(1) << quint64(1);
        QTest::newRow("two") << quint64(2) << quint64(2);
        QTest::newRow("exact power") << quint64(4096) << quint64(4096);
        QTest::newRow("one past a power") << quint64(4097) << quint64(8192);
    }
    void roundsCapacityToAPowerOfTwo()
    {
        QFETCH(quint64, requested);
        QFETCH(quint64, capacity);
        SPSCRingBuffer ring(requested);
        QCOMPARE(ring.capacity(), capacity);
        QCOMPARE(ring.availableWrite(), capacity - 1);
        const int16_t frame[2] = {1, 2};
        // A capacity of 2 has room for one sample, less than a frame, so nothing is stored. From 4
        // upwards the frame fits.
        QCOMPARE(ring.write(frame, 2), capacity >= 4 ? quint64(2) : quint64(0));
    }

    void keepsOrderAcrossTheWrap()
    {
        SPSCRingBuffer ring(16);
        std::vector<int16_t> out(16);
        int16_t next = 0;
        int16_t expected = 0;
        // Twenty rounds of six samples run past the end of the 16 slots several times. The third
        // round, samples 12 to 17, is the first to straddle it.
        for (int round = 0; round < 20; ++round) {
            std::vector<int16_t> in(6);
            for (auto &sample : in)
                sample = next++;
            QCOMPARE(ring.write(in.data(), in.size()), quint64(6));
            QCOMPARE(ring.availableRead(), quint64(6));
            QCOMPARE(ring.read(out.data(), 16), quint64(6));
            for (int i = 0; i < 6; ++i)
                QCOMPARE(out[i], expected++);
        }
    }

    // An overflowing write that stopped mid-frame would put every later left sample on the right.
    void overflowStoresWholeFramesOnly()
    {
        SPSCRingBuffer ring(8); // holds 7 samples, so 3 whole frames
        const int16_t frames[10] = {-1, 1, -2, 2, -3, 3, -4, 4, -5, 5};
        QCOMPARE(ring.write(frames, 10), quint64(6));
        // Six samples are held and one slot is free, which is not enough for a frame, so the write
        // stores nothing.
        QCOMPARE(ring.write(frames, 10), quint64(0));

        int16_t two[2];
        QCOMPARE(ring.read(two, 2), quint64(2));
        // Reading one frame leaves room for three samples. Of the two frames offered only -4, 4
        // goes in, and the odd slot stays empty.
        QCOMPARE(ring.write(frames + 6, 4), quint64(2));
        std::vector<int16_t> rest(8);
        QCOMPARE(ring.read(rest.data(), 8), quint64(6));
        for (int i = 0; i < 6; i += 2) {
            QVERIFY2(rest[i] < 0 && rest[i + 1] == -rest[i], "left and right swapped");
        }
    }

    void carriesEverySampleBetweenTwoThreads()
    {
        SPSCRingBuffer ring(1024);
        constexpr int total = 2'000'000;
        std::thread producer([&ring] {
            std::vector<int16_t> block(300);
            int next = 0;
            while (next < total) {
                const int count = std::min<int>(300, total - next);
                // The counter goes beyond the range of int16_t and wraps; the reader narrows its
                // own counter the same way, so the values still match.
                for (int i = 0; i < count; ++i)
                    block[i] = int16_t(next + i);
                const quint64 stored = ring.write(block.data(), count);
                // A nearly full ring stores only part of the block. Advancing by what was stored
                // makes the next block start at the first sample left out, so none is lost.
                next += int(stored);
            }
        });
        int expected = 0;
        std::vector<int16_t> out(256);
        bool inOrder = true;
        while (expected < total) {
            const quint64 got = ring.read(out.data(), out.size());
            for (quint64 i = 0; i < got; ++i)
                inOrder = inOrder && out[i] == int16_t(expected++);
        }
        producer.join();
        QVERIFY(inOrder);
    }

    void pullPadsAShortQueueWithSilence()
    {
        SPSCRingBuffer ring(64);
        AudioRingSource source(&ring);
        // Without Unbuffered, QIODevice could read ahead into a buffer of its own, and the source
        // would see other request sizes than the ones made here.
        QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        const int16_t frames[4] = {100, -100, 200, -200};
        ring.write(frames, 4);
        QCOMPARE(source.bytesAvailable(), qint64(8));

        int16_t out[8];
        std::fill(std::begin(out), std::end(out), int16_t(7));
        // 15 bytes hold three frames of four bytes, so 12 are returned: four queued samples and
        // two of silence. The last two entries keep their 7, which shows that nothing was written
        // past the returned length.
        QCOMPARE(source.read(reinterpret_cast<char *>(out), 15), qint64(12)); // whole frames only
        QCOMPARE((std::vector<int16_t>(out, out + 8)),
                 (std::vector<int16_t>{100, -100, 200, -200, 0, 0, 7, 7}));
        QCOMPARE(source.underruns(), quint64(1));
        QCOMPARE(source.silenceSamples(), quint64(2));
        QCOMPARE(source.largestRequest(), quint64(6));

        // Three bytes are less than one frame, so the result is zero and no underrun is counted.
        QCOMPARE(source.read(reinterpret_cast<char *>(out), 3), qint64(0));
        QCOMPARE(source.underruns(), quint64(1));
        QCOMPARE(source.write("ab", 2), qint64(-1));
        // An empty queue is not the end of the stream, since more sound may follow.
        QVERIFY(!source.atEnd());
    }

    void resyncDropsTheOldestSoundPastTheCeiling()
    {
        SPSCRingBuffer ring(64);
        AudioRingSource source(&ring);
        // Above 16 queued samples a read first cuts the queue down to the newest 8.
        source.setLatencyBounds(8, 16);
        QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        std::vector<int16_t> samples(18);
        std::iota(samples.begin(), samples.end(), int16_t(0));
        ring.write(samples.data(), 16);

        int16_t out[4];
        QCOMPARE(source.read(reinterpret_cast<char *>(out), 8), qint64(8));
        QCOMPARE(source.resyncs(), quint64(0)); // at the ceiling, not above it
        QCOMPARE(out[0], int16_t(0));

        ring.write(samples.data() + 2, 16); // 28 held now
        QCOMPARE(source.read(reinterpret_cast<char *>(out), 8), qint64(8));
        QCOMPARE(source.resyncs(), quint64(1));
        // The queue held 4 to 15 and then 2 to 17, 28 samples in all. Keeping eight drops 20 and
        // leaves 10 to 17, of which this read takes four.
        QCOMPARE(source.resyncSamples(), quint64(20));
        QCOMPARE(out[0], int16_t(10)); // the newest eight were kept, and read from the oldest
        QCOMPARE(ring.availableRead(), quint64(4));
    }
};

QTEST_GUILESS_MAIN(SampleRingTest)
#include "SampleRingTest.moc"
