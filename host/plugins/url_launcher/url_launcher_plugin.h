#pragma once

#include "kestrin_engine.h"
#include "plugin_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opening web pages and mail links in the user's default programs over the channel
// "kestrin/url_launcher". Only http, https and mailto addresses are opened.
KESTRIN_PLUGIN_API void kestrin_url_launcher_plugin_register(kestrin_plugin_registrar *registrar);

#ifdef __cplusplus
}
#endif
