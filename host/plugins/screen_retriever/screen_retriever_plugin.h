#pragma once

#include "kestrin_engine.h"
#include "plugin_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The displays over the channel "kestrin/screen_retriever": each monitor's bounds, work area
// and scale factor, which one is primary, and where the mouse pointer is.
KESTRIN_PLUGIN_API void kestrin_screen_retriever_plugin_register(kestrin_plugin_registrar *registrar);

#ifdef __cplusplus
}
#endif
