/*
 * Derives the engine's file paths from one base folder and lends them, with the arguments, to the
 * engine as raw pointers into strings this object owns. A base folder of "data" gives
 * "data\app.so".
 */
#include "ProjectDescription.h"

ProjectDescription::ProjectDescription(const std::wstring &baseFolder)
    : m_baseFolder(baseFolder)
    , m_assetsFolder(baseFolder + L"\\assets")
    , m_icuDataFile(baseFolder + L"\\icudtl.dat")
    , m_appLibrary(baseFolder + L"\\app.so")
{
}

void ProjectDescription::SetEntryPointArguments(std::vector<std::string> arguments)
{
    // Replaces the strings that an earlier ForEngine result points to, so that result must no
    // longer be used.
    m_arguments = std::move(arguments);
}

kestrin_project ProjectDescription::ForEngine()
{
    // Rebuilt on every call so that a copy of the description never points into the original.
    m_argumentPointers.clear();
    for (const std::string &argument : m_arguments)
        m_argumentPointers.push_back(argument.c_str());
    kestrin_project project{};
    project.struct_size = sizeof(project);
    project.base_folder = m_baseFolder.c_str();
    project.assets_folder = m_assetsFolder.c_str();
    project.icu_data_file = m_icuDataFile.c_str();
    project.app_library = m_appLibrary.c_str();
    project.entry_point = nullptr;
    project.argument_count = m_arguments.size();
    // Without arguments the count is 0 and this pointer may be null.
    project.arguments = m_argumentPointers.data();
    return project;
}
