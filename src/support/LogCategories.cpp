/*
 * Defines the category objects, each tied to the name that logging rules match.
 */
#include "support/LogCategories.h"

namespace Zarvo {

Q_LOGGING_CATEGORY(zarvoSupport, "zarvo.support")
Q_LOGGING_CATEGORY(zarvoAudio, "zarvo.audio")
Q_LOGGING_CATEGORY(zarvoControllers, "zarvo.controllers")
Q_LOGGING_CATEGORY(zarvoVideo, "zarvo.video")
Q_LOGGING_CATEGORY(zarvoVulkan, "zarvo.video.vulkan")
Q_LOGGING_CATEGORY(zarvoGl, "zarvo.video.gl")
Q_LOGGING_CATEGORY(zarvoBridge, "zarvo.video.bridge")
Q_LOGGING_CATEGORY(zarvoEmulation, "zarvo.emulation")
Q_LOGGING_CATEGORY(zarvoRommClient, "zarvo.romm.client")
Q_LOGGING_CATEGORY(zarvoRommCores, "zarvo.romm.cores")
Q_LOGGING_CATEGORY(zarvoRommContent, "zarvo.romm.content")
Q_LOGGING_CATEGORY(zarvoRommSaves, "zarvo.romm.saves")
Q_LOGGING_CATEGORY(zarvoRommModels, "zarvo.romm.models")
Q_LOGGING_CATEGORY(zarvoRommOffline, "zarvo.romm.offline")
Q_LOGGING_CATEGORY(zarvoWebView, "zarvo.webview")
Q_LOGGING_CATEGORY(zarvoLaunch, "zarvo.launch")

} // namespace Zarvo
