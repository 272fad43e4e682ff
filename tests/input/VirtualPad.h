#pragma once

#include <QtGlobal>

#include <functional>

struct _SDL_Joystick;

namespace Zarvo {
class InputManager;
}

namespace Zarvo::Test {

/// Polls `manager` until SDL has delivered what the virtual pads were told and `condition` holds;
/// false if it does not within about half a second.
bool settles(InputManager &manager, const std::function<bool()> &condition);

/// A game controller that exists only inside this process, through SDL's virtual joysticks: six
/// axes and 21 buttons in SDL's game-controller order. Plugged in on construction, unplugged on
/// destruction. Its triggers start at rest.
class VirtualPad
{
public:
    /// A plain virtual controller.
    VirtualPad();
    /// A controller of one family, known to SDL by its USB ids (054c:09cc, 045e:028e, 057e:2009).
    VirtualPad(quint16 vendor, quint16 product, const char *name);
    ~VirtualPad();
    VirtualPad(const VirtualPad &) = delete;
    VirtualPad &operator=(const VirtualPad &) = delete;

    bool isValid() const { return m_joystick != nullptr; }
    void setButton(int button, bool pressed);
    /// A raw joystick value; triggers read 0 at -32768 and 32767 at 32767.
    void setAxis(int axis, qint16 value);
    void setTrigger(int axis, bool pulled) { setAxis(axis, pulled ? 32767 : -32768); }

private:
    void attached(int deviceIndex);

    _SDL_Joystick *m_joystick = nullptr;
    int m_instanceId = -1;
};

} // namespace Zarvo::Test
