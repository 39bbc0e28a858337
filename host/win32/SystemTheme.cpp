/*
 * Reads the user's light or dark setting for apps from the registry and passes it to the desktop
 * window manager for the title bar.
 */
#include "SystemTheme.h"

#include <dwmapi.h>

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD UseImmersiveDarkModeAttribute = 20;

} // namespace

void ApplySystemTheme(HWND window)
{
    DWORD lightTheme = 0;
    DWORD size = sizeof(lightTheme);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
    if (status != ERROR_SUCCESS)
        return;
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    // Set for light as well, so a repeated call after a switch from dark clears the dark title
    // bar.
    DwmSetWindowAttribute(window, UseImmersiveDarkModeAttribute, &dark, sizeof(dark));
}
