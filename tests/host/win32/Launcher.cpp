// Starts a program as the desktop does: from a parent without a console (this launcher is a
// GUI program) and with no standard handles.
//
//   Launcher "<program>" [arguments]
//
// Waits for the program and ends with its exit code (2 when it could not be started).
#include <windows.h>

#include <string>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *commandLine, int)
{
    std::wstring command = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // What this launcher inherited from the test (its output pipes) is not passed on.
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 2;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 2;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
