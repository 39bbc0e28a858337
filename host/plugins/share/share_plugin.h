#pragma once

#include "kestrin_engine.h"
#include "plugin_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sharing text over the channel "kestrin/share": the text is placed on the clipboard, from
// where the user pastes it wherever it should go.
KESTRIN_PLUGIN_API void kestrin_share_plugin_register(kestrin_plugin_registrar *registrar);

#ifdef __cplusplus
}
#endif
