#include "gui/startup/WindowMemory.h"

#include "core/config/ConsoleSettings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace {

// A piece of the window this large on one screen can be taken hold of and moved back.
constexpr QSize graspable{100, 50};

} // namespace

WindowMemory::WindowMemory(QWidget *window, ConsoleSettings &settings)
    : QObject(window)
    , m_window(window)
    , m_settings(settings)
{
    window->installEventFilter(this);
}

bool WindowMemory::isVisibleOn(const QRect &geometry, const QList<QRect> &availableScreens)
{
    const QSize needed = graspable.boundedTo(geometry.size());
    return std::any_of(availableScreens.cbegin(), availableScreens.cend(), [&](const QRect &screen) {
        const QRect shown = screen.intersected(geometry);
        return shown.width() >= needed.width() && shown.height() >= needed.height();
    });
}

void WindowMemory::restore()
{
    const std::optional<ConsoleSettings::WindowPlacement> placement = m_settings.windowPlacement();
    if (!placement)
        return;
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    // A screen that was unplugged since, or another arrangement: the system places the window.
    if (!isVisibleOn(placement->normalGeometry, screens))
        return;
    m_window->setGeometry(placement->normalGeometry);
    if (placement->maximized)
        m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

bool WindowMemory::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close)
        remember();
    return QObject::eventFilter(watched, event);
}

void WindowMemory::remember()
{
    // A full-screen or maximised window keeps its normal place for when it comes back to it.
    const bool maximized = m_window->isMaximized() && !m_window->isFullScreen();
    m_settings.rememberWindowPlacement({m_window->normalGeometry(), maximized});
}
