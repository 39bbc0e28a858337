/*
 * Connects the engine to the host's plugins by passing a registrar, requested by name, straight to
 * the matching register function.
 */
#include "NativePlugins.h"

#include "app_links_plugin.h"
#include "screen_retriever_plugin.h"
#include "share_plugin.h"
#include "url_launcher_plugin.h"
#include "window_manager_plugin.h"

// Called before the view is placed in the host window, so registration cannot yet reach that
// window through the view.
void RegisterNativePlugins(kestrin_engine *engine)
{
    kestrin_app_links_plugin_register(kestrin_engine_plugin_registrar(engine, "app_links"));
    kestrin_screen_retriever_plugin_register(kestrin_engine_plugin_registrar(engine, "screen_retriever"));
    kestrin_share_plugin_register(kestrin_engine_plugin_registrar(engine, "share"));
    kestrin_url_launcher_plugin_register(kestrin_engine_plugin_registrar(engine, "url_launcher"));
    kestrin_window_manager_plugin_register(kestrin_engine_plugin_registrar(engine, "window_manager"));
}
