/*
 * Ties the engine's lifetime to that of the window. The base class calls OnCreated once the window
 * exists; this creates the engine and its view, registers the plugins and embeds the view, with
 * the window still hidden. From then until OnDestroyed, HandleMessage offers messages to the
 * engine before the base class handles them.
 */
#include "HostWindow.h"

#include "NativePlugins.h"

HostWindow::HostWindow(const ProjectDescription &project)
    : m_project(project)
{
}

HostWindow::~HostWindow()
{
    // When the base destructor calls Destroy, OnDestroyed no longer resolves to this class.
    // reset() also clears the pointer before destroying the controller, so messages sent meanwhile
    // skip the engine.
    m_viewController.reset();
}

bool HostWindow::OnCreated()
{
    if (!Win32Window::OnCreated())
        return false;

    const RECT frame = GetClientArea();
    const kestrin_project project = m_project.ForEngine();
    kestrin_engine *engine = kestrin_engine_create(&project);
    if (!engine)
        return false;
    m_viewController.reset(
        kestrin_view_controller_create(frame.right - frame.left, frame.bottom - frame.top, engine));
    if (!m_viewController)
        return false;
    auto view = reinterpret_cast<HWND>(kestrin_view_controller_view_window(m_viewController.get()));
    if (!view)
        return false;

    kestrin_engine *running = kestrin_view_controller_engine(m_viewController.get());
    RegisterNativePlugins(running);
    SetContent(view);
    // Shown only once there is something to see: no empty frame flashes at start.
    kestrin_engine_after_next_frame(
        running, [](void *self) { static_cast<HostWindow *>(self)->Show(); }, this);
    // Requested after the callback is registered, so the forced frame can trigger Show.
    kestrin_view_controller_force_redraw(m_viewController.get());
    return true;
}

void HostWindow::OnDestroyed()
{
    m_viewController.reset();
    Win32Window::OnDestroyed();
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null while the window is being created and after its teardown, when messages also arrive.
    if (m_viewController) {
        intptr_t result = 0;
        if (kestrin_view_controller_offer_top_level_message(m_viewController.get(),
                                                            reinterpret_cast<uintptr_t>(window), message,
                                                            wparam, lparam, &result))
            return result;
    }
    if (message == WM_FONTCHANGE && m_viewController)
        kestrin_engine_reload_system_fonts(kestrin_view_controller_engine(m_viewController.get()));
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}
