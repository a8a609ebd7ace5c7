// The launcher started as a user's system starts it: from a shortcut, with each spelling of its
// command line, while another holds the instance mutex, and beside what it must not start.

#include "Cases.h"

#include "CaseTable.h"
#include "CheckContext.h"
#include "Findings.h"
#include "Folders.h"
#include "Handle.h"
#include "Install.h"
#include "KitStart.h"
#include "LaunchExpectations.h"

namespace
{
// Install folders hold blanks and letters beyond ASCII, one of them outside the BMP (a surrogate
// pair in UTF-16), as users' folders do.
const wchar_t kInstallFolderName[] = L"Kestrel Check D\u00e9p\u00f4t \u6f22\u5b57 \U0001F600";
const wchar_t kFolderDescription[] = L"Quillmere.exe beside the launcher is a folder, not a program; it was not started.";
const wchar_t kNotFoundDescription[] = L"The specified file was not found.";

// Unquoted spellings end at the first blank, so their folder has none (but for the path of the
// temporary folder, which may). The others' folder has blanks and letters beyond ASCII, as users'
// folders do, and so an 8.3 name unlike its own for the short spellings.
bool FolderWithoutBlanks(Spelling spelling)
{
    switch (spelling)
    {
    case Spelling::kUnquoted:
    case Spelling::kRelative:
    case Spelling::kBare:
        return true;
    case Spelling::kQuoted:
    case Spelling::kShort:
    case Spelling::kShortUnquoted:
        return false;
    }
    return false; // not reached: every spelling is a case above
}
} // namespace

CaseVerdict CheckTypicalRun(const CheckContext& context)
{
    const CInstall install(context, kInstallFolderName);
    // A shortcut's command line: the full path in double quotes, a blank, the arguments. Its
    // working directory is another folder, which the companion must not inherit.
    const LaunchOutcome launch = context.LaunchQuoted(install.Path(), L" /scan \"two words\"", context.work);
    CFindings findings;
    ExpectLaunched(findings, launch, install.Path(), L"/scan \"two words\"");
    ExpectDescription(findings, *context.report, launch, kLaunchSucceeded, context.Monitored());
    return Concluded(findings);
}

CaseVerdict CheckCommandLine(const CheckContext& context, const CommandLineCase& entry, std::size_t index)
{
    const std::wstring folderName = (FolderWithoutBlanks(entry.spelling) ? L"Plain" : std::wstring(kInstallFolderName)) + std::to_wstring(index);
    const CInstall install(context, folderName);

    LaunchRequest request;
    request.program = install.Launcher();
    request.recordFolder = install.Path();
    switch (entry.spelling)
    {
    case Spelling::kQuoted:
        request.commandLine = L"\"" + install.Launcher() + L"\"";
        break;
    case Spelling::kUnquoted:
    {
        std::wstring program = install.Launcher();
        if (program.find(L' ') != std::wstring::npos)
            program = ShortPath(program);
        if (program.empty() || program.find(L' ') != std::wstring::npos)
            return Skipped(L"the temporary folder's path holds a blank and has no 8.3 short name without one");
        request.commandLine = program;
        break;
    }
    case Spelling::kRelative:
        request.commandLine = folderName + L"\\" + kLauncherName;
        request.directory = context.work;
        break;
    case Spelling::kBare:
        request.commandLine = L"LauncherKestrel";
        request.directory = install.Path();
        break;
    case Spelling::kShort:
    case Spelling::kShortUnquoted:
    {
        const std::wstring shortened = ShortPath(install.Launcher());
        if (shortened.empty() || shortened == install.Launcher())
            return Skipped(L"the volume gives " + Shown(install.Launcher()) + L" no 8.3 short name");
        const bool quoted = entry.spelling == Spelling::kShort;
        if (!quoted && shortened.find(L' ') != std::wstring::npos)
            return Skipped(L"the short name " + Shown(shortened) + L" holds a blank");
        request.program = shortened;
        request.commandLine = quoted ? L"\"" + shortened + L"\"" : shortened;
        break;
    }
    }
    request.commandLine += entry.afterName;
    CFindings findings;
    const LaunchOutcome launch = context.Run(request);
    ExpectLaunched(findings, launch, install.Path(), entry.tail);
    // A long tail that the launcher did not start: its description names the shell's result and
    // reason, or the check that only the shell makes.
    const std::wstring way = WayTaken(launch);
    if (!findings.Empty() && !way.empty() && way[0] == L'N')
        findings.Add(L"the launcher's description: " + Shown(way));
    return Concluded(findings, way);
}

CaseVerdict CheckInstanceMutex(const CheckContext& context)
{
    const CInstall install(context, kInstallFolderName);
    CFindings findings;
    {
        // Released and closed at the end of this block: the launcher afterwards must find no mutex.
        const CHandle held(CreateMutexW(nullptr, TRUE, kInstanceMutexName));
        const DWORD error = GetLastError();
        if (!held || error == ERROR_ALREADY_EXISTS)
            return Failed(L"the check could not hold the instance mutex itself (error " + std::to_wstring(error) + L")");
        CFindings whileHeld;
        ExpectNothingStarted(whileHeld, context.LaunchQuoted(install.Path(), L" /a"));
        ReleaseMutex(held.Get());
        if (!whileHeld.Empty())
            findings.Add(L"while held: " + whileHeld.Text());
    }
    CFindings afterwards;
    ExpectLaunched(afterwards, context.LaunchQuoted(install.Path(), L" /a"), install.Path(), L"/a");
    if (!afterwards.Empty())
        findings.Add(L"once released: " + afterwards.Text());
    return Concluded(findings);
}

CaseVerdict CheckCompanionMissing(const CheckContext& context)
{
    // A companion in the working directory, where a search would find it, must not start either.
    const CInstall install(context, L"Missing " + std::wstring(kInstallFolderName), Contents::kLauncherAlone);
    const CInstall elsewhere(context, L"Working directory");
    LaunchRequest request;
    request.program = install.Launcher();
    request.commandLine = L"\"" + install.Launcher() + L"\" /a";
    request.directory = elsewhere.Path();
    request.recordFolder = elsewhere.Path();
    const LaunchOutcome launch = context.Run(request);
    CFindings findings;
    ExpectNothingStarted(findings, launch);
    ExpectDescription(findings, *context.report, launch, kNotFoundDescription, context.Monitored());
    return Concluded(findings);
}

CaseVerdict CheckCompanionIsAFolder(const CheckContext& context)
{
    // The shell would open a folder in a file browser.
    const CInstall install(context, L"Folder " + std::wstring(kInstallFolderName), Contents::kLauncherAlone);
    if (!MakeFolder(JoinPath(install.Path(), kCompanionName)))
        return Failed(L"the folder could not be made (error " + std::to_wstring(GetLastError()) + L")");
    const LaunchOutcome launch = context.LaunchQuoted(install.Path(), L" /a");
    CFindings findings;
    ExpectNothingStarted(findings, launch);
    ExpectDescription(findings, *context.report, launch, kFolderDescription, context.Monitored());
    return Concluded(findings);
}

// Under the companion's name a launcher would start launchers without end; the job counts every
// process of such a chain, and the launch ends it as one.
CaseVerdict CheckLauncherName(const CheckContext& context, const LauncherNameCase& entry, std::size_t index)
{
    const bool takesCompanionsName = lstrcmpiW(entry.placedAs, kCompanionName) == 0;
    CInstall install(context, L"Named " + std::to_wstring(index), takesCompanionsName ? Contents::kLauncherAlone : Contents::kLauncherAndCompanion);
    const std::wstring placed = JoinPath(install.Path(), entry.placedAs);
    switch (entry.placement)
    {
    case Placement::kMoved:
        if (!MoveFileW(Extended(install.Launcher()).c_str(), Extended(placed).c_str()))
            return Failed(L"the launcher could not be given the name " + Shown(entry.placedAs) + L" (error " +
                          std::to_wstring(GetLastError()) + L")");
        break;
    case Placement::kCopied:
        install.Add(install.Launcher(), entry.placedAs);
        break;
    }
    CFindings findings;
    LaunchRequest request;
    request.program = JoinPath(install.Path(), entry.startedAs);
    request.commandLine = L"\"" + request.program + L"\" /a";
    request.recordFolder = install.Path();
    const LaunchOutcome launch = context.Run(request);
    if (entry.companionStarts == 1 && entry.processes == 2)
        ExpectLaunched(findings, launch, install.Path(), L"/a");
    else if (!launch.started)
        findings.Add(L"the launcher could not be started (error " + std::to_wstring(launch.startError) + L")");
    else
    {
        ExpectExitCodeZero(findings, launch.exitCode);
        findings.Expect(launch.processes == entry.processes && launch.stillRunning == 0, L"processes",
                        std::to_wstring(entry.processes) + L" (launchers, each started once)",
                        std::to_wstring(launch.processes) + L", " + std::to_wstring(launch.stillRunning) + L" still running");
        findings.ExpectNumber(L"companion starts", entry.companionStarts, static_cast<unsigned long>(launch.companions.size()));
    }
    if (entry.description[0] != L'\0')
        ExpectDescription(findings, *context.report, launch, entry.description, context.Monitored());
    return Concluded(findings);
}
