// The kestrin program: prepares the process, opens the window that hosts the engine running
// data\app.so, and runs the message loop until the window closes.
#include "CommandLine.h"
#include "DebugConsole.h"
#include "HostWindow.h"
#include "ProjectDescription.h"

#include <windows.h>

#include <objbase.h>

#include <memory>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    // Output reaches a console only when there is one to see it: the command prompt that
    // started the program, or a new one when a debugger is attached.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        OpenDebugConsole();

    // Plugins and the engine use COM on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    ProjectDescription project(L"data");
    project.SetEntryPointArguments(CommandLineArgumentsUtf8());

    auto window = std::make_unique<HostWindow>(project);
    if (!window->Create(L"kestrin", {10, 10}, {1280, 720})) {
        window.reset();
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
