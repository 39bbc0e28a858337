/*
 * Declares the window commands as overrides that share one guarded pointer to the widget.
 */
#pragma once

#include "core/platform/WindowControl.h"

#include <QPointer>

class QWidget;

// Window control over the program's top-level window.
class QtWindowControl : public WindowControl
{
public:
    // Does not take ownership of the window.
    explicit QtWindowControl(QWidget *window);

    void initialize() override;
    void waitUntilReadyToShow() override;
    bool isFullScreen() const override;
    void leaveFullScreen() override;
    bool isMaximized() const override;
    void unmaximize() override;
    bool isMinimized() const override;
    void restore() override;
    void setSize(QSize logicalSize) override;
    void setMinimumSize(QSize logicalSize) override;
    void setTitle(const QString &title) override;
    void show() override;
    void focus() override;

private:
    // Throws a StateError when the window is null or already destroyed, so the reference is valid
    // on return.
    QWidget &window() const;
    QPointer<QWidget> m_window;
};
