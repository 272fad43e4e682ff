#pragma once

#include "input/InputMapping.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <libretro.h>

namespace Zarvo {

class InputManager;

/// Answers a libretro core's input poll and input state callbacks from the state of an
/// `InputManager` through the bindings of an `InputMapping`. The callbacks are plain functions;
/// they reach the adapter made active with `setActiveInstance`. GUI thread only: the core calls
/// them from `retro_run`.
class LibretroInputAdapter : public QObject
{
    Q_OBJECT

public:
    explicit LibretroInputAdapter(QObject *parent = nullptr);
    ~LibretroInputAdapter() override;

    void setInputManager(InputManager *manager);
    InputManager *inputManager() const;
    void setInputMapping(InputMapping *mapping) { m_inputMapping = mapping; }
    InputMapping *inputMapping() const { return m_inputMapping.data(); }

    /// The rectangle the game's picture fills, in the same item coordinates as the mouse
    /// position. Pointer and light-gun positions are mapped from it; an empty rectangle means
    /// none is known, and a 1920 x 1080 frame at the origin is assumed.
    void setPictureRect(const QRectF &rect) { m_pictureRect = rect; }
    QRectF pictureRect() const { return m_pictureRect; }

    static void setActiveInstance(LibretroInputAdapter *adapter);
    static LibretroInputAdapter *activeInstance();
    static retro_input_poll_t getInputPollCallback();
    static retro_input_state_t getInputStateCallback();

    void poll();
    qint16 getInputState(unsigned port, unsigned device, unsigned index, unsigned id);

    void setKeyboardCallback(retro_keyboard_event_t callback) { m_keyboardCallback = callback; }
    bool hasKeyboardCallback() const { return m_keyboardCallback != nullptr; }
    void sendKeyboardEvent(bool down, unsigned keycode, quint32 character, quint16 modifiers);
    retro_rumble_interface *getRumbleInterface() { return &m_rumbleInterface; }

private:
    qint16 handleJoypad(unsigned port, unsigned id);
    qint16 handleAnalog(unsigned port, unsigned index, unsigned id);
    qint16 handleMouse(unsigned id);
    qint16 handleKeyboard(unsigned id);
    qint16 handlePointer(unsigned index, unsigned id);
    qint16 handleLightgun(unsigned id);
    int getGamepadForPort(unsigned port) const;
    bool isBindingActive(const InputMapping::Binding &binding, int gamepad) const;
    qint16 getBindingAnalogValue(const InputMapping::Binding &binding, int gamepad) const;
    bool keyHeld(int qtKey) const;
    qint16 pointerX() const;
    qint16 pointerY() const;
    static bool rumbleCallback(unsigned port, retro_rumble_effect effect, quint16 strength);

    QPointer<InputManager> m_inputManager;
    QPointer<InputMapping> m_inputMapping;
    retro_keyboard_event_t m_keyboardCallback = nullptr;
    retro_rumble_interface m_rumbleInterface;
    QRectF m_pictureRect;
    // The mouse motion and wheel notches taken at the last input poll; every query until the
    // next poll answers from them.
    QPointF m_polledMouseDelta;
    int m_polledWheel = 0;
    int m_polledHWheel = 0;

    static LibretroInputAdapter *s_activeInstance;
};

} // namespace Zarvo
