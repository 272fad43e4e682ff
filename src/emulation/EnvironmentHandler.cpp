/*
 * Carries the environment calls of a libretro core to one handler object. The static callback
 * passes each call to the active instance, where handleCommand() picks the case by number; the
 * returned bool tells the core whether the request was honoured. Requests either store a value and
 * emit a signal or write an answer through the data pointer. Frames arrive separately through
 * onSoftwareFrame() and onHardwareFrame(), the former read in the pixel format set last.
 * resetCoreState() returns the per-core values to their starting point before another core is
 * used.
 */
#include "emulation/EnvironmentHandler.h"

#include "input/InputMapping.h"
#include "input/LibretroInputAdapter.h"
#include "support/LogCategories.h"
#include "video/IHardwareRenderer.h"

#include <QDebug>

#include <cstdarg>
#include <cstdio>

namespace Zarvo {

namespace {

// Not owned. The destructor clears it, so a late callback finds null instead of a destroyed
// handler.
EnvironmentHandler *s_activeInstance = nullptr;

// The core keeps the pointer a directory answer gives it, so each command's text lives on here
// until the same command is answered again.

constexpr unsigned kGetCoreAssetsDirectory = 30;
constexpr unsigned kSetContentInfoOverride = 65;
constexpr unsigned kGetNegotiationInterfaceSupport = 73;
// Joypad, mouse, keyboard, light gun, analog and pointer.
constexpr uint64_t kInputDeviceCapabilities = 126;

// T decides how many bytes are written and must match the type the command defines. That is why
// some callers name it: writeValue<unsigned>(data, 2) fills an unsigned, while a plain false
// writes just a bool. A null pointer gives false, which the core reads as not supported.
template <typename T>
bool writeValue(void *data, T value)
{
    if (!data)
        return false;
    *static_cast<T *>(data) = value;
    return true;
}

} // namespace

// Prefers the plain joypad, then a joypad subclass, then whatever the core lists first. A subclass
// keeps its base type in the low byte: from ids 5, 257 and 513 the choice is 257, since 257 & 0xFF
// is 1, the joypad. From 5 and 3 it is 5.
unsigned chooseControllerDevice(const QList<ControllerDescription> &types)
{
    if (types.isEmpty())
        return RETRO_DEVICE_JOYPAD;
    for (const ControllerDescription &type : types) {
        if (type.id == RETRO_DEVICE_JOYPAD)
            return RETRO_DEVICE_JOYPAD;
    }
    for (const ControllerDescription &type : types) {
        if ((type.id & RETRO_DEVICE_MASK) == RETRO_DEVICE_JOYPAD)
            return type.id;
    }
    return types.first().id;
}

EnvironmentHandler::EnvironmentHandler(QObject *parent)
    : QObject(parent)
{
}

EnvironmentHandler::~EnvironmentHandler()
{
    // Another handler may have been registered since, and must stay active.
    if (s_activeInstance == this)
        s_activeInstance = nullptr;
}

// Null is allowed and makes each callback answer false. A caller that borrows the role, as the
// options probe does, has to put the previous handler back.
void EnvironmentHandler::setActiveInstance(EnvironmentHandler *handler)
{
    s_activeInstance = handler;
}

EnvironmentHandler *EnvironmentHandler::activeInstance()
{
    return s_activeInstance;
}

bool EnvironmentHandler::environmentCallback(unsigned cmd, void *data)
{
    if (!s_activeInstance) {
        qCWarning(zarvoEmulation) << "EnvironmentHandler: No active instance for callback";
        return false;
    }
    return s_activeInstance->handleCommand(cmd, data);
}

void EnvironmentHandler::logCallback(enum retro_log_level level, const char *format, ...)
{
    char buffer[4096];
    va_list arguments;
    va_start(arguments, format);
    // Writes at most 4095 characters and a terminator, so a longer message is cut off.
    vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);

    // Cores usually end a message with a newline and Qt adds its own. One is removed to avoid
    // blank lines in the log.
    QByteArray text(buffer);
    if (text.endsWith('\n'))
        text.chop(1);
    const QString message = QString::fromUtf8(text);
    switch (level) {
    case RETRO_LOG_INFO:
        qCInfo(zarvoEmulation).noquote() << "[Core]" << message;
        break;
    case RETRO_LOG_WARN:
        qCWarning(zarvoEmulation).noquote() << "[Core]" << message;
        break;
    case RETRO_LOG_ERROR:
        qCCritical(zarvoEmulation).noquote() << "[Core]" << message;
        break;
    // Debug messages and unknown levels both end up here.
    default:
        qCDebug(zarvoEmulation).noquote() << "[Core]" << message;
        break;
    }
}

// Runs inside a call the core is making. A request such as 41 with the experimental bit arrives as
// 0x10029 and is matched as 0x29. Case labels whose constant carries that bit are masked as well,
// or they would never match.
bool EnvironmentHandler::handleCommand(unsigned cmd, void *data)
{
    // Commands are matched by number: the experimental and private bits only mark them.
    switch (cmd & 0xFFFF) {
    case RETRO_ENVIRONMENT_SET_ROTATION:
        if (!data)
            return false;
        qCDebug(zarvoEmulation) << "Core requested rotation:"
                                << *static_cast<const unsigned *>(data);
        return true;
    case RETRO_ENVIRONMENT_GET_OVERSCAN:
        return writeValue(data, false);
    case RETRO_ENVIRONMENT_GET_CAN_DUPE:
        // Lets the core pass a null frame in place of an unchanged picture; onSoftwareFrame()
        // ignores null data.
        return writeValue(data, true);
    case RETRO_ENVIRONMENT_SET_MESSAGE: {
        if (!data)
            return false;
        const auto *message = static_cast<const retro_message *>(data);
        // The text is copied, so the signal does not depend on the core's memory after the call.
        emit messageReceived(QString::fromUtf8(message->msg), message->frames);
        return true;
    }
    case RETRO_ENVIRONMENT_SHUTDOWN:
        qCDebug(zarvoEmulation) << "EnvironmentHandler: Core requested shutdown!";
        // A directly connected slot runs while the core is still inside this call. Unloading the
        // library there would remove code that has yet to return.
        emit shutdownRequested();
        return true;
    case RETRO_ENVIRONMENT_SET_PERFORMANCE_LEVEL:
        if (!data)
            return false;
        qCDebug(zarvoEmulation) << "Core performance level:"
                                << *static_cast<const unsigned *>(data);
        return true;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
        return answerDirectory(data, m_systemDirectory);
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT: {
        if (!data)
            return false;
        // Read as a number: a core may send any. A format no presenter converts would show
        // nothing and fail every frame; told no, a core falls back to one it has.
        const int format = *static_cast<const int *>(data);
        if (format != RETRO_PIXEL_FORMAT_0RGB1555 && format != RETRO_PIXEL_FORMAT_XRGB8888
            && format != RETRO_PIXEL_FORMAT_RGB565) {
            qCWarning(zarvoEmulation)
                << "EnvironmentHandler: refusing the unknown pixel format" << format;
            return false;
        }
        // The cast is valid only after the check above. The stored format goes with each later
        // software frame to the renderer.
        m_pixelFormat = retro_pixel_format(format);
        emit pixelFormatChanged(m_pixelFormat);
        return true;
    }
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
        return handleInputDescriptors(static_cast<const retro_input_descriptor *>(data));
    case RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK:
        return handleKeyboardCallback(static_cast<const retro_keyboard_callback *>(data));
    case RETRO_ENVIRONMENT_SET_HW_RENDER:
        return handleSetHwRender(static_cast<retro_hw_render_callback *>(data));
    case RETRO_ENVIRONMENT_GET_VARIABLE:
        return handleGetVariable(static_cast<retro_variable *>(data));
    case RETRO_ENVIRONMENT_SET_VARIABLES:
        return handleSetVariables(static_cast<const retro_variable *>(data));
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        if (!data)
            return false;
        *static_cast<bool *>(data) = m_optionsUpdated;
        // Reading clears the flag, so the core hears of a change once, however many options
        // changed since it last asked.
        m_optionsUpdated = false;
        return true;
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
        if (!data)
            return false;
        m_supportNoGame = *static_cast<const bool *>(data);
        emit supportNoGameChanged();
        return true;
    case RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE:
        return handleRumble(static_cast<retro_rumble_interface *>(data));
    case RETRO_ENVIRONMENT_GET_INPUT_DEVICE_CAPABILITIES:
        // 126 is 2 + 4 + 8 + 16 + 32 + 64: one bit for each libretro device number from 1 to 6.
        return writeValue(data, kInputDeviceCapabilities);
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        if (!data)
            return false;
        // The core keeps this pointer and calls it later without any context, so the function has
        // to be static.
        static_cast<retro_log_callback *>(data)->log = &logCallback;
        return true;
    case kGetCoreAssetsDirectory:
        return answerDirectory(data, m_systemDirectory);
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
        return answerDirectory(data, m_saveDirectory);
    case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO:
        return handleSystemAvInfo(static_cast<const retro_system_av_info *>(data));
    case RETRO_ENVIRONMENT_SET_SUBSYSTEM_INFO:
    case RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS & 0xFFFF:
    case RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS:
    case kSetContentInfoOverride:
        return true;
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
        return handleControllerInfo(static_cast<const retro_controller_info *>(data));
    case RETRO_ENVIRONMENT_SET_GEOMETRY:
        if (!data)
            return false;
        // Copied whole, as the core's struct need not outlive the call.
        m_geometry = *static_cast<const retro_game_geometry *>(data);
        emit geometryChanged(m_geometry);
        return true;
    case RETRO_ENVIRONMENT_GET_USERNAME:
        // A string literal lasts as long as the program, so the core may keep the pointer.
        return writeValue<const char *>(data, "Player");
    case RETRO_ENVIRONMENT_GET_LANGUAGE:
        return writeValue<unsigned>(data, RETRO_LANGUAGE_ENGLISH);
    case RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE & 0xFFFF:
        return handleGetHwRenderInterface(static_cast<const retro_hw_render_interface **>(data));
    case RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE & 0xFFFF:
        return handleNegotiationInterface(
            static_cast<const retro_hw_render_context_negotiation_interface *>(data));
    case RETRO_ENVIRONMENT_GET_FASTFORWARDING & 0xFFFF:
        return writeValue(data, false);
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
        return writeValue<unsigned>(data, 2);
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY:
        return handleCoreOptionsDisplay(static_cast<const retro_core_option_display *>(data));
    case RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER:
        return handlePreferredHwRender(static_cast<retro_hw_context_type *>(data));
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2:
        return handleCoreOptionsV2(static_cast<const retro_core_options_v2 *>(data));
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL:
        return handleCoreOptionsV2Intl(static_cast<const retro_core_options_v2_intl *>(data));
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK:
        return true;
    case kGetNegotiationInterfaceSupport:
        return handleNegotiationSupport(
            static_cast<retro_hw_render_context_negotiation_interface *>(data));
    default:
        // Among them the version 1 option declarations (53, 54): a core asking the version is
        // told 2 and declares through 67 or 68.
        return false;
    }
}

// A core that has already asked keeps the old path; it gets the new one only when it asks again.
void EnvironmentHandler::setSystemDirectory(const QString &directory)
{
    if (directory == m_systemDirectory)
        return;
    m_systemDirectory = directory;
    emit systemDirectoryChanged();
}

void EnvironmentHandler::setSaveDirectory(const QString &directory)
{
    if (directory == m_saveDirectory)
        return;
    m_saveDirectory = directory;
    emit saveDirectoryChanged();
}

// A port the core did not describe gives an empty list, for which chooseControllerDevice() picks
// the joypad.
QList<ControllerDescription> EnvironmentHandler::controllerTypes(int port) const
{
    return m_controllerInfo.value(port);
}

// Answers of "/a", "/b" and "/a" leave two entries, and the third answer repeats the first
// pointer. An unset folder still writes a pointer to an empty text, but returns false.
bool EnvironmentHandler::answerDirectory(void *data, const QString &folder)
{
    if (!data)
        return false;
    // A core may keep the text for as long as it runs: every text answered stays, each once, until
    // the core is closed.
    const QByteArray text = folder.toUtf8();
    auto found = std::find(m_answeredFolders.cbegin(), m_answeredFolders.cend(), text);
    if (found == m_answeredFolders.cend()) {
        // Growing the list may move the QByteArray objects but not the characters they own, so
        // pointers given out earlier stay valid.
        m_answeredFolders.append(text);
        // The append invalidates the iterator, so it is taken anew.
        found = std::prev(m_answeredFolders.cend());
    }
    *static_cast<const char **>(data) = found->constData();
    return !folder.isEmpty();
}

bool EnvironmentHandler::handleInputDescriptors(const retro_input_descriptor *descriptors)
{
    if (!descriptors)
        return true;
    QList<InputMapping::InputDescriptor> list;
    // The array carries no length: an entry with a null description ends it.
    for (const retro_input_descriptor *entry = descriptors; entry->description; ++entry) {
        const QString description = QString::fromUtf8(entry->description);
        qCDebug(zarvoEmulation) << "EnvironmentHandler: Input descriptor - Port:" << entry->port
                                << "Device:" << entry->device << "Index:" << entry->index
                                << "ID:" << entry->id << "Desc:" << description;
        InputMapping::InputDescriptor descriptor;
        descriptor.port = entry->port;
        descriptor.device = entry->device;
        descriptor.index = entry->index;
        descriptor.id = entry->id;
        descriptor.description = description;
        list.append(descriptor);
    }
    // Without an adapter the labels reach only the log, and the core is still told true.
    if (m_inputAdapter && m_inputAdapter->inputMapping())
        m_inputAdapter->inputMapping()->setInputDescriptors(list);
    return true;
}

bool EnvironmentHandler::handleKeyboardCallback(const retro_keyboard_callback *callback)
{
    if (!callback)
        return false;
    // The adapter is what calls the core back with key events. With none set the answer is false,
    // so the core knows not to rely on them.
    if (m_inputAdapter) {
        m_inputAdapter->setKeyboardCallback(callback->callback);
        qCDebug(zarvoEmulation) << "EnvironmentHandler: Keyboard callback registered";
        return true;
    }
    qCWarning(zarvoEmulation) << "EnvironmentHandler: No input adapter set for keyboard callback";
    return false;
}

bool EnvironmentHandler::handleRumble(retro_rumble_interface *rumble)
{
    if (!rumble || !m_inputAdapter)
        return false;
    *rumble = *m_inputAdapter->getRumbleInterface();
    qCDebug(zarvoEmulation) << "EnvironmentHandler: Rumble interface provided (stub)";
    return true;
}

// The new geometry takes effect through the two signals, while the timing is only recorded for
// recordedTiming().
bool EnvironmentHandler::handleSystemAvInfo(const retro_system_av_info *info)
{
    if (!info)
        return false;
    m_geometry = info->geometry;
    // The game takes the new maximum first: the geometry's listeners size buffers from it.
    emit systemAvInfoChanged(*info);
    emit geometryChanged(m_geometry);

    const retro_system_timing &timing = info->timing;
    // Leaves only when neither number is usable: 0 fps with 48000 Hz is still recorded. The
    // negated comparison also catches NaN, which fails every test.
    if (!(timing.fps > 0) && !(timing.sample_rate > 0))
        return true;
    // A core may announce the same timing repeatedly; this keeps it from being logged each time.
    if (timing.fps == m_timing.fps && timing.sample_rate == m_timing.sample_rate)
        return true;
    m_timing = timing;
    // The frame timer and the audio rate stay at what the content reported when it loaded.
    qCInfo(zarvoEmulation) << "EnvironmentHandler: core now claims" << timing.fps << "fps,"
                           << timing.sample_rate << "Hz (recorded, not applied)";
    return true;
}

bool EnvironmentHandler::handleControllerInfo(const retro_controller_info *info)
{
    if (!info)
        return true;
    // Ports are appended in order, so the list index is the port number. Keeping the old entries
    // would push the new ones to wrong ports. A null info leaves the earlier list as it is.
    m_controllerInfo.clear();
    // An entry with null types ends the array.
    for (int port = 0; info[port].types; ++port) {
        qCDebug(zarvoEmulation) << "EnvironmentHandler: Controller info for port" << port;
        QList<ControllerDescription> types;
        for (unsigned i = 0; i < info[port].num_types; ++i) {
            const retro_controller_description &type = info[port].types[i];
            // The name is copied, so the list does not point into the core. The subclass logged
            // below is the id above its low byte: 257 gives 1, a base type gives 0.
            const ControllerDescription description{type.id, QString::fromUtf8(type.desc)};
            qCDebug(zarvoEmulation)
                << "  Type:" << description.id << "Subclass:" << (description.id >> 8)
                << "Name:" << description.desc;
            types.append(description);
        }
        m_controllerInfo.append(types);
    }
    return true;
}

// The pitch is the distance between rows in bytes and may be more than the width needs.
// softwareFrameReady() is emitted only after a successful upload, so its listeners have a new
// picture to show.
void EnvironmentHandler::onSoftwareFrame(const void *data, unsigned width, unsigned height,
                                         size_t pitch)
{
    if (width == 0 || height == 0 || !data)
        return;
    if (!m_renderer) {
        qCWarning(zarvoEmulation)
            << "EnvironmentHandler::onSoftwareFrame - no renderer set, cannot display frame";
        return;
    }
    if (m_renderer->uploadSoftwareFrame(data, width, height, pitch, m_pixelFormat))
        emit softwareFrameReady();
    else
        qCWarning(zarvoEmulation) << "EnvironmentHandler::onSoftwareFrame - GPU upload failed";
}

void EnvironmentHandler::onHardwareFrame(unsigned width, unsigned height)
{
    const QSize size{int(width), int(height)};
    // Called for each hardware frame, but the renderer is told only when the size changes: 640x480
    // twice and then 320x240 makes two calls. Without a renderer the size is not remembered, so
    // the first frame after one is set still announces it.
    if (!m_renderer || width == 0 || height == 0 || size == m_lastHardwareFrameSize)
        return;
    m_lastHardwareFrameSize = size;
    qCInfo(zarvoEmulation) << "EnvironmentHandler: hardware frame size is now" << size
                           << "(base was" << m_geometry.base_width << "x" << m_geometry.base_height
                           << ")";
    m_renderer->setCurrentImageSize(size);
}

// Folders, renderers and the input adapter are left alone, as the host sets them and not the core.
void EnvironmentHandler::resetCoreState()
{
    qCDebug(zarvoEmulation) << "EnvironmentHandler: resetting per-core state";
    forgetCoreLibraryPointers();
    m_supportNoGame = false;
    // The format libretro assumes for a core that never sets one; the previous core's choice must
    // not carry over.
    m_pixelFormat = RETRO_PIXEL_FORMAT_0RGB1555;
    m_options.clear();
    m_optionDefinitions.clear();
    // Frees text that pointers given to the core refer to, so the core must not read those
    // pointers after this.
    m_optionValueBuffers.clear();
    m_answeredFolders.clear();
    m_coreName.clear();
    m_optionsUpdated = false;
    // Emitted once the options and definitions are empty, so that a model reloading on this signal
    // ends up with no rows.
    emit optionsDeclared();
    m_controllerInfo.clear();
    m_geometry = {};
    // No real frame has this size, so the next core's first hardware frame is announced even if it
    // matches the last one.
    m_lastHardwareFrameSize = QSize(-1, -1);
}

} // namespace Zarvo
