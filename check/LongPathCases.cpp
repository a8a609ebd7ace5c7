// The launcher installed in a folder whose path fills or passes MAX_PATH (260 characters), where
// the system starts a program from such a path at all. The check stages every file through
// \\?\ paths and declares itself long-path aware, so that only the system's own rule (the
// LongPathsEnabled policy, Windows 10 1607 on) decides whether the longer cases can run.

#include "CaseTable.h"
#include "CheckContext.h"
#include "Findings.h"
#include "Folders.h"
#include "Install.h"
#include "LaunchExpectations.h"
#include "SystemFacts.h"

namespace
{
const std::size_t kMostInAName = 99;

// The folders, relative to the check's folder `work`, that make
// `work`\<them>\LauncherKestrel.exe `length` characters long, under a first one named `top`;
// empty when `work` is too long already.
std::wstring FolderForPathLength(const std::wstring& work, const std::wstring& top, std::size_t length)
{
    const std::size_t fixed = work.size() + 1 + top.size() + 1 + std::wstring(kLauncherName).size();
    if (length < fixed + 2)
        return std::wstring();
    std::wstring folder = top;
    std::size_t rest = length - fixed; // characters of the nested names and their backslashes
    while (rest > 0)
    {
        // Each further folder is a backslash and a name of at least one letter: never leave one.
        std::size_t name = rest - 1 > kMostInAName ? kMostInAName : rest - 1;
        if (rest - 1 - name == 1)
            --name;
        folder += L"\\" + std::wstring(name, L'n');
        rest -= name + 1;
    }
    return folder;
}

// The errors with which a system that does not start programs from a path this long refuses it.
// Any other (access denied by an AppLocker rule or an antivirus, say) is a failure to look into.
bool RefusesSuchAPath(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_FILENAME_EXCED_RANGE;
}
} // namespace

void CheckLongInstallPaths(const CheckContext& context)
{
    // The launcher's full path, in UTF-16 units.
    for (const std::size_t length : InstallPathLengths())
    {
        const std::wstring name = L"install path of " + std::to_wstring(length) + L" characters";
        if (!context.Wanted(name))
            continue;
        const std::wstring relative = FolderForPathLength(context.work, L"Long" + std::to_wstring(length), length);
        if (relative.empty())
        {
            context.report->Case(name, Verdict::kNotApplicable, L"the temporary folder's path alone is longer");
            continue;
        }
        const CInstall install(context, relative);
        if (!Staged(context, name, {&install}))
            continue;
        const LaunchOutcome launch = context.LaunchQuoted(install.Path(), L" /a");
        const std::wstring started = L"from a path of " + std::to_wstring(length) + L" characters (CreateProcessW: error " +
                                     std::to_wstring(launch.startError) + L"; " + LongPathsPolicy() + L")";
        if (!launch.started && !RefusesSuchAPath(launch.startError))
            context.report->Case(name, Verdict::kFailed, L"the launcher could not be started " + started);
        else if (!launch.started)
            context.report->Case(name, Verdict::kNotApplicable, L"this system does not start a program " + started);
        else
        {
            CFindings findings;
            ExpectLaunched(findings, launch, install.Path(), L"/a");
            context.Conclude(name, findings);
        }
    }
}
