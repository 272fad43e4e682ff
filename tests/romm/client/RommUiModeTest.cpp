/*
 * Checks how the library interface is chosen from an environment value, then a saved setting, then
 * a default. One data-driven test hands both texts straight to the resolver and compares the mode
 * and the reason, and the warning where one is due. The other goes through the real process
 * environment, so what it sets stays in place after the call that reads it.
 */
#include "romm/client/RommUiMode.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

class RommUiModeTest : public QObject
{
    Q_OBJECT

private slots:
    void takesTheFirstUsableSource_data();
    void takesTheFirstUsableSource();
    void readsTheEnvironmentEachTime();
};

void RommUiModeTest::takesTheFirstUsableSource_data()
{
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<RommUiMode>("mode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("warning");
    QTest::newRow("environment wins")
        << u" Web "_s << u"native"_s << RommUiMode::Web << u"ZARVO_ROMM_UI"_s << QString();
    // An unusable value is warned about and passed over: "html" yields the saved "web", with
    // "setting" as the reason.
    QTest::newRow("bad environment")
        << u"html"_s << u"web"_s << RommUiMode::Web << u"setting"_s
        << u"ZARVO_ROMM_UI = \"html\" is not 'native' or 'web'; ignoring it"_s;
    QTest::newRow("nothing") << QString() << u"  "_s << RommUiMode::Native << u"default"_s
                             << QString();
    QTest::newRow("number") << QString() << u"1"_s << RommUiMode::Native << u"default"_s
                            << u"RomM/libraryUi = \"1\" is not 'native' or 'web'; ignoring it"_s;
}

void RommUiModeTest::takesTheFirstUsableSource()
{
    QFETCH(QString, env);
    QFETCH(QString, saved);
    QFETCH(RommUiMode, mode);
    QFETCH(QString, reason);
    QFETCH(QString, warning);
    // The message has to be announced before the call that logs it; the test also fails if it
    // never comes.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    const RommUiChoice choice = resolveRommUiMode(env, saved);
    QCOMPARE(choice.mode, mode);
    QCOMPARE(choice.reason, reason);
}

void RommUiModeTest::readsTheEnvironmentEachTime()
{
    qunsetenv("ZARVO_ROMM_UI");
    QCOMPARE(rommUiModeFromEnvironment(), RommUiMode::Native);
    // The second answer must differ from the first within one process, so the value may not be
    // remembered.
    qputenv("ZARVO_ROMM_UI", "web");
    QCOMPARE(rommUiModeFromEnvironment(), RommUiMode::Web);
    QCOMPARE(describeRommUiMode(rommUiModeFromEnvironment()), u"web"_s);
    QCOMPARE(describeRommUiMode(RommUiMode(7)), u"web"_s);
    // The variable still holds "web" here, so the default must not depend on it.
    QCOMPARE(describeRommUiMode(defaultRommUiMode()), u"native"_s);
}

QTEST_GUILESS_MAIN(RommUiModeTest)
#include "RommUiModeTest.moc"
