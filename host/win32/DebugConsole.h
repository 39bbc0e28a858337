#pragma once

// Whether the process was started with a standard error of its own (a console, or a file or
// pipe its parent redirected it to). A program started from the desktop has none.
bool HasStandardError();

// Attaches to the console of the parent process (a command prompt that started the program)
// and opens the standard streams the parent did not redirect on it: a GUI program starts
// without them. Returns whether there is a console now.
bool AttachParentConsole();

// Gives a program started under a debugger a console of its own and points the standard
// streams (the C runtime's, the C++ library's and the engine's) at it. Returns whether there
// is a console now.
bool OpenDebugConsole();
