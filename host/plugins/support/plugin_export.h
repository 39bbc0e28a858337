#pragma once

// Each plugin library defines KESTRIN_PLUGIN_BUILDING for its own sources, so its registration
// function is exported there and imported everywhere else.
#if defined(_WIN32)
#if defined(KESTRIN_PLUGIN_BUILDING)
#define KESTRIN_PLUGIN_API __declspec(dllexport)
#else
#define KESTRIN_PLUGIN_API __declspec(dllimport)
#endif
#else
#define KESTRIN_PLUGIN_API __attribute__((visibility("default")))
#endif
