/*
 * Drives AudioThread from start through set-up to stop, and checks both its state and the sound
 * that a SoundRecorder captures. A test core delivers samples through static callbacks, which
 * reach whichever AudioThread is set as the active instance. The initialize() call returns before
 * the output is ready, so tests that need the output wait for isInitialized() or for recorded
 * sound. Session bundles the thread and the core for the tests that play tones, and takes them
 * down in a fixed order.
 */
#include "audio/AudioThread.h"
#include "audio/AudioHandler.h"

#include "support/AllocationCounter.h"
#include "support/LibretroCore.h"
#include "support/SoundRecorder.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/ToneAnalysis.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

constexpr int rate = SoundRecorder::rate;

// One game session as the core host runs it: a fresh audio thread, the core's callbacks, the
// output set up at the core's rate, frames on the timer.
struct Session
{
    std::unique_ptr<AudioThread> audio = std::make_unique<AudioThread>();
    LibretroCore core;

    // Stops at the first step that fails, leaving the earlier ones in place for close() to undo.
    // The output comes last because the sample rate is read from the core after its game has
    // loaded. True means that the set-up was accepted, not that sound is ready.
    bool open(const QString &content)
    {
        if (!audio->start())
            return false;
        AudioThread::setActiveInstance(audio.get());
        QString error;
        if (!core.load(testCorePath(u"audio_tones"_s), AudioThread::getAudioSampleCallback(),
                       AudioThread::getAudioSampleBatchCallback(), &error)) {
            qWarning() << error;
            return false;
        }
        if (!core.loadGame(content))
            return false;
        return audio->initialize(core.avInfo().timing.sample_rate);
    }

    // Pausing comes first so that the core stops delivering frames; then the callbacks lose their
    // target, the thread ends, and the core is unloaded last.
    void close()
    {
        core.pause();
        // Clears the active instance only if it is still this session's, so that closing one
        // session cannot cut off another thread that has since taken its place.
        if (AudioThread::activeInstance() == audio.get())
            AudioThread::setActiveInstance(nullptr);
        audio->stop(5000);
        core.unload();
    }

    ~Session() { close(); }
};

QString tonesFile(const QTemporaryDir &dir, const QString &name, const QByteArray &tones)
{
    const QString path = dir.filePath(name);
    writeFile(path, tones);
    return path;
}

} // namespace

class AudioThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test forgets these patterns after each test function, so they are set again here. A
        // warning announced with ignoreMessage() does not count as a failure.
        QTest::failOnWarning(QRegularExpression(u"AudioThread|AudioHandler|thread"_s));
        // When the recorder does not start, the comma expression logs the reason and then yields
        // false, so the check fails with the cause in the log.
        QVERIFY(m_recorder.start(&m_error) || (qWarning() << m_error, false));
    }
    void cleanup() { m_recorder.stop(); }

    void stopsWithoutEverStarting()
    {
        AudioThread audio;
        QSignalSpy running(&audio, &AudioThread::runningChanged);
        // Stopping a thread that never ran succeeds and, as the count below shows, emits no
        // runningChanged.
        QVERIFY(audio.stop(5000));
        QTest::ignoreMessage(QtWarningMsg, "AudioThread: Cannot initialize - thread not running");
        QVERIFY(!audio.initialize(48000));
        QCOMPARE(running.count(), 0);
        QCOMPARE(audio.volume(), 1.0f);
        QVERIFY(!audio.isMuted());
    }

    void dropsSamplesUntilTheOutputIsSetUp()
    {
        const auto batch = AudioThread::getAudioSampleBatchCallback();
        const int16_t frames[8] = {};
        AudioThread::setActiveInstance(nullptr);
        // With no active instance the callback still reports all four frames as taken, so the core
        // sees no short write.
        QCOMPARE(batch(frames, 4), size_t(4));

        AudioThread audio;
        QSignalSpy running(&audio, &AudioThread::runningChanged);
        QVERIFY(audio.start());
        QCOMPARE(running.count(), 1);
        AudioThread::setActiveInstance(&audio);
        QSignalSpy initialized(&audio, &AudioThread::initializedChanged);
        QVERIFY(audio.initialize(44100));
        QCOMPARE(audio.sampleRate(), 44100.0);
        // The worker may or may not have finished the set-up by now; the callback must claim all
        // the frames either way.
        QCOMPARE(batch(frames, 4), size_t(4));
        QTRY_VERIFY(audio.isInitialized());
        QVERIFY(initialized.count() >= 1);
        QCOMPARE(audio.lastError(), QString());
        QCOMPARE(batch(frames, 4), size_t(4));
        QVERIFY(audio.audioHandler()->bufferFillSamples() > 0);

        AudioThread::setActiveInstance(nullptr);
        QVERIFY(audio.stop(-1));
        // One signal came from the start and one from the stop.
        QCOMPARE(running.count(), 2);
        QVERIFY(!audio.isInitialized());
        QCOMPARE(audio.sampleRate(), 0.0);
        QCOMPARE(audio.audioHandler(), nullptr);
    }

    // A set-up that is only posted still owns an output on the worker: it must be torn down there
    // before the thread ends or a new output replaces its ring.
    void tearsDownASetUpThatIsOnlyPosted_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("stop") << u"stop"_s;
        QTest::newRow("initialize again") << u"initialize"_s;
        QTest::newRow("destroy") << u"destroy"_s;
    }
    void tearsDownASetUpThatIsOnlyPosted()
    {
        QFETCH(QString, then);
        // How far the worker has got when the next call arrives varies from run to run, so ten
        // rounds give different interleavings a chance.
        for (int round = 0; round < 10; ++round) {
            auto audio = std::make_unique<AudioThread>();
            QVERIFY(audio->start());
            QVERIFY(audio->initialize(32040.5));
            if (then == u"destroy") {
                // Destroys the object without calling stop(), so the destructor alone has to deal
                // with the posted set-up.
                audio.reset();
                continue;
            }
            if (then == u"initialize") {
                QVERIFY(audio->initialize(48000));
                QTRY_VERIFY(audio->isInitialized());
                QCOMPARE(audio->sampleRate(), 48000.0);
                // The first set-up would have left a ratio of 48000 / 32040.5, about 1.5. Exactly
                // 1.0 shows that the second one is in force.
                QCOMPARE(audio->audioHandler()->baseRatio(), 1.0);
            }
            QVERIFY(audio->stop(5000));
            QVERIFY(!audio->isInitialized());
            QCOMPARE(audio->sampleRate(), 0.0);
        }
    }

    void playsADifferentToneOnEachSideAtAnOddRate()
    {
        Session session;
        QVERIFY(session.open({}));
        QCOMPARE(session.core.avInfo().timing.sample_rate, 32040.5);
        QTRY_VERIFY(session.audio->isInitialized());
        const qsizetype from = m_recorder.frames();
        session.core.play();
        // Waits for two seconds of sound counted from the mark, so whatever was recorded before
        // play() stays out of the measurement.
        QTRY_VERIFY_WITH_TIMEOUT(soundFramesSince(from) >= 2 * rate, 20000);

        const QByteArray recording = m_recorder.samplesFrom(from);
        const ToneMeasure left = measureTone(recording, 0, rate);
        const ToneMeasure right = measureTone(recording, 1, rate);
        // The 0.6 percent margin accepts 437.36 to 442.64 Hz for a 440 Hz tone. It has to leave
        // room for the drift trim, which can change the ratio by up to half a percent.
        QVERIFY2(qAbs(left.frequency / 440 - 1) < 0.006,
                 qPrintable(QString::number(left.frequency)));
        QVERIFY2(qAbs(right.frequency / 1000 - 1) < 0.006,
                 qPrintable(QString::number(right.frequency)));
        QVERIFY2(qAbs(left.amplitude / 12000 - 1) < 0.1,
                 qPrintable(QString::number(left.amplitude)));
        // A dropped or repeated stretch of sound would break the sine and count as a click; the
        // handler's own counters below must agree that nothing was skipped.
        QCOMPARE(left.clicks, 0);
        QCOMPARE(right.clicks, 0);
        const AudioHandler *handler = session.audio->audioHandler();
        QCOMPARE(handler->resyncs(), quint64(0));
        QCOMPARE(handler->droppedSamples(), quint64(0));
    }

    void secondGameIsAudibleToo()
    {
        QTemporaryDir dir;
        {
            Session first;
            QVERIFY(first.open(tonesFile(dir, u"first.tones"_s, "440 1000")));
            first.core.play();
            QTRY_VERIFY_WITH_TIMEOUT(peakLevel(m_recorder.lastFrames(rate / 10)) > 5000, 20000);
        }
        // The first session is gone at the end of its block. Waiting until the last tenth of a
        // second is quiet keeps its tones out of the second measurement.
        QTRY_VERIFY_WITH_TIMEOUT(peakLevel(m_recorder.lastFrames(rate / 10)) < 50, 10000);
        Session second;
        QVERIFY(second.open(tonesFile(dir, u"second.tones"_s, "660 1500")));
        const qsizetype from = m_recorder.frames();
        second.core.play();
        QTRY_VERIFY_WITH_TIMEOUT(soundFramesSince(from) >= rate, 20000);

        const QByteArray recording = m_recorder.samplesFrom(from);
        const ToneMeasure left = measureTone(recording, 0, rate);
        const ToneMeasure right = measureTone(recording, 1, rate);
        QVERIFY2(qAbs(left.frequency / 660 - 1) < 0.006,
                 qPrintable(QString::number(left.frequency)));
        QVERIFY2(qAbs(right.frequency / 1500 - 1) < 0.006,
                 qPrintable(QString::number(right.frequency)));
        QCOMPARE(left.clicks, 0);
        QCOMPARE(right.clicks, 0);
    }

    void volumeAndMuteReachWhatIsPlayed()
    {
        Session session;
        QVERIFY(session.open({}));
        session.core.play();
        QTRY_VERIFY_WITH_TIMEOUT(peakLevel(m_recorder.lastFrames(rate / 10)) > 11000, 20000);

        QSignalSpy volume(session.audio.get(), &AudioThread::volumeChanged);
        session.audio->setVolume(0.25f);
        QCOMPARE(volume.count(), 1);
        // The tone peaks near 12000, so a volume of 0.25 should give about 3000. A peak over the
        // last fifth of a second settles only when the louder sound from before has left that
        // window.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(peakLevel(m_recorder.lastFrames(rate / 5)) - 3000) < 400,
                                 10000);

        session.audio->setMuted(true);
        QVERIFY(session.audio->isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(peakLevel(m_recorder.lastFrames(rate / 5)) < 50, 10000);
        session.audio->setVolume(0.5f); // kept for later, but stays silent while muted
        // Looks only at what is recorded after the volume change, for at least half a second, so a
        // brief leak of sound through the mute would be seen.
        const qsizetype mutedFrom = m_recorder.frames();
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder.frames() - mutedFrom >= rate / 2, 10000);
        QVERIFY(peakLevel(m_recorder.samplesFrom(mutedFrom)) < 50);

        session.audio->setMuted(false);
        // Unmuting brings in the volume set while muted: half of 12000 is 6000.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(peakLevel(m_recorder.lastFrames(rate / 5)) - 6000) < 700,
                                 10000);
    }

    void samplePathAllocatesNothingOnceWarm()
    {
        // Debug messages are switched off because formatting them can allocate, which would spoil
        // the count.
        QLoggingCategory::setFilterRules(u"zarvo.audio.debug=false"_s);
        Session session;
        QVERIFY(session.open({}));
        QTRY_VERIFY(session.audio->isInitialized());
        session.core.runFrames(30); // primes the ring, which starts the sink once
        // A pull above zero shows that the sink has started reading, so its start-up work does not
        // fall into the counted stretch.
        QTRY_VERIFY(session.audio->audioHandler()->largestPullSamples() > 0);

        // Created only after the warm-up, so the buffers that grew during the first 30 frames are
        // not counted.
        AllocationCounter allocations;
        session.core.runFrames(10);
        QCOMPARE(allocations.count(), quint64(0));
        QLoggingCategory::setFilterRules({});
    }

private:
    // Counts sound on the left side only, in frames, from the given recorder position to the
    // present.
    qsizetype soundFramesSince(qsizetype from)
    {
        return measureTone(m_recorder.samplesFrom(from), 0, rate).soundFrames;
    }

    SoundRecorder m_recorder;
    QString m_error;
};

QTEST_MAIN(AudioThreadTest)
#include "AudioThreadTest.moc"
