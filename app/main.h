#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KESTRIN_APP_EXPORT __declspec(dllexport)
#else
#define KESTRIN_APP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// The host's single entry into the app: the command-line arguments as UTF-8 texts.
// Returns the process exit code when the window has closed.
KESTRIN_APP_EXPORT int kestrin_app_run(int argc, const char *const *utf8Argv);

// How an engine library runs the app inside a view it owns, under an event loop it does not
// run itself (the Windows program). The engine has created the QApplication.
typedef void (*kestrin_app_answer)(void *answerContext, const unsigned char *data, size_t size);
typedef struct kestrin_app_embedding
{
    size_t structSize;
    int argc; // the entry-point arguments as UTF-8 texts (start-up does not use them)
    const char *const *argv;
    uintptr_t view; // native window id of the engine's view widget, in this process
    void *engine;
    // Sends a message on a named channel to the native plugins. Returns nonzero when a plugin
    // answered; the answer has then been handed to `answer` before `send` returns.
    int (*send)(void *engine, const char *channel, const unsigned char *message, size_t size,
                kestrin_app_answer answer, void *answerContext);
} kestrin_app_embedding;

// Builds the app inside the view and starts it (start-up as kestrin_app_run does). Returns 0
// on success.
KESTRIN_APP_EXPORT int kestrin_app_embed(const kestrin_app_embedding *embedding);
// Takes the embedded app down; the view may go after this. Idempotent.
KESTRIN_APP_EXPORT void kestrin_app_unembed(void);
}
