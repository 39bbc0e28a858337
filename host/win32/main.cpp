// The kestrin program: prepares the process, opens the window that hosts the engine running
// data\app.so, and runs the message loop until the window closes.
#include "CommandLine.h"
#include "DebugConsole.h"
#include "HostWindow.h"
#include "ProjectDescription.h"
#include "kestrin_engine.h"

#include <windows.h>

#include <objbase.h>

#include <memory>
#include <string>

namespace {

std::wstring FromUtf8(const char *text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 1)
        return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

void ShowStartFailure()
{
    std::wstring reason = FromUtf8(kestrin_engine_last_error());
    if (reason.empty())
        reason = L"the window could not be created";
    const std::wstring text = L"kestrin could not start.\n\n" + reason;
    MessageBoxW(nullptr, text.c_str(), L"kestrin", MB_OK | MB_ICONERROR);
}

} // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    // Output reaches a console only when there is one to see it: the command prompt that
    // started the program, or a new one when a debugger is attached. A failure to start is
    // written to standard error; where that reaches nobody (started from the desktop), it is
    // shown in a message box.
    const bool hadStandardError = HasStandardError();
    bool console = AttachParentConsole();
    if (!console && IsDebuggerPresent())
        console = OpenDebugConsole();

    // Plugins and the engine use COM on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    ProjectDescription project(L"data");
    project.SetEntryPointArguments(CommandLineArgumentsUtf8());

    auto window = std::make_unique<HostWindow>(project);
    if (!window->Create(L"kestrin", {10, 10}, {1280, 720})) {
        window.reset();
        if (!console && !hadStandardError)
            ShowStartFailure();
        return EXIT_FAILURE;
    }
    window->SetQuitWhenClosed(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    window.reset();
    return EXIT_SUCCESS;
}
