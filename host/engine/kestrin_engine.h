/*
 * The engine interface: what the kestrin host and its native plugins need from the engine
 * library that runs the app. Plain C, so the host, the plugins and the engine can be built
 * with different compilers and runtimes; no C++ type and no allocation crosses it (texts are
 * borrowed for the duration of a call, nothing returned needs freeing except through the
 * matching destroy call).
 *
 * Native window and monitor handles are passed as uintptr_t: an HWND / HMONITOR on Windows,
 * an X11 window id where the engine runs on X11.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#if defined(KESTRIN_ENGINE_BUILDING)
#define KESTRIN_ENGINE_API __declspec(dllexport)
#else
#define KESTRIN_ENGINE_API __declspec(dllimport)
#endif
#else
#define KESTRIN_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A running app library. Owned by the view controller once one was created from it. */
typedef struct kestrin_engine kestrin_engine;
/* The engine together with its view: the window the app draws into. */
typedef struct kestrin_view_controller kestrin_view_controller;
/* One plugin's handle on the engine: its message channels and the view it serves. */
typedef struct kestrin_plugin_registrar kestrin_plugin_registrar;
/* The answer slot of one channel message; see kestrin_reply_send. */
typedef struct kestrin_reply kestrin_reply;

/* What the engine runs. Paths are relative to the program's own folder unless absolute. */
typedef struct kestrin_project
{
    size_t struct_size; /* sizeof(kestrin_project), for later additions */
    const wchar_t *base_folder; /* "data" */
    const wchar_t *assets_folder; /* the app's assets, inside the base folder */
    const wchar_t *icu_data_file; /* "data\icudtl.dat" */
    const wchar_t *app_library; /* "data\app.so" */
    const char *entry_point; /* NULL: the app library's default entry point */
    size_t argument_count; /* entry-point arguments, without the program path */
    const char *const *arguments; /* UTF-8 texts */
} kestrin_project;

/* ---- What the host uses ---------------------------------------------------------------- */

/* The DPI of a monitor; 96 is 100 %. */
KESTRIN_ENGINE_API unsigned kestrin_monitor_dpi(uintptr_t monitor);

/* The process's standard streams were redirected to a newly attached console: make the
 * engine's own diagnostics follow them. */
KESTRIN_ENGINE_API void kestrin_resync_output(void);

/* Loads and prepares the app library the project names. NULL on failure (a diagnostic goes
 * to standard error). The project is copied; it need not outlive the call. */
KESTRIN_ENGINE_API kestrin_engine *kestrin_engine_create(const kestrin_project *project);

/* Why the last kestrin_engine_create or kestrin_view_controller_create failed, as UTF-8 text,
 * for a host that has no console to show the diagnostic on; "" when nothing failed. Borrowed
 * until the next call into the engine. */
KESTRIN_ENGINE_API const char *kestrin_engine_last_error(void);

/* Takes the engine over (also on failure, when it is shut down and freed) and starts it with a
 * view of width x height physical pixels. NULL when the view cannot be made. */
KESTRIN_ENGINE_API kestrin_view_controller *kestrin_view_controller_create(int width, int height,
                                                                           kestrin_engine *engine);
/* The engine the view controller runs, and the native window of its view (0 when it has none).
 * The host makes that window a child of its own top-level window. */
KESTRIN_ENGINE_API kestrin_engine *kestrin_view_controller_engine(kestrin_view_controller *controller);
KESTRIN_ENGINE_API uintptr_t kestrin_view_controller_view_window(kestrin_view_controller *controller);

/* The registrar for the plugin registered under plugin_name. It lives as long as the engine. */
KESTRIN_ENGINE_API kestrin_plugin_registrar *kestrin_engine_plugin_registrar(kestrin_engine *engine,
                                                                             const char *plugin_name);

/* Runs callback(context) once, after the next frame has been drawn. */
typedef void (*kestrin_frame_callback)(void *context);
KESTRIN_ENGINE_API void kestrin_engine_after_next_frame(kestrin_engine *engine,
                                                        kestrin_frame_callback callback, void *context);

/* Produces a new frame even when nothing else asks for one. */
KESTRIN_ENGINE_API void kestrin_view_controller_force_redraw(kestrin_view_controller *controller);

/* Offers a message of the host's top-level window to the engine (and through it to the
 * plugins). Returns nonzero when it was handled; *result then holds the answer. */
KESTRIN_ENGINE_API int kestrin_view_controller_offer_top_level_message(kestrin_view_controller *controller,
                                                                       uintptr_t window, unsigned message,
                                                                       uintptr_t wparam, intptr_t lparam,
                                                                       intptr_t *result);

/* Fonts were installed or removed while the engine runs: pick up the system's current set. */
KESTRIN_ENGINE_API void kestrin_engine_reload_system_fonts(kestrin_engine *engine);

/* Shuts the view, the engine and the app down and frees them. NULL is ignored. */
KESTRIN_ENGINE_API void kestrin_view_controller_destroy(kestrin_view_controller *controller);

/* ---- What the plugins use -------------------------------------------------------------- */

/* A message from the app on a named channel. The handler answers through reply exactly once
 * before it returns; a message left unanswered reaches the app as "no answer". */
typedef void (*kestrin_channel_handler)(const uint8_t *message, size_t size, kestrin_reply *reply,
                                        void *context);
KESTRIN_ENGINE_API void kestrin_registrar_set_channel_handler(kestrin_plugin_registrar *registrar,
                                                              const char *channel,
                                                              kestrin_channel_handler handler, void *context);
KESTRIN_ENGINE_API void kestrin_reply_send(kestrin_reply *reply, const uint8_t *data, size_t size);

/* The native window of the engine's view (0 before the view exists). Its top-level ancestor
 * is the program's window. */
KESTRIN_ENGINE_API uintptr_t kestrin_registrar_view_window(kestrin_plugin_registrar *registrar);

/* Sees every top-level message the host offers before the engine does; returns nonzero when
 * it handled the message (and sets *result). */
typedef int (*kestrin_top_level_delegate)(uintptr_t window, unsigned message, uintptr_t wparam,
                                          intptr_t lparam, intptr_t *result, void *context);
KESTRIN_ENGINE_API void kestrin_registrar_add_top_level_delegate(kestrin_plugin_registrar *registrar,
                                                                 kestrin_top_level_delegate delegate,
                                                                 void *context);

/* The arguments the program was started with (UTF-8, without the program path). */
KESTRIN_ENGINE_API size_t kestrin_registrar_argument_count(kestrin_plugin_registrar *registrar);
KESTRIN_ENGINE_API const char *kestrin_registrar_argument(kestrin_plugin_registrar *registrar, size_t index);

#ifdef __cplusplus
}
#endif
