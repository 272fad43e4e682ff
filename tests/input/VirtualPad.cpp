/*
 * Attaches a virtual joystick to SDL, keeps it open while the object lives and passes button and
 * axis values to it. Both constructors end in attached(), which opens the device and rests its
 * triggers; a test then calls settles() until its manager has seen the change.
 */
#include "input/VirtualPad.h"

#include "input/InputManager.h"

#include <QDebug>
#include <QTest>

#include <SDL.h>

namespace Zarvo::Test {

bool settles(InputManager &manager, const std::function<bool()> &condition)
{
    for (int i = 0; i < 500; ++i) {
        manager.poll();
        // Checked right after a poll, so a state already delivered costs no wait.
        if (condition())
            return true;
        QTest::qWait(1);
    }
    return false;
}

VirtualPad::VirtualPad()
{
    SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    attached(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0));
}

VirtualPad::VirtualPad(quint16 vendor, quint16 product, const char *name)
{
    SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 21;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    attached(SDL_JoystickAttachVirtualEx(&desc));
}

void VirtualPad::attached(int deviceIndex)
{
    if (deviceIndex < 0) {
        qWarning() << "VirtualPad: cannot attach:" << SDL_GetError();
        return;
    }
    m_joystick = SDL_JoystickOpen(deviceIndex);
    if (!m_joystick) {
        qWarning() << "VirtualPad: cannot open:" << SDL_GetError();
        return;
    }
    m_instanceId = SDL_JoystickInstanceID(m_joystick);
    // An axis at 0 is the middle of a trigger's range and would read as half pulled, so both go to
    // -32768.
    setTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, false);
    setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, false);
}

VirtualPad::~VirtualPad()
{
    if (m_joystick) {
        SDL_JoystickClose(m_joystick);
        // Device indexes shift as joysticks come and go, so the one to detach is found by its
        // instance id.
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == m_instanceId) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
    }
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

void VirtualPad::setButton(int button, bool pressed)
{
    SDL_JoystickSetVirtualButton(m_joystick, button, pressed ? 1 : 0);
}

void VirtualPad::setAxis(int axis, qint16 value)
{
    SDL_JoystickSetVirtualAxis(m_joystick, axis, value);
}

} // namespace Zarvo::Test
