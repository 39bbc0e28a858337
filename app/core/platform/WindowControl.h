/*
 * Interface that keeps window handling behind virtual calls: the questions about the window's
 * state are const, while the commands return no result.
 */
#pragma once

#include <QSize>
#include <QString>

// What start-up asks of the desktop window: the operations a window-manager channel offers.
class WindowControl
{
public:
    virtual ~WindowControl() = default;
    virtual void initialize() = 0;
    virtual void waitUntilReadyToShow() = 0;
    virtual bool isFullScreen() const = 0;
    virtual void leaveFullScreen() = 0;
    virtual bool isMaximized() const = 0;
    virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    // Logical pixels, before display scaling: at a ratio of 1.5, a width of 800 covers 1200
    // physical pixels.
    virtual void setSize(QSize logicalSize) = 0;
    virtual void setMinimumSize(QSize logicalSize) = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
};
