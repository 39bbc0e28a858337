/*
 * Nests a Qt widget in a native child window that the host can take over. create() builds a hidden
 * parking window, a container inside it and a foreign QWindow around the container, then moves the
 * widget's window under that. From then on the container's window procedure sizes and focuses the
 * widget through the handle kept in the container's user data.
 */
#include "NativeView.h"

#include <QWidget>
#include <QWindow>

#include <windows.h>

#include <shellscalingapi.h>

namespace {

const wchar_t *const ContainerClass = L"KestrinEngineView";
const wchar_t *const ParkingClass = L"KestrinEngineParking";

// The container keeps the Qt view filling it and passes the keyboard focus on to it.
LRESULT CALLBACK ContainerProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null until create() stores the view's handle; messages sent during CreateWindowExW arrive
    // before that, so each use is checked.
    auto view = reinterpret_cast<HWND>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_SIZE:
        if (view)
            MoveWindow(view, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
        return 0;
    case WM_SETFOCUS:
        if (view)
            SetFocus(view);
        return 0;
    // Reports the background as erased: the view covers the container, and filling it first would
    // only flicker.
    case WM_ERASEBKGND:
        return 1;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

void RegisterClasses()
{
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSW container{};
    container.lpfnWndProc = ContainerProcedure;
    container.hInstance = GetModuleHandleW(nullptr);
    container.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    container.lpszClassName = ContainerClass;
    RegisterClassW(&container);
    WNDCLASSW parking{};
    parking.lpfnWndProc = DefWindowProcW;
    parking.hInstance = GetModuleHandleW(nullptr);
    parking.lpszClassName = ParkingClass;
    RegisterClassW(&parking);
    registered = true;
}

class ContainedView : public NativeView
{
public:
    ContainedView(QWidget &view, HWND parking, HWND container, QWindow *foreign)
        : m_view(view)
        , m_parking(parking)
        , m_container(container)
        , m_foreign(foreign)
    {
    }
    ~ContainedView() override
    {
        // The view's window has to leave first: deleting a QWindow deletes its children, and
        // DestroyWindow destroys child windows, but the widget is only referenced here, not owned.
        if (QWindow *window = m_view.windowHandle())
            window->setParent(nullptr);
        delete m_foreign;
        // Destroyed on its own because the host may have moved it out of the parking window, whose
        // destruction would then not reach it.
        DestroyWindow(m_container);
        DestroyWindow(m_parking);
    }
    uintptr_t handle() const override { return reinterpret_cast<uintptr_t>(m_container); }
    // WM_FONTCHANGE reaches only top-level windows; the Qt view is a child, so it is handed on
    // for Qt's platform plugin to refresh its font database.
    void reloadSystemFonts() override
    {
        SendMessageW(reinterpret_cast<HWND>(m_view.winId()), WM_FONTCHANGE, 0, 0);
    }

private:
    QWidget &m_view;
    HWND m_parking;
    HWND m_container;
    QWindow *m_foreign;
};

} // namespace

std::unique_ptr<NativeView> NativeView::create(QWidget &view, QSize physicalSize)
{
    RegisterClasses();
    // The container starts as a visible child of a hidden window of ours; the host then makes
    // it a child of its own window.
    HWND parking
        = CreateWindowExW(0, ParkingClass, L"", WS_OVERLAPPED, 0, 0, physicalSize.width(),
                          physicalSize.height(), nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    HWND container = CreateWindowExW(0, ContainerClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                     physicalSize.width(), physicalSize.height(), parking, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    // A child window cannot be made without a parent, so no container can be left over when
    // parking is null.
    if (!parking || !container) {
        if (parking)
            DestroyWindow(parking);
        return nullptr;
    }
    QWindow *foreign = QWindow::fromWinId(reinterpret_cast<WId>(container));
    // winId() forces the native window into being; windowHandle() on the next line relies on it.
    const auto qtWindow = reinterpret_cast<HWND>(view.winId());
    view.windowHandle()->setParent(foreign);
    SetWindowLongPtrW(container, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(qtWindow));
    // The container's first WM_SIZE came before the handle was stored, so the view gets its
    // starting size here, in physical pixels.
    MoveWindow(qtWindow, 0, 0, physicalSize.width(), physicalSize.height(), TRUE);
    view.show();
    return std::make_unique<ContainedView>(view, parking, container, foreign);
}

unsigned NativeView::monitorDpi(uintptr_t monitor)
{
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (FAILED(GetDpiForMonitor(reinterpret_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return 96;
    return dpiX;
}
