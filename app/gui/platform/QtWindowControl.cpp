/*
 * Carries out window commands on one QWidget that it watches but does not own. Each operation
 * reaches the widget through window(), so after the widget is gone they all throw a StateError
 * instead of touching freed memory.
 */
#include "gui/platform/QtWindowControl.h"

#include "core/support/StateError.h"

#include <QWidget>

QtWindowControl::QtWindowControl(QWidget *window)
    : m_window(window)
{
}

QWidget &QtWindowControl::window() const
{
    if (!m_window)
        throw StateError(QStringLiteral("No window"));
    return *m_window;
}

void QtWindowControl::initialize()
{
    // Called only for its check: a missing window is reported here by the exception.
    window();
}

void QtWindowControl::waitUntilReadyToShow()
{
    // A Qt top-level widget can be shown as soon as it exists.
    window();
}

bool QtWindowControl::isFullScreen() const
{
    return window().isFullScreen();
}

void QtWindowControl::leaveFullScreen()
{
    // Clears this one flag and keeps the rest, so a window that was also maximized stays
    // maximized.
    window().setWindowState(window().windowState() & ~Qt::WindowFullScreen);
}

bool QtWindowControl::isMaximized() const
{
    return window().isMaximized();
}

void QtWindowControl::unmaximize()
{
    window().setWindowState(window().windowState() & ~Qt::WindowMaximized);
}

bool QtWindowControl::isMinimized() const
{
    return window().isMinimized();
}

void QtWindowControl::restore()
{
    window().setWindowState(window().windowState() & ~Qt::WindowMinimized);
}

// Qt widget geometry is in logical pixels already; the device pixel ratio is applied by Qt.
void QtWindowControl::setSize(QSize logicalSize)
{
    window().resize(logicalSize);
}

void QtWindowControl::setMinimumSize(QSize logicalSize)
{
    window().setMinimumSize(logicalSize);
}

void QtWindowControl::setTitle(const QString &title)
{
    window().setWindowTitle(title);
}

void QtWindowControl::show()
{
    QWidget &top = window();
    // A minimized window would stay in the taskbar after show(), so the flag is cleared first.
    if (top.isMinimized())
        top.setWindowState(top.windowState() & ~Qt::WindowMinimized);
    top.show();
    top.raise();
}

void QtWindowControl::focus()
{
    window().activateWindow();
}
