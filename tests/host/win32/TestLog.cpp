/*
 * Opens the log, appends one line and closes it again per call, so finished lines outlast a crash
 * of the program.
 */
#include "TestLog.h"

#include <windows.h>

void TestLogLine(const std::string &line)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"KESTRIN_TEST_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    // Append access puts the line at the end, whoever wrote last.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}
