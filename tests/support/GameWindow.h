#pragma once

#include <QSize>
#include <QString>

class QQmlApplicationEngine;

namespace Zarvo {
class GameView;
}

namespace Zarvo::Test {

/// Loads into `engine` a frameless window of `size` at the screen's top-left corner, on a mid-grey
/// ground, filled by one GameView named "view" that plays `game` with `core`; `extra` is QML added
/// to the view's own properties. The view, or null when the window did not load.
GameView *loadGameWindow(QQmlApplicationEngine &engine, const QString &core, const QString &game,
                         QSize size, const QString &extra = {});

} // namespace Zarvo::Test
