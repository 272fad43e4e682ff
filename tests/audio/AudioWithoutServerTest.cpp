/*
 * Follows a missing output device from AudioThread, which reports it by signal and in lastError(),
 * up to GameView, which passes it on with a prefix while the game keeps producing frames. The
 * other tests use AudioHandler directly for checks that need no device: rejected sample rates, and
 * the range and change signals of the volume. Expected warnings are announced before the call that
 * causes them, since Qt Test fails a test whose announced message never arrives.
 */
#include "audio/AudioHandler.h"
#include "audio/AudioThread.h"
#include "emulation/EnvironmentHandler.h"
#include "emulation/GameView.h"
#include "support/GameWindow.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QQmlApplicationEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

// Runs with no sound server at all: a session must go on silent, with its reason, and end at once.
class AudioWithoutServerTest : public QObject
{
    Q_OBJECT

private slots:
    void sessionRunsSilentAndEnds()
    {
        AudioThread audio;
        QSignalSpy errors(&audio, &AudioThread::errorOccurred);
        QVERIFY(audio.start());
        AudioThread::setActiveInstance(&audio);
        QTest::ignoreMessage(QtWarningMsg, "AudioHandler: No audio output device available");
        // Returns true although there is no device, because the set-up runs later on the worker.
        // The failure arrives as a signal, hence the waiting comparison below.
        QVERIFY(audio.initialize(32040.5));
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), u"No audio output device available"_s);
        QCOMPARE(audio.lastError(), u"No audio output device available"_s);
        QVERIFY(!audio.isInitialized());

        const int16_t frames[4] = {};
        // The callback still claims both frames without an output, so a core that checks the
        // result carries on as usual.
        QCOMPARE(AudioThread::getAudioSampleBatchCallback()(frames, 2), size_t(2));
        AudioThread::getAudioSampleCallback()(1, 1);
        AudioThread::setActiveInstance(nullptr);
        QVERIFY(audio.stop(5000));
        QVERIFY(!audio.isRunning());
    }

    // The player hears nothing, so the host is told why while the game goes on.
    void gameViewSaysWhyTheGameIsSilent()
    {
        QTemporaryDir dir;
        const QString content = dir.filePath(u"a.tones"_s);
        writeFile(content, "440 1000");
        QQmlApplicationEngine engine;
        QTest::ignoreMessage(QtWarningMsg, "AudioHandler: No audio output device available");
        GameView *view =
            loadGameWindow(engine, testCorePath(u"audio_tones"_s), content, QSize(160, 120));
        QVERIFY(view && view->isGameLoaded());
        QSignalSpy errors(view, &GameView::errorOccurred);
        // The spy is attached after loading, so this passes only if the error is emitted once the
        // event loop runs again, not during loadGameWindow().
        QVERIFY(errors.wait());
        QCOMPARE(errors.at(0).at(0).toString(),
                 u"The game goes on without sound: No audio output device available"_s);
        QVERIFY(view->isRunning());
        QSignalSpy frames(view->environmentHandler(), &EnvironmentHandler::softwareFrameReady);
        // A frame that arrives after the error shows that the game is still running, beyond what
        // the isRunning() flag says.
        QVERIFY(frames.wait());
    }

    void refusesARateOfZeroOrLess_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("error");
        QTest::newRow("zero") << 0.0 << u"Invalid sample rate: 0"_s;
        QTest::newRow("negative") << -1.0 << u"Invalid sample rate: -1"_s;
    }
    void refusesARateOfZeroOrLess()
    {
        QFETCH(double, rate);
        QFETCH(QString, error);
        AudioHandler handler;
        QSignalSpy errors(&handler, &AudioHandler::errorOccurred);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(u"AudioHandler: "_s + error));
        QVERIFY(!handler.initialize(rate));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), error);
        QCOMPARE(handler.lastError(), error);
    }

    void keepsVolumeWithinRangeAndAcrossMute_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<float>("stored");
        QTest::addColumn<int>("emitted");
        // 1.5 is cut to 1.0, which is already the volume of a new handler, so no change is
        // signalled. -0.2 is cut to 0.0, which differs from it and signals once.
        QTest::newRow("above one") << 1.5f << 1.0f << 0;
        QTest::newRow("below zero") << -0.2f << 0.0f << 1;
        QTest::newRow("half") << 0.5f << 0.5f << 1;
    }
    void keepsVolumeWithinRangeAndAcrossMute()
    {
        QFETCH(float, volume);
        QFETCH(float, stored);
        QFETCH(int, emitted);
        AudioHandler handler;
        QSignalSpy changes(&handler, &AudioHandler::volumeChanged);
        handler.setMuted(true);
        handler.setVolume(volume);
        // Setting the same value again must not signal again, which is why no row expects more
        // than one signal.
        handler.setVolume(volume);
        QCOMPARE(handler.volume(), stored);
        QCOMPARE(changes.count(), emitted);
        QVERIFY(handler.isMuted());
    }
};

QTEST_MAIN(AudioWithoutServerTest)
#include "AudioWithoutServerTest.moc"
