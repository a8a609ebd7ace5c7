/*
 * Loads each case table from this executable's RCDATA resources by id, decodes it from UTF-8, and
 * hands the text to the matching reader in CaseTableText. A table whose resource cannot be found,
 * loaded or decoded arrives as empty text. The readers give no rows for empty text, and every
 * function here drops the reader's bool, so a caller sees only an empty vector.
 */
#include "CaseTable.h"

#include "CaseResources.h"
#include "CaseTableText.h"

#include <windows.h>

namespace
{
std::wstring Resource(int id)
{
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10)); // RT_RCDATA
    // A null module means the resource is looked up in the running executable itself.
    const HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
    const char* data = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (data == nullptr)
        return std::wstring();
    // SizeofResource gives the byte count, because the resource data carries no terminator of its
    // own.
    return TableText(data, SizeofResource(nullptr, found));
}
} // namespace

std::vector<CommandLineCase> CommandLineCases()
{
    std::vector<CommandLineCase> cases;
    // A malformed or empty table leaves `cases` cleared, so an empty vector is the only sign of a
    // refused table.
    ReadCommandLineCases(Resource(kCommandLinesTable), cases);
    return cases;
}

std::vector<std::wstring> PlantedDllNames()
{
    std::vector<std::wstring> names;
    ReadPlantedDllNames(Resource(kPlantedDllNamesTable), names);
    return names;
}

std::vector<LauncherNameCase> LauncherNameCases()
{
    std::vector<LauncherNameCase> cases;
    ReadLauncherNameCases(Resource(kLauncherNamesTable), cases);
    return cases;
}

std::vector<std::size_t> InstallPathLengths()
{
    std::vector<std::size_t> lengths;
    ReadInstallPathLengths(Resource(kInstallPathLengthsTable), lengths);
    return lengths;
}

std::vector<VersionStringCase> VersionStrings()
{
    std::vector<VersionStringCase> strings;
    ReadVersionStrings(Resource(kVersionStringsTable), strings);
    return strings;
}
