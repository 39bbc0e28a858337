#pragma once

#include <windows.h>

// Follows the user's app mode for the title bar: dark when apps are set to dark. When the
// setting cannot be read as a 32-bit number the title bar keeps the system's default.
void ApplySystemTheme(HWND window);
