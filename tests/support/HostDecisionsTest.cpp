/*
 * Checks the start-up decisions on window and keyboard, and the paths and folders PlatformHelper
 * offers. The two decisions take their whole surroundings as arguments, so the rows can play any
 * platform without changing the environment. Each row compares the reason as well as the result,
 * which shows which rule decided and not only that the outcome fits.
 */
#include "support/HostDecisions.h"
#include "support/PlatformHelper.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

class HostDecisionsTest : public QObject
{
    Q_OBJECT

private slots:
    void decidesTheWindow_data();
    void decidesTheWindow();
    void decidesTheKeyboard_data();
    void decidesTheKeyboard();
    void resolvesContentUris_data();
    void resolvesContentUris();
    void listsEachBrowseRootOnce();
};

void HostDecisionsTest::decidesTheWindow_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("steam");
    QTest::addColumn<QString>("gamescope");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("warns");

    // Blanks around the override and its capitals don't count: " Yes " is read as yes.
    QTest::newRow("yes with blanks") << "xcb"
                                     << " Yes "
                                     << ""
                                     << ""
                                     << "" << true << "ZARVO_FULLSCREEN requested it" << false;
    // The override is looked at before the platform, which alone would have given fullscreen, as
    // the capitalised android row shows.
    QTest::newRow("windowed beats android")
        << "android"
        << "windowed"
        << ""
        << ""
        << "" << false << "ZARVO_FULLSCREEN asked for a window" << false;
    // A value that isn't understood is warned about and then treated as if unset, so the decision
    // falls through to the plain desktop session.
    QTest::newRow("not understood") << "xcb"
                                    << "2"
                                    << ""
                                    << ""
                                    << "" << false << "desktop session" << true;
    QTest::newRow("capitalised android")
        << "Android"
        << ""
        << ""
        << ""
        << "" << true << "Android: the app owns the display" << false;
    // Any display name that isn't blank is enough here; its value is not compared with anything
    // the row sets elsewhere.
    QTest::newRow("gamescope display") << "wayland"
                                       << ""
                                       << ""
                                       << ""
                                       << " :1 " << true << "running under gamescope" << false;
    // The desktop variable can hold several names parted by colons, and gamescope is found as the
    // second of them in spite of its capital.
    QTest::newRow("gamescope desktop") << "wayland"
                                       << ""
                                       << "KDE:Gamescope"
                                       << ""
                                       << "" << true << "XDG_CURRENT_DESKTOP is gamescope" << false;
    QTest::newRow("steam ui") << "xcb"
                              << ""
                              << ""
                              << "1 "
                              << "" << true << "Steam's gamepad UI is driving the session" << false;
    // Unlike the override, which takes words such as "Yes", the Steam value "true" does not count,
    // and no warning is given for it.
    QTest::newRow("steam says true") << "xcb"
                                     << ""
                                     << ""
                                     << "true"
                                     << "" << false << "desktop session" << false;
}

void HostDecisionsTest::decidesTheWindow()
{
    QFETCH(QString, platform);
    QFETCH(QString, override);
    QFETCH(QString, desktop);
    QFETCH(QString, steam);
    QFETCH(QString, gamescope);
    QFETCH(bool, fullscreen);
    QFETCH(QString, reason);
    QFETCH(bool, warns);

    // Has to be announced before the call. The test also fails if the announced message never
    // comes, so this checks the warning and its exact text.
    if (warns)
        QTest::ignoreMessage(QtWarningMsg, "startup: ZARVO_FULLSCREEN value \"2\" not understood; "
                                           "expected 1/0. Ignoring it.");
    const WindowPresentation decision =
        decideWindowPresentation(platform, override, desktop, steam, gamescope);
    QCOMPARE(decision.fullscreen, fullscreen);
    QCOMPARE(decision.reason, reason);
}

void HostDecisionsTest::decidesTheKeyboard_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("override");
    QTest::addColumn<bool>("sailfish");
    QTest::addColumn<bool>("needed");
    QTest::addColumn<QString>("reason");

    QTest::newRow("on") << "xcb"
                        << "ON" << false << true << "ZARVO_OSK requested it";
    // An explicit off wins even where the platform would need the keyboard, just as the window's
    // override wins over Android.
    QTest::newRow("off beats sailfish") << "wayland"
                                        << "0" << true << false << "ZARVO_OSK turned it off";
    // A word for the window's setting means nothing to this one: it is warned about and ignored,
    // leaving the desktop default.
    QTest::newRow("window word") << "xcb"
                                 << "fullscreen" << false << false
                                 << "desktop session: there is a real keyboard";
    QTest::newRow("sailfish") << "wayland"
                              << "" << true << true
                              << "Sailfish: the bundled Qt ships no input method plugin";
    // Android has an input method of its own, so the answer is no, whatever the case of the
    // platform name.
    QTest::newRow("android") << "ANDROID"
                             << "" << false << false << "Android: the platform IME handles text";
}

void HostDecisionsTest::decidesTheKeyboard()
{
    QFETCH(QString, platform);
    QFETCH(QString, override);
    QFETCH(bool, sailfish);
    QFETCH(bool, needed);
    QFETCH(QString, reason);

    // One row alone expects a warning, so it is picked by its override value instead of by a
    // column.
    if (override == "fullscreen"_L1)
        QTest::ignoreMessage(QtWarningMsg, "startup: ZARVO_OSK value \"fullscreen\" not "
                                           "understood; expected 1/0. Ignoring it.");
    const OnScreenKeyboardNeed decision = decideOnScreenKeyboard(platform, override, sailfish);
    QCOMPARE(decision.needed, needed);
    QCOMPARE(decision.reason, reason);
}

void HostDecisionsTest::resolvesContentUris_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("path");
    QTest::newRow("file address") << "file:///home/user/a.zip"
                                  << "/home/user/a.zip";
    // The prefix is cut off as text. Read as a URL, "a.zip" would be the host and the path would
    // be empty.
    QTest::newRow("relative") << "file://a.zip"
                              << "a.zip";
    // The prefix is matched with its case, so this address comes back unchanged, like a plain
    // path.
    QTest::newRow("capitals") << "FILE:///x"
                              << "FILE:///x";
    QTest::newRow("plain path") << "/home/user/a.zip"
                                << "/home/user/a.zip";
    QTest::newRow("empty") << ""
                           << "";
}

void HostDecisionsTest::resolvesContentUris()
{
    QFETCH(QString, uri);
    QFETCH(QString, path);
    QCOMPARE(PlatformHelper().resolveContentUri(uri), path);
}

void HostDecisionsTest::listsEachBrowseRootOnce()
{
    // The sandbox's home is private, so the standard folders can be arranged freely.
    const QString home = QDir::homePath();
    QDir().mkpath(home + u"/Documents"_s);
    // Makes Downloads a second way to the home folder itself. The link can only be made while
    // nothing of that name exists there.
    QFile::link(home, home + u"/Downloads"_s);

    // Paths are expected in canonical form, so Downloads shows the home folder it leads to and not
    // the link.
    QVariantList expected{
        QVariantMap{{u"label"_s, u"Downloads"_s}, {u"path"_s, QDir(home).canonicalPath()}},
        QVariantMap{{u"label"_s, u"Documents"_s},
                    {u"path"_s, QDir(home + u"/Documents"_s).canonicalPath()}}};
    const QVariantList roots = PlatformHelper().browseRoots();
    // Only the first two roots and their order are compared; what follows them is left open.
    QCOMPARE(roots.mid(0, 2), expected);
}

QTEST_GUILESS_MAIN(HostDecisionsTest)
#include "HostDecisionsTest.moc"
