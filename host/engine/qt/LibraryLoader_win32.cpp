/*
 * Loads a DLL with a search that covers the DLL's own folder, and on failure turns the thread's
 * last error code into a readable reason for the caller.
 */
#include "LibraryLoader_win32.h"

namespace {

std::wstring SystemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    // With the allocate flag the system makes the buffer and stores its address in text, hence the
    // cast of a pointer to a pointer and the LocalFree below.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}

} // namespace

HMODULE LoadLibraryWithItsFolder(const std::wstring &path, std::wstring *error)
{
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!library && error)
        *error = path + L": " + SystemMessage(GetLastError());
    return library;
}
