#pragma once

#include <QLoggingCategory>

// The categories of the library's log lines, one for each area, so that a host can quiet the
// library apart from its own messages with Qt's logging rules ("zarvo.*.debug=false"). Every level
// of each is on unless a rule says otherwise; the log file does not name the category. Two narrower
// ones stay with the code they trace: "zarvo.pacing" (emulation/GameView.h) and "zarvo.input"
// (input/InputManager.h).

namespace Zarvo {

Q_DECLARE_LOGGING_CATEGORY(zarvoSupport)     // zarvo.support
Q_DECLARE_LOGGING_CATEGORY(zarvoAudio)       // zarvo.audio
Q_DECLARE_LOGGING_CATEGORY(zarvoControllers) // zarvo.controllers
Q_DECLARE_LOGGING_CATEGORY(zarvoVideo)       // zarvo.video
Q_DECLARE_LOGGING_CATEGORY(zarvoVulkan)      // zarvo.video.vulkan
Q_DECLARE_LOGGING_CATEGORY(zarvoGl)          // zarvo.video.gl
Q_DECLARE_LOGGING_CATEGORY(zarvoBridge)      // zarvo.video.bridge
Q_DECLARE_LOGGING_CATEGORY(zarvoEmulation)   // zarvo.emulation
Q_DECLARE_LOGGING_CATEGORY(zarvoRommClient)  // zarvo.romm.client
Q_DECLARE_LOGGING_CATEGORY(zarvoRommCores)   // zarvo.romm.cores
Q_DECLARE_LOGGING_CATEGORY(zarvoRommContent) // zarvo.romm.content
Q_DECLARE_LOGGING_CATEGORY(zarvoRommSaves)   // zarvo.romm.saves
Q_DECLARE_LOGGING_CATEGORY(zarvoRommModels)  // zarvo.romm.models
Q_DECLARE_LOGGING_CATEGORY(zarvoRommOffline) // zarvo.romm.offline
Q_DECLARE_LOGGING_CATEGORY(zarvoWebView)     // zarvo.webview
Q_DECLARE_LOGGING_CATEGORY(zarvoLaunch)      // zarvo.launch

} // namespace Zarvo
