#pragma once

#if defined(_WIN32)
#define KESTRIN_APP_EXPORT __declspec(dllexport)
#else
#define KESTRIN_APP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// The host's single entry into the app: the command-line arguments as UTF-8 texts.
// Returns the process exit code when the window has closed.
KESTRIN_APP_EXPORT int kestrin_app_run(int argc, const char *const *utf8Argv);
}
