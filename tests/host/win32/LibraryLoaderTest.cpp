// How the engine loads the app library, under Wine: data\app.so needs data\dependency.dll,
// which is neither beside the program nor on PATH.
//
//   LibraryLoaderTest <data folder>
#include "LibraryLoader_win32.h"

#include <cstdio>
#include <string>

namespace {

int g_failures = 0;

void Check(bool condition, const char *what)
{
    std::printf("%s %s\n", condition ? "PASS" : "FAIL", what);
    if (!condition)
        ++g_failures;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: LibraryLoaderTest <data folder>\n");
        return 2;
    }
    std::wstring folder = argv[1];
    if (!folder.empty() && folder[0] == L'/')
        folder = L"Z:" + folder; // a Unix path as CTest passes it
    for (wchar_t &c : folder)
        if (c == L'/')
            c = L'\\';
    const std::wstring app = folder + L"\\app.so";

    // What a plain load does: the app's own folder is not searched for its dependencies.
    HMODULE plain = LoadLibraryW(app.c_str());
    Check(plain == nullptr && GetLastError() == ERROR_MOD_NOT_FOUND,
          "a plain load misses the DLL beside the app");

    std::wstring error;
    HMODULE loaded = LoadLibraryWithItsFolder(app, &error);
    Check(loaded != nullptr, "loaded with its folder searched");
    using Value = int (*)();
    auto value = loaded
        ? reinterpret_cast<Value>(reinterpret_cast<void *>(GetProcAddress(loaded, "kestrin_test_app_value")))
        : nullptr;
    Check(value && value() == 43, "the app runs with its dependency");
    Check(error.empty(), "no error after a load");

    const std::wstring missing = folder + L"\\missing.so";
    Check(LoadLibraryWithItsFolder(missing, &error) == nullptr, "a missing library fails");
    Check(error.rfind(missing + L": ", 0) == 0 && error.size() > missing.size() + 2,
          "the reason names the library and the system's message");
    return g_failures == 0 ? 0 : 1;
}
