#include "NativeView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>

namespace {

// A plain X11 window holding the Qt view, first as a mapped child of an unmapped window of
// ours, as on Windows: nothing of the view is on screen until the host maps its own window.
class ContainedView : public NativeView
{
public:
    ContainedView(QWidget &view, Display *display, Window parking, Window container, QWindow *foreign)
        : m_view(view)
        , m_display(display)
        , m_parking(parking)
        , m_container(container)
        , m_foreign(foreign)
    {
    }
    ~ContainedView() override
    {
        if (QWindow *window = m_view.windowHandle())
            window->setParent(nullptr);
        delete m_foreign;
        XDestroyWindow(m_display, m_container);
        XDestroyWindow(m_display, m_parking);
        XFlush(m_display);
    }
    uintptr_t handle() const override { return static_cast<uintptr_t>(m_container); }
    // Fontconfig's set is read when the application starts; the Linux program has its own host
    // and no font-change message to forward.
    void reloadSystemFonts() override { }

private:
    QWidget &m_view;
    Display *m_display;
    Window m_parking;
    Window m_container;
    QWindow *m_foreign;
};

} // namespace

std::unique_ptr<NativeView> NativeView::create(QWidget &view, QSize physicalSize)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display *display = x11 ? x11->display() : nullptr;
    if (!display || physicalSize.isEmpty())
        return nullptr;
    const auto width = static_cast<unsigned>(physicalSize.width());
    const auto height = static_cast<unsigned>(physicalSize.height());
    const Window parking
        = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    const Window container = XCreateSimpleWindow(display, parking, 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, container);
    XFlush(display);
    QWindow *foreign = QWindow::fromWinId(static_cast<WId>(container));
    view.winId();
    view.windowHandle()->setParent(foreign);
    const qreal ratio = view.devicePixelRatioF();
    view.setGeometry(0, 0, qRound(physicalSize.width() / ratio), qRound(physicalSize.height() / ratio));
    view.show();
    return std::make_unique<ContainedView>(view, display, parking, container, foreign);
}

unsigned NativeView::monitorDpi(uintptr_t)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<unsigned>(qRound(96 * screen->devicePixelRatio())) : 96;
}
