#include "audio/AudioHandler.h"

#include <QSignalSpy>
#include <QTest>

using namespace Zarvo;

class AudioHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void sizesFollowTheCoreRate_data()
    {
        QTest::addColumn<double>("coreRate");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<quint64>("updateInterval");
        QTest::newRow("48000") << 48000.0 << 1.0 << quint64(800);
        QTest::newRow("odd 32040.5") << 32040.5 << 48000 / 32040.5 << quint64(534);
        QTest::newRow("44100") << 44100.0 << 48000 / 44100.0 << quint64(735);
    }
    void sizesFollowTheCoreRate()
    {
        QFETCH(double, coreRate);
        QFETCH(double, ratio);
        QFETCH(quint64, updateInterval);
        AudioHandler handler;
        QSignalSpy errors(&handler, &AudioHandler::errorOccurred);
        QVERIFY(handler.initialize(coreRate));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(handler.deviceSampleRate(), 48000);
        QCOMPARE(handler.baseRatio(), ratio);
        QCOMPARE(handler.currentTrim(), 0.0);
        QCOMPARE(handler.targetFillSamples(), quint64(9600));
        QCOMPARE(handler.ringCapacitySamples(), quint64(65536));
        QCOMPARE(handler.rateUpdateIntervalFrames(), updateInterval);
        QVERIFY(handler.sinkBufferBytes() > 0);

        handler.shutdown();
        QVERIFY(!handler.isInitialized());
        QCOMPARE(handler.sampleRate(), 0.0);
        const int16_t frame[2] = {1, 1};
        QCOMPARE(handler.writeSampleBatch(frame, 1), size_t(1));
        QCOMPARE(handler.bufferFillSamples(), quint64(0));
    }

    // The queue grows past what the sink pulls once the device stalls: the newest sound that does
    // not fit is counted as dropped, in whole frames.
    void countsWhatDoesNotFitAsDropped()
    {
        AudioHandler handler;
        QVERIFY(handler.initialize(48000));
        std::vector<int16_t> second(2 * 48000, 100);
        QCOMPARE(handler.writeSampleBatch(second.data(), 48000), size_t(48000));
        QCOMPARE(handler.writeSampleBatch(second.data(), 48000), size_t(48000));
        // Nothing has been pulled: this thread has not returned to its event loop.
        QCOMPARE(handler.bufferFillSamples(), quint64(65534));
        // What did not fit, give or take the few frames of the drift trim.
        QVERIFY(qAbs(qint64(handler.droppedSamples()) - (2 * 96000 - 2 - 65534)) < 40);
        QCOMPARE(handler.droppedSamples() % 2, quint64(0));
    }

    // The trim the handler itself applies, on its own queue: nothing is pulled, since the sink
    // starts only once this thread returns to its event loop.
    void trimsTheRatioTowardsTheTargetFill()
    {
        AudioHandler handler;
        QVERIFY(handler.initialize(48000));
        const quint64 block = handler.rateUpdateIntervalFrames();
        std::vector<int16_t> sound(2 * block, 100);

        // Below the target, more output per frame of the core.
        QCOMPARE(handler.writeSampleBatch(sound.data(), block), size_t(block));
        QVERIFY(handler.currentTrim() > 0);

        // Far above it for long enough, the largest cut: half a percent less output.
        for (int i = 0; i < 100; ++i)
            handler.writeSampleBatch(sound.data(), block);
        QVERIFY(qAbs(handler.currentTrim() + 0.005) < 1e-9);
        const quint64 before = handler.bufferFillSamples() + handler.droppedSamples();
        for (int i = 0; i < 10; ++i)
            handler.writeSampleBatch(sound.data(), block);
        const quint64 produced = handler.bufferFillSamples() + handler.droppedSamples() - before;
        const double expected = 10 * 2 * double(block) * 0.995;
        QVERIFY2(qAbs(double(produced) - expected) <= 4, qPrintable(QString::number(produced)));
    }
};

QTEST_MAIN(AudioHandlerTest)
#include "AudioHandlerTest.moc"
