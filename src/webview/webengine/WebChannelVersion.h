#pragma once

// Qt 6.5 moved the QML web channel into a module of its own. The build says which one it found,
// on the command line, so that a cached object never outlives a change of Qt.
#if defined(ZARVO_WEBCHANNEL_QUICK)
#include <QtWebChannelQuick/QQmlWebChannel>
#else
#include <QtWebChannel/QQmlWebChannel>
#endif
