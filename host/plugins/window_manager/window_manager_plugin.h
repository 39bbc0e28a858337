#pragma once

#include "kestrin_engine.h"
#include "plugin_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Window control for the app over the channel "kestrin/window_manager": readiness, full screen,
// maximised and minimised state, size and minimum size, title, showing and focus of the
// program's top-level window.
KESTRIN_PLUGIN_API void kestrin_window_manager_plugin_register(kestrin_plugin_registrar *registrar);

#ifdef __cplusplus
}
#endif
