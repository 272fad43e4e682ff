/*
 * Builds a small QML document around one GameView, loads it from memory and finds the view by its
 * object name. The engine owns the window, so the returned view must not be used after the engine
 * is gone.
 */
#include "support/GameWindow.h"

#include "emulation/GameView.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

GameView *loadGameWindow(QQmlApplicationEngine &engine, const QString &core, const QString &game,
                         QSize size, const QString &extra)
{
    const QString qml = uR"(
import QtQuick
import QtQuick.Window
import Zarvo
Window {
    x: 0; y: 0; width: %3; height: %4; visible: true
    flags: Qt.FramelessWindowHint
    color: "#808080"
    GameView { objectName: "view"; anchors.fill: parent; corePath: "%1"; gamePath: "%2"; %5 }
}
)"_s.arg(core, game, QString::number(size.width()), QString::number(size.height()), extra);
    engine.loadData(qml.toUtf8());
    // After a failed load the list is empty, and value(0) gives null rather than failing.
    const auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    return window ? window->findChild<GameView *>(u"view"_s) : nullptr;
}

} // namespace Zarvo::Test
