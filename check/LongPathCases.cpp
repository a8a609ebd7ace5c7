// The launcher installed in a folder whose path fills or passes MAX_PATH (260 characters), where
// the system starts a program from such a path at all.

#include "CaseTable.h"
#include "CheckContext.h"
#include "Findings.h"
#include "Folders.h"
#include "LaunchExpectations.h"

namespace
{
const std::size_t kMostInAName = 99;

// Nested folders under `top` that make `top`\...\LauncherKestrel.exe `length` characters long;
// empty when `top` is too long already.
std::wstring FolderForPathLength(const std::wstring& top, std::size_t length)
{
    const std::size_t fixed = top.size() + 1 + std::wstring(kLauncherName).size();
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

// Makes every folder of `path` below `top`, which exists.
bool MakeNested(const std::wstring& top, const std::wstring& path)
{
    for (std::size_t slash = path.find(L'\\', top.size() + 1);; slash = path.find(L'\\', slash + 1))
    {
        if (!MakeFolder(slash == std::wstring::npos ? path : path.substr(0, slash)))
            return false;
        if (slash == std::wstring::npos)
            return true;
    }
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
        const CStagedFolder top(JoinPath(context.work, L"Long" + std::to_wstring(length)));
        const std::wstring folder = FolderForPathLength(top.Path(), length);
        if (folder.empty())
        {
            context.report->Case(name, Verdict::kNotApplicable, L"the temporary folder's path alone is longer");
            continue;
        }
        if (!top.Made() || !MakeNested(top.Path(), folder) || !context.Stage(folder))
        {
            context.report->Case(name, Verdict::kFailed, L"the install folder could not be staged (error " + std::to_wstring(GetLastError()) + L")");
            continue;
        }
        const LaunchOutcome launch = context.LaunchQuoted(folder, L" /a");
        if (!launch.started && !RefusesSuchAPath(launch.startError))
        {
            context.report->Case(name, Verdict::kFailed, L"the launcher could not be started from a path of " + std::to_wstring(length) +
                                                             L" characters (CreateProcessW: error " + std::to_wstring(launch.startError) + L")");
            continue;
        }
        if (!launch.started)
        {
            context.report->Case(name, Verdict::kNotApplicable, L"this system does not start a program from a path of " +
                                                                    std::to_wstring(length) + L" characters (CreateProcessW: error " +
                                                                    std::to_wstring(launch.startError) + L")");
            continue;
        }
        CFindings findings;
        ExpectLaunched(findings, launch, folder, L"/a");
        context.report->Case(name, findings.Empty() ? Verdict::kPassed : Verdict::kFailed, findings.Text());
    }
}
