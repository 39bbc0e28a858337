#pragma once

#include <string>
#include <vector>

// The process's arguments without the program path, split by the shell's rules, as UTF-8.
std::vector<std::string> CommandLineArgumentsUtf8();

// UTF-16 to UTF-8. Invalid input (a lone surrogate) gives an empty text rather than a
// replacement character, so a broken argument never turns into a different valid one.
std::string ToUtf8(const wchar_t *text);
