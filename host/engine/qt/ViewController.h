#pragma once

#include "Engine.h"
#include "NativeView.h"

#include <QObject>
#include <QWidget>

#include <memory>

// Owns the engine and its view. The app is started on the first turn of the event loop after
// creation, so that the host has registered the plugins the app's start-up talks to; a
// requested redraw follows it, so the first frame already shows the app.
class ViewController : public QObject
{
public:
    // Null when the view cannot be made (the engine is shut down with it).
    static std::unique_ptr<ViewController> create(std::unique_ptr<Engine> engine, QSize physicalSize);
    ~ViewController() override;

    Engine &engine() const { return *m_engine; }
    uintptr_t viewWindow() const { return m_native->handle(); }
    QWidget &view() const { return *m_view; }

    // Draws a frame now, whether the view is on screen or not, and tells the engine.
    void forceRedraw();
    void reloadSystemFonts();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ViewController(std::unique_ptr<Engine> engine, std::unique_ptr<QWidget> view);
    void startApp();

    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<QWidget> m_view;
    std::unique_ptr<NativeView> m_native;
    bool m_frameNoticePending = false;
};
