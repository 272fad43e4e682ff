#pragma once

// Qt 6.5 moved the QML web channel into a module of its own.
#if __has_include(<QtWebChannelQuick/QQmlWebChannel>)
#include <QtWebChannelQuick/QQmlWebChannel>
#elif __has_include(<QtWebChannel/QQmlWebChannel>)
#include <QtWebChannel/QQmlWebChannel>
#else
#include <QtWebChannel/qqmlwebchannel.h>
#endif
