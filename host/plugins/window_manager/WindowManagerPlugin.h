#pragma once

#include "ChannelMessage.h"
#include "kestrin_engine.h"

#include <windows.h>

// Serves the window-manager channel on the top-level window that holds the engine's view.
class WindowManagerPlugin
{
public:
    explicit WindowManagerPlugin(kestrin_plugin_registrar *registrar);

private:
    static void OnMessage(const uint8_t *data, size_t size, kestrin_reply *reply, void *context);
    static int OnTopLevelMessage(uintptr_t window, unsigned message, uintptr_t wparam, intptr_t lparam,
                                 intptr_t *result, void *context);

    void Handle(const ChannelMessage &message, kestrin_reply *reply);
    HWND TopLevel() const;
    bool IsFullScreen(HWND window) const;
    void LeaveFullScreen(HWND window);
    void SetMinimumSize(HWND window, const ChannelMessage &message, kestrin_reply *reply);
    void SetSize(HWND window, const ChannelMessage &message, kestrin_reply *reply);

    kestrin_plugin_registrar *m_registrar;
    // Smallest outer size in physical pixels; zero until the app sets one.
    SIZE m_minimumSize{0, 0};
};
