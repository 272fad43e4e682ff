/*
 * Plays tone files through a complete GameView and judges the result by what a SoundRecorder
 * hears. Each test builds a new engine with load(), which also starts a first game, and then
 * unloads and loads games on that same view. Positions in the recording mark where a new game
 * begins, and a wait for silence separates it from the one before.
 */
#include "emulation/GameView.h"

#include "support/GameWindow.h"
#include "support/SoundRecorder.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/ToneAnalysis.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

constexpr int rate = SoundRecorder::rate;

} // namespace

// The sound of a game run the way a player runs it: in a GameView, from a content file.
class GameViewSoundTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QString error;
        QVERIFY2(m_recorder.start(&error), qPrintable(error));
    }
    void cleanup()
    {
        // The engine goes first, while the recorder still runs, so the recording ends only after
        // the view has been taken down.
        m_engine.reset();
        m_recorder.stop();
    }

    void playsEachGameWithItsOwnTones_data()
    {
        QTest::addColumn<QByteArray>("tones");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        QTest::newRow("first game") << QByteArray("440 1000") << 440.0 << 1000.0;
        QTest::newRow("second game") << QByteArray("660 1500") << 660.0 << 1500.0;
    }
    void playsEachGameWithItsOwnTones()
    {
        QFETCH(QByteArray, tones);
        QFETCH(double, left);
        QFETCH(double, right);
        GameView *view = load();
        QVERIFY(view);
        // The game before goes silent, and this one is heard instead.
        QTRY_VERIFY_WITH_TIMEOUT(peakLevel(m_recorder.lastFrames(rate / 10)) > 5000, 20000);
        view->unloadGame();
        // Needs a quiet tenth of a second before the position is marked; otherwise the tail of the
        // old game would be measured as part of the new one.
        QTRY_VERIFY_WITH_TIMEOUT(peakLevel(m_recorder.lastFrames(rate / 10)) < 50, 10000);

        view->setGamePath(contentFile(tones));
        const qsizetype from = m_recorder.frames();
        QVERIFY(view->loadGame());
        // Two seconds of sound on the left side give the frequency measurement enough to work
        // with.
        QTRY_VERIFY_WITH_TIMEOUT(
            measureTone(m_recorder.samplesFrom(from), 0, rate).soundFrames >= 2 * rate, 20000);
        const QByteArray recording = m_recorder.samplesFrom(from);
        const ToneMeasure leftTone = measureTone(recording, 0, rate);
        const ToneMeasure rightTone = measureTone(recording, 1, rate);
        // Allows 0.6 percent, so 660 Hz passes from 656.04 to 663.96. The first row repeats the
        // tones of the initial game and the second row changes them.
        QVERIFY2(qAbs(leftTone.frequency / left - 1) < 0.006,
                 qPrintable(QString::number(leftTone.frequency)));
        QVERIFY2(qAbs(rightTone.frequency / right - 1) < 0.006,
                 qPrintable(QString::number(rightTone.frequency)));
        QCOMPARE(leftTone.clicks, 0);
        QCOMPARE(rightTone.clicks, 0);
    }

    void unloadsAtOnceAfterLoading()
    {
        GameView *view = load();
        QVERIFY(view);
        // No wait separates the steps, so an unload can arrive while the sound output is still
        // being set up. Each round ends with a loaded game, which the next round or the call after
        // the loop unloads.
        for (int round = 0; round < 5; ++round) {
            view->unloadGame();
            QVERIFY(!view->isGameLoaded());
            QVERIFY(view->loadGame());
        }
        view->unloadGame();
        view->unloadCore();
        QTRY_VERIFY_WITH_TIMEOUT(peakLevel(m_recorder.lastFrames(rate / 10)) < 50, 10000);
    }

private:
    // The tones become the file name, so "660 1500" is written to 660-1500.tones. The same tones
    // give the same path, and the file is written again.
    QString contentFile(const QByteArray &tones)
    {
        const QString path =
            m_dir.filePath(QString::fromLatin1(tones).replace(u' ', u'-') + u".tones"_s);
        writeFile(path, tones);
        return path;
    }

    // Replaces the engine of an earlier call, so a view obtained from it must no longer be used.
    // Returns null if the window has no view or its game did not load.
    GameView *load()
    {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        auto *view = loadGameWindow(*m_engine, testCorePath(u"audio_tones"_s),
                                    contentFile("440 1000"), QSize(320, 240));
        return view && view->isGameLoaded() ? view : nullptr;
    }

    QTemporaryDir m_dir;
    SoundRecorder m_recorder;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

QTEST_MAIN(GameViewSoundTest)
#include "GameViewSoundTest.moc"
