#pragma once

#include "kestrin_engine.h"

#include <string>
#include <vector>

// What the engine is asked to run: the folder beside the program that holds the app library,
// its assets and ICU data, and the arguments for the app's entry point.
class ProjectDescription
{
public:
    explicit ProjectDescription(const std::wstring &baseFolder);

    void SetEntryPointArguments(std::vector<std::string> arguments);

    // A view for the engine; valid while this object lives unchanged.
    kestrin_project ForEngine();

private:
    std::wstring m_baseFolder;
    std::wstring m_assetsFolder;
    std::wstring m_icuDataFile;
    std::wstring m_appLibrary;
    std::vector<std::string> m_arguments;
    std::vector<const char *> m_argumentPointers;
};
