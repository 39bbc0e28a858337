#include "DebugConsole.h"

#include "kestrin_engine.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace {

bool HasStandardHandle(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Reopens `stream` on the console. When that fails, descriptor `descriptor` becomes a copy of
// standard output's, if that one is open: a copy of a closed descriptor ends the process.
void ReopenOnConsole(FILE *stream, int descriptor)
{
    FILE *reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stream) == 0)
        return;
    const int output = _fileno(stdout);
    if (output >= 0 && output != descriptor)
        _dup2(output, descriptor);
}

void FollowConsole(bool output, bool error)
{
    if (output)
        ReopenOnConsole(stdout, 1);
    if (error)
        ReopenOnConsole(stderr, 2);
    std::ios::sync_with_stdio();
    kestrin_resync_output();
}

} // namespace

bool HasStandardError()
{
    return HasStandardHandle(STD_ERROR_HANDLE);
}

bool AttachParentConsole()
{
    // A stream the parent redirected (to a file or a pipe) stays where it points.
    const bool outputRedirected = HasStandardHandle(STD_OUTPUT_HANDLE);
    const bool errorRedirected = HasStandardHandle(STD_ERROR_HANDLE);
    // Access denied with a console window: the process was given a console at creation.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)
        && (GetLastError() != ERROR_ACCESS_DENIED || GetConsoleWindow() == nullptr))
        return false;
    FollowConsole(!outputRedirected, !errorRedirected);
    return true;
}

bool OpenDebugConsole()
{
    if (!AllocConsole())
        return false;
    FollowConsole(true, true);
    return true;
}
