// Stands in for the system's dwmapi.dll inside the program under test, so that the title-bar
// theme the program asks for can be read back: every attribute set is logged.
#include "TestLog.h"

#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllexport) HRESULT WINAPI
    DwmSetWindowAttribute(HWND window, DWORD attribute, const void *value, DWORD size)
{
    char line[96];
    const long long number = size == sizeof(BOOL) ? *static_cast<const BOOL *>(value) : -1;
    std::snprintf(line, sizeof(line), "dwm attribute %lu value %lld size %lu window %d", attribute, number,
                  size, IsWindow(window) ? 1 : 0);
    TestLogLine(line);
    return S_OK;
}
