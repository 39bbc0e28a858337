/*
 * Answers the app's requests about the top-level window and holds that window to a minimum size.
 * The constructor registers two callbacks with this object as their context: OnMessage parses a
 * request and passes it to Handle, which replies with a result or an error, while
 * OnTopLevelMessage watches the window's own messages. They meet in m_minimumSize, which
 * SetMinimumSize stores and OnTopLevelMessage reports when Windows asks for the size limits.
 */
#include "WindowManagerPlugin.h"

#include "window_manager_plugin.h"

#include <algorithm>
#include <cmath>

namespace {

// Sizes the app sends are logical pixels; anything beyond this is not a window size.
constexpr long long LargestLogicalSize = 32767;

std::string Flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

WindowManagerPlugin::WindowManagerPlugin(kestrin_plugin_registrar *registrar)
    : m_registrar(registrar)
{
    kestrin_registrar_set_channel_handler(registrar, "kestrin/window_manager", OnMessage, this);
    kestrin_registrar_add_top_level_delegate(registrar, OnTopLevelMessage, this);
}

void WindowManagerPlugin::OnMessage(const uint8_t *data, size_t size, kestrin_reply *reply, void *context)
{
    static_cast<WindowManagerPlugin *>(context)->Handle(ChannelMessage::Parse(data, size), reply);
}

int WindowManagerPlugin::OnTopLevelMessage(uintptr_t, unsigned message, uintptr_t, intptr_t lparam,
                                           intptr_t *result, void *context)
{
    auto *self = static_cast<WindowManagerPlugin *>(context);
    // With both sides at 0 the message is left alone, so the default limits of Windows stay in
    // force.
    if (message != WM_GETMINMAXINFO || (self->m_minimumSize.cx == 0 && self->m_minimumSize.cy == 0))
        return 0;
    auto *limits = reinterpret_cast<MINMAXINFO *>(lparam);
    limits->ptMinTrackSize.x = self->m_minimumSize.cx;
    limits->ptMinTrackSize.y = self->m_minimumSize.cy;
    *result = 0;
    return 1;
}

// Looked up on every request: the host registers the plugins before it places the view in its
// window, so the root found at construction would be the wrong one.
HWND WindowManagerPlugin::TopLevel() const
{
    auto view = reinterpret_cast<HWND>(kestrin_registrar_view_window(m_registrar));
    return view ? GetAncestor(view, GA_ROOT) : nullptr;
}

// Full screen: no caption and the window covers its whole monitor.
bool WindowManagerPlugin::IsFullScreen(HWND window) const
{
    // WS_CAPTION consists of two style bits, and a window with either of them counts as not full
    // screen.
    if (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION)
        return false;
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless cbSize is filled in first.
    monitor.cbSize = sizeof(monitor);
    RECT frame{};
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)
        || !GetWindowRect(window, &frame))
        return false;
    // Compared with the whole monitor, not its work area: on a 1920 by 1080 screen, a borderless
    // window of 1920 by 1040 that spares the taskbar is not full screen.
    return EqualRect(&frame, &monitor.rcMonitor) != FALSE;
}

// No earlier position is remembered, so the window gets its normal frame back and fills the
// monitor's work area.
void WindowManagerPlugin::LeaveFullScreen(HWND window)
{
    if (!IsFullScreen(window))
        return;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) | WS_OVERLAPPEDWINDOW);
    const RECT &work = monitor.rcWork;
    // SWP_FRAMECHANGED makes Windows recalculate the frame; a changed style does not fully take
    // effect without it.
    SetWindowPos(window, nullptr, work.left, work.top, work.right - work.left, work.bottom - work.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void WindowManagerPlugin::SetSize(HWND window, const ChannelMessage &message, kestrin_reply *reply)
{
    const auto width = message.Integer(0, 1, LargestLogicalSize);
    const auto height = message.Integer(1, 1, LargestLogicalSize);
    if (!width || !height)
        return ReplyError(reply, "setSize needs a width and a height");
    // The result is the outer size, frame included. At 144 DPI the factor is 1.5, so 1280 by 720
    // becomes 1920 by 1080; fractions are cut off.
    const double factor = GetDpiForWindow(window) / 96.0;
    SetWindowPos(window, nullptr, 0, 0, static_cast<int>(*width * factor), static_cast<int>(*height * factor),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ReplyOk(reply);
}

void WindowManagerPlugin::SetMinimumSize(HWND window, const ChannelMessage &message, kestrin_reply *reply)
{
    // Zero is accepted here, unlike in setSize: 0 by 0 removes the limit again.
    const auto width = message.Integer(0, 0, LargestLogicalSize);
    const auto height = message.Integer(1, 0, LargestLogicalSize);
    const auto ratio = message.Positive(2);
    // The cap of 16 also keeps the products small: 32767 * 16 is 524272, well within a LONG.
    if (!width || !height || !ratio || *ratio > 16)
        return ReplyError(reply, "setMinimumSize needs a width, a height and a pixel ratio");
    // The scale is the ratio the app sent, not the window's DPI, and the result is rounded: 801 at
    // 1.5 gives 1201.5, stored as 1202.
    m_minimumSize.cx = static_cast<LONG>(std::lround(*width * *ratio));
    m_minimumSize.cy = static_cast<LONG>(std::lround(*height * *ratio));
    // A window already smaller than the new limit grows to it.
    RECT frame{};
    GetWindowRect(window, &frame);
    const LONG currentWidth = frame.right - frame.left;
    const LONG currentHeight = frame.bottom - frame.top;
    // Only the side that is too small changes: a 1000 by 500 window with a minimum of 800 by 600
    // becomes 1000 by 600.
    if (currentWidth < m_minimumSize.cx || currentHeight < m_minimumSize.cy)
        SetWindowPos(window, nullptr, 0, 0, std::max(currentWidth, m_minimumSize.cx),
                     std::max(currentHeight, m_minimumSize.cy), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ReplyOk(reply);
}

void WindowManagerPlugin::Handle(const ChannelMessage &message, kestrin_reply *reply)
{
    HWND window = TopLevel();
    // Tested before the method name, so even ensureInitialized fails while there is no window.
    if (!window)
        return ReplyError(reply, "no window");
    const std::string &method = message.method;
    if (method == "ensureInitialized" || method == "waitUntilReadyToShow") {
        // The host creates the window before any app code runs: it is ready as soon as asked.
        ReplyOk(reply);
    } else if (method == "isFullScreen") {
        ReplyOk(reply, {Flag(IsFullScreen(window))});
    } else if (method == "leaveFullScreen") {
        LeaveFullScreen(window);
        ReplyOk(reply);
    } else if (method == "isMaximized") {
        ReplyOk(reply, {Flag(IsZoomed(window) != FALSE)});
    } else if (method == "unmaximize") {
        if (IsZoomed(window))
            ShowWindow(window, SW_RESTORE);
        ReplyOk(reply);
    } else if (method == "isMinimized") {
        ReplyOk(reply, {Flag(IsIconic(window) != FALSE)});
    } else if (method == "restore") {
        // SW_RESTORE would also shrink a maximised window to its normal size, so it is sent only
        // to a minimised one.
        if (IsIconic(window))
            ShowWindow(window, SW_RESTORE);
        ReplyOk(reply);
    } else if (method == "setSize") {
        SetSize(window, message, reply);
    } else if (method == "setMinimumSize") {
        SetMinimumSize(window, message, reply);
    } else if (method == "setTitle") {
        SetWindowTextW(window, Utf8ToWide(message.Rest(0)).c_str());
        ReplyOk(reply);
    } else if (method == "show") {
        // SW_SHOW leaves a minimised window minimised, hence the separate case.
        ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(window);
        ReplyOk(reply);
    } else if (method == "focus") {
        SetForegroundWindow(window);
        // Keyboard input goes to the window with the focus, which has to be the engine's view and
        // not the frame around it.
        SetFocus(reinterpret_cast<HWND>(kestrin_registrar_view_window(m_registrar)));
        ReplyOk(reply);
    } else {
        ReplyError(reply, "unknown method " + method);
    }
}

void kestrin_window_manager_plugin_register(kestrin_plugin_registrar *registrar)
{
    // The engine keeps pointers to the plugin until the process ends.
    new WindowManagerPlugin(registrar);
}
