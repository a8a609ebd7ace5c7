/*
 * Collects the files to look at, asks CarriesMarkOfTheWeb of each, and words the report's line
 * from the ones that carry a mark.
 */
#include "MarkOfTheWebNote.h"

#include "Folders.h"

#include <vector>

std::wstring MarkOfTheWebNote(const CheckContext& context, const std::wstring& check)
{
    // The check's own file and the launcher come first, then each check fixture.
    std::vector<std::wstring> files = {check, context.launcher};
    for (const wchar_t* fixture : kCheckFixtures)
        files.push_back(context.Fixture(fixture));
    // Launcher-architecture fixtures are looked at too, unless the launcher's machine is
    // IMAGE_FILE_MACHINE_I386.
    if (context.machine != IMAGE_FILE_MACHINE_I386)
        for (const wchar_t* fixture : kLauncherArchitectureFixtures)
            files.push_back(context.LauncherArchitectureFixture(fixture));
    std::wstring marked;
    for (const std::wstring& file : files)
        if (CarriesMarkOfTheWeb(file))
            marked += (marked.empty() ? L"" : L", ") + file;
    // For example, two marked files give "... on: a, b. The check staged copies ...".
    return marked.empty() ? L"Mark of the Web: none on the check's files or the launcher"
                          : L"Mark of the Web (downloaded files, Zone.Identifier) on: " + marked +
                                L". The check staged copies without it; unblock the folder (its Properties, Unblock) before you run "
                                L"the launcher from it yourself";
}
