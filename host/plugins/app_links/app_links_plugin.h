#pragma once

#include "kestrin_engine.h"
#include "plugin_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Links the program was started with, over the channel "kestrin/app_links": the first
// command-line argument that is an absolute URL (a link the system hands to the program when
// one of its addresses is opened).
KESTRIN_PLUGIN_API void kestrin_app_links_plugin_register(kestrin_plugin_registrar *registrar);

#ifdef __cplusplus
}
#endif
