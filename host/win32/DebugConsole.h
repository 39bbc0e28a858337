#pragma once

// Gives a program started under a debugger a console of its own and points the standard
// streams (the C runtime's, the C++ library's and the engine's) at it.
void OpenDebugConsole();
