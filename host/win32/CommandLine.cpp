/*
 * Splits the command line of the process and converts the arguments one by one for the app's entry
 * point. ToUtf8 calls the conversion twice, first to measure and then to write.
 */
#include "CommandLine.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

std::vector<std::string> CommandLineArgumentsUtf8()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return {};
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i)
        result.push_back(ToUtf8(arguments[i]));
    LocalFree(arguments);
    return result;
}

std::string ToUtf8(const wchar_t *text)
{
    if (!text)
        return {};
    // The longest command line Windows accepts; nothing longer is a legitimate argument.
    constexpr size_t MaximumUnits = 32767;
    const int units = static_cast<int>(wcsnlen(text, MaximumUnits));
    const int needed
        = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0, nullptr, nullptr);
    // An empty argument ends here too, as the call fails for a length of 0. It stays in the list
    // as an empty text, so later arguments keep their positions.
    if (needed <= 0)
        return {};
    std::string result(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, result.data(), needed, nullptr,
                            nullptr)
        == 0)
        return {};
    return result;
}
