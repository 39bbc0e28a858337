#pragma once

#include "ProjectDescription.h"
#include "Win32Window.h"
#include "kestrin_engine.h"

#include <memory>

// The program's window: hosts the engine's view, registers the native plugins with the engine
// and shows itself once the engine has drawn its first frame.
class HostWindow : public Win32Window
{
public:
    explicit HostWindow(const ProjectDescription &project);
    ~HostWindow() override;

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnCreated() override;
    void OnDestroyed() override;

private:
    struct ViewControllerDeleter
    {
        void operator()(kestrin_view_controller *controller) const
        {
            kestrin_view_controller_destroy(controller);
        }
    };

    ProjectDescription m_project;
    // Owns the engine; released before the window goes away.
    std::unique_ptr<kestrin_view_controller, ViewControllerDeleter> m_viewController;
};
