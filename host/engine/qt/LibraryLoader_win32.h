#pragma once

#include <windows.h>

#include <string>

// Loads the DLL at `path` (absolute) so that the DLLs it depends on are looked for in its own
// folder too, then in the program's folder and the system's. A plain load searches the
// program's folder, the system's and PATH, never the library's own: the app's dependencies
// deployed beside it would not be found. On failure, returns null and sets `error` to the
// system's reason with the path.
HMODULE LoadLibraryWithItsFolder(const std::wstring &path, std::wstring *error);
