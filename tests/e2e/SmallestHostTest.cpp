// The smallest host of the README, run the way a reader runs it: its own QML file and command
// line, Qt's qml tool, a real core and our demo game. A change to the module that the README does
// not follow, or a command that does not work as written, fails here; so does one that makes such
// a host load the browser engine.

#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "video/ScreenGrab.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo::Test;

namespace {

// The README's window opens at the screen's corner, 640 by 480.
const QRect kWindow(0, 0, 640, 480);

// The demo game's picture: red top left, green top right, blue along the bottom.
QString gamePicture()
{
    return huesAt(grabScreen(), kWindow, {{0.2, 0.15}, {0.8, 0.15}, {0.5, 0.85}});
}

} // namespace

class SmallestHostTest : public QObject
{
    Q_OBJECT

private slots:
    void readmeHostPlaysTheDemoGame();
};

void SmallestHostTest::readmeHostPlaysTheDemoGame()
{
    QFile readme(sourcePath(u"README.md"_s));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    const QString fence = u"```qml\n"_s;
    const qsizetype begin = text.indexOf(fence);
    const qsizetype end = text.indexOf(u"\n```"_s, begin);
    QVERIFY2(begin >= 0 && end > begin, "the README shows no QML host");
    const QString qml = text.mid(begin + fence.size(), end + 1 - begin - fence.size());

    // Its first line is the command: "// play.qml: PROGRAM ARGUMENTS...".
    const QString command = qml.section(u'\n', 0, 0);
    const QString lead = u"// play.qml: "_s;
    QVERIFY2(command.startsWith(lead), qPrintable(command));
    QStringList words = command.mid(lead.size()).split(u' ', Qt::SkipEmptyParts);
    for (QString &word : words) {
        if (word == "build/qml"_L1)
            word = buildPath(u"qml"_s);
        else if (word == "CORE"_L1)
            word = realCorePath(u"nestopia"_s);
        else if (word == "GAME"_L1)
            word = gamePath(u"demo.nes"_s);
    }
    QVERIFY(words.size() > 1);

    QTemporaryDir folder;
    writeFile(folder.filePath(u"play.qml"_s), qml.toUtf8());
    QProcess host;
    host.setWorkingDirectory(folder.path());
    host.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = installedProgram(words.takeFirst());
    startProgram(host, program, words);
    QVERIFY2(host.waitForStarted(), qPrintable(host.errorString()));

    QTRY_COMPARE_WITH_TIMEOUT(gamePicture(), u"rgb"_s, 30000);
    QCOMPARE(host.state(), QProcess::Running);
    // A host that never shows RomM's own pages never loads the browser engine.
    QFile maps(u"/proc/%1/maps"_s.arg(host.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(!maps.readAll().contains("libQt6WebEngine"));
    host.terminate();
    QVERIFY(host.waitForFinished(20000));

    // The tool tried to load nothing but the page: the core and the game are no QML.
    const QString output = QString::fromLocal8Bit(host.readAll());
    QVERIFY2(!output.contains("failed to load component"_L1), qPrintable(output));
}

QTEST_MAIN(SmallestHostTest)
#include "SmallestHostTest.moc"
