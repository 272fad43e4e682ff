#pragma once

#include <QPointer>

namespace Zarvo {

/// A native child window of the item's top-level window. Its parent window owns it and deletes it
/// with itself; this handle deletes it earlier, and only while it still exists.
template <typename Window>
class ChildWindow
{
public:
    ChildWindow() = default;
    ChildWindow(const ChildWindow &) = delete;
    ChildWindow &operator=(const ChildWindow &) = delete;
    ~ChildWindow() { reset(); }

    Window *get() const { return m_window.data(); }
    Window *operator->() const { return m_window.data(); }
    explicit operator bool() const { return !m_window.isNull(); }

    /// Deletes the window held, when it still exists, and holds `window` instead.
    void reset(Window *window = nullptr)
    {
        Window *old = m_window.data();
        m_window = window;
        delete old;
    }

private:
    QPointer<Window> m_window;
};

} // namespace Zarvo
