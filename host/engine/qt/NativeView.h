#pragma once

#include <QSize>

#include <cstdint>
#include <memory>

class QWidget;

// The platform's side of the engine's view: the native window the host makes a child of its
// own window, with the Qt view inside it as the child of a foreign window. It starts as a
// visible child of a hidden window of the engine's, so nothing shows before the host shows
// its window. Windows: a Win32 child window that keeps the view filling it. X11 (for tests of
// the engine on Linux): a plain X window; it does not follow later size changes.
class NativeView
{
public:
    // Null when the native window cannot be made.
    static std::unique_ptr<NativeView> create(QWidget &view, QSize physicalSize);
    virtual ~NativeView() = default;

    virtual uintptr_t handle() const = 0;
    // Fonts were installed or removed: lets the toolkit pick up the system's current set.
    virtual void reloadSystemFonts() = 0;

    // The DPI of a monitor (96 is 100 %).
    static unsigned monitorDpi(uintptr_t monitor);
};
