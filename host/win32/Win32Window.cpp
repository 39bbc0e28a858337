#include "Win32Window.h"

#include "SystemTheme.h"
#include "kestrin_engine.h"
#include "resource.h"

int Win32Window::s_liveWindows = 0;
bool Win32Window::s_classRegistered = false;
HINSTANCE Win32Window::s_classInstance = nullptr;

namespace {

// Lets the caption and frame follow the monitor's DPI. Looked up at run time: systems before
// Windows 10 version 1607 lack it, and then the frame simply does not scale.
void EnableFrameDpiScaling(HWND window)
{
    HMODULE user32 = LoadLibraryA("User32.dll");
    if (!user32)
        return;
    using EnableNonClientDpiScalingFunction = BOOL(WINAPI *)(HWND);
    auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
        reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable)
        enable(window);
    FreeLibrary(user32);
}

// Logical units to pixels, cut towards zero as window coordinates are whole pixels.
int Scale(unsigned source, double factor)
{
    return static_cast<int>(source * factor);
}

} // namespace

Win32Window::Win32Window()
{
    ++s_liveWindows;
}

Win32Window::~Win32Window()
{
    --s_liveWindows;
    Destroy();
}

const wchar_t *Win32Window::ClassName()
{
    return L"KestrinWindow";
}

void Win32Window::RegisterWindowClass()
{
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = ClassName();
    s_classRegistered = RegisterClassW(&windowClass) != 0;
    s_classInstance = windowClass.hInstance;
}

void Win32Window::UnregisterWindowClass()
{
    // Refused while a window of the class still exists (a Destroy reached from WM_DESTROY):
    // the outer Destroy unregisters it once the window is gone.
    if (UnregisterClassW(ClassName(), s_classInstance))
        s_classRegistered = false;
}

bool Win32Window::Create(const std::wstring &title, const Point &origin, const Size &size)
{
    Destroy();
    if (!s_classRegistered)
        RegisterWindowClass();

    const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
    HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
    const double factor = kestrin_monitor_dpi(reinterpret_cast<uintptr_t>(monitor)) / 96.0;

    HWND window
        = CreateWindowExW(0, ClassName(), title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, factor),
                          Scale(origin.y, factor), Scale(size.width, factor), Scale(size.height, factor),
                          nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    ApplySystemTheme(window);
    return OnCreated();
}

void Win32Window::Show()
{
    ShowWindow(m_window, SW_SHOWNORMAL);
}

void Win32Window::Destroy()
{
    OnDestroyed();
    if (m_window) {
        HWND window = m_window;
        m_window = nullptr;
        DestroyWindow(window);
    }
    if (s_liveWindows == 0 && s_classRegistered)
        UnregisterWindowClass();
}

void Win32Window::SetContent(HWND content)
{
    m_content = content;
    // A window that becomes a child must carry the child style, or it keeps behaving as a
    // top-level window (activation, coordinates) inside its new parent.
    const LONG_PTR style = GetWindowLongPtrW(content, GWL_STYLE);
    SetWindowLongPtrW(content, GWL_STYLE, (style & ~static_cast<LONG_PTR>(WS_POPUP)) | WS_CHILD);
    SetParent(content, m_window);
    const RECT frame = GetClientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(content);
}

void Win32Window::SetQuitWhenClosed(bool quitWhenClosed)
{
    m_quitWhenClosed = quitWhenClosed;
}

RECT Win32Window::GetClientArea() const
{
    RECT frame{};
    GetClientRect(m_window, &frame);
    return frame;
}

bool Win32Window::OnCreated()
{
    return true;
}

void Win32Window::OnDestroyed() { }

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        EnableFrameDpiScaling(window);
        self->m_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->HandleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        m_window = nullptr;
        Destroy();
        if (m_quitWhenClosed)
            PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        if (m_content) {
            const RECT frame = GetClientArea();
            MoveWindow(m_content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                       TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (m_content)
            SetFocus(m_content);
        return 0;
    case WM_DPICHANGED: {
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        SetWindowPos(m_window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplySystemTheme(m_window);
        return 0;
    default:
        // The messages after WM_DESTROY (WM_NCDESTROY) arrive when the handle is already
        // cleared; they still belong to the window being torn down.
        return DefWindowProcW(m_window ? m_window : window, message, wparam, lparam);
    }
}
