#include "emulation/GameView.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// QML functions with typed parameters take an int; plain ones a QVariant.
void act(QObject *menu, int action)
{
    if (!QMetaObject::invokeMethod(menu, "handleAction", Q_ARG(int, action)))
        QMetaObject::invokeMethod(menu, "handleAction", Q_ARG(QVariant, action));
}

// The example player's menu over a game view that plays `game` with `core`; null when either fails.
QObject *loadMenu(QQmlApplicationEngine &engine, const QString &core, const QString &game);

} // namespace

/// The example player's in-game menu offers the display settings a game's picture path honours,
/// and only those.
class PlayerDisplayMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void offersWhatThePathHonours_data();
    void offersWhatThePathHonours();
    void saysNothingWhenTheGameEnds();

private:
    QTemporaryDir m_dir;
    QString m_content;
};

namespace {

QObject *loadMenu(QQmlApplicationEngine &engine, const QString &core, const QString &game)
{
    engine.loadData(uR"(
import QtQuick
import QtQuick.Window
import Zarvo
import "file://%3"
Window {
    width: 480; height: 900; visible: true
    GameView { id: game; objectName: "view"; anchors.fill: parent; corePath: "%1"; gamePath: "%2" }
    GameMenu { objectName: "menu"; anchors.centerIn: parent; game: game }
}
)"_s.arg(core, game, sourcePath(u"examples/player"_s))
                        .toUtf8());
    if (engine.rootObjects().isEmpty())
        return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    auto *view = window ? window->findChild<GameView *>(u"view"_s) : nullptr;
    // Laid out in a window of its size, as the player shows it.
    if (!view || !view->isGameLoaded() || !QTest::qWaitForWindowExposed(window))
        return nullptr;
    return window->findChild<QObject *>(u"menu"_s);
}

} // namespace

void PlayerDisplayMenuTest::initTestCase()
{
    m_content = m_dir.filePath(u"picture.hwvk"_s);
    writeFile(m_content, "hwvk");
    qputenv("HW_VK_MODE", "software");
}

void PlayerDisplayMenuTest::offersWhatThePathHonours_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<QStringList>("settings");
    // OpenGL ES draws the picture its one way; the swapchain follows the player's choices.
    QTest::newRow("through GLES") << QByteArray("gles") << QStringList();
    QTest::newRow("through a swapchain")
        << QByteArray("vulkan") << QStringList{u"scalingMode"_s, u"filterMode"_s};
}

void PlayerDisplayMenuTest::offersWhatThePathHonours()
{
    QFETCH(QByteArray, api);
    QFETCH(QStringList, settings);
    qputenv("ZARVO_PRESENT_API", api);
    QQmlApplicationEngine engine;
    QObject *menu = loadMenu(engine, testCorePath(u"hw_vulkan"_s), m_content);
    QVERIFY(menu);
    auto *view = engine.rootObjects().first()->findChild<GameView *>(u"view"_s);

    QStringList offered;
    for (const QVariant &setting : menu->property("displaySettings").toList())
        offered << setting.toMap().value(u"key"_s).toString();
    QCOMPARE(offered, settings);
    const QVariantList tail = menu->property("tailActions").toList();
    QCOMPARE(tail.contains(6), !settings.isEmpty());
    if (settings.isEmpty())
        return;

    // Open the menu, go down to the display row, in, and step the scaling once to the right.
    QMetaObject::invokeMethod(menu, "open");
    const int stateSlots = menu->property("slots").toInt();
    for (int i = 0; i < stateSlots + 2; ++i)
        act(menu, 1);
    act(menu, 4);
    QVERIFY(menu->property("showDisplay").toBool());
    const int scaling = view->scalingMode();
    act(menu, 3);
    QCOMPARE(view->scalingMode(), (scaling + 1) % 3);
    act(menu, 1);
    act(menu, 4);
    QCOMPARE(view->filterMode(), int(GameView::FilterNearest));
    act(menu, 5);
    QVERIFY(!menu->property("showDisplay").toBool());
    view->unloadGame();
}

void PlayerDisplayMenuTest::saysNothingWhenTheGameEnds()
{
    qunsetenv("ZARVO_PRESENT_API");
    const QString content = m_dir.filePath(u"picture.frame"_s);
    writeFile(content, "frame");
    QQmlApplicationEngine engine;
    QObject *menu = loadMenu(engine, testCorePath(u"frame"_s), content);
    QVERIFY(menu);
    auto *view = engine.rootObjects().first()->findChild<GameView *>(u"view"_s);
    QMetaObject::invokeMethod(menu, "open");
    QVERIFY(menu->property("slots").toInt() > 0);
    // The state slots go before the rows that showed them: none of those rows may complain.
    QTest::failOnWarning(QRegularExpression(u"Unable to assign"_s));
    view->unloadCore();
    QTRY_COMPARE(menu->property("slots").toInt(), 0);
}

QTEST_MAIN(PlayerDisplayMenuTest)
#include "PlayerDisplayMenuTest.moc"
