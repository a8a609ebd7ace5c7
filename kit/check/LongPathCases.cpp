// The launcher installed in a folder whose path fills or passes MAX_PATH (260 characters), where
// the system starts a program from such a path at all. The check stages every file through
// \\?\ paths and declares itself long-path aware, so that only the system's own rule (the
// LongPathsEnabled policy, Windows 10 1607 on) decides whether the longer cases can run: a
// refusal from such a path is skipped, with whatever error, where the same file starts from a
// short path in the same run. Where it starts, the launcher, which declares no long-path
// awareness, passes when it launches as from a short path or refuses with its own description of
// a path too long, and the line says which. A launcher that says "The specified file was not
// found." of a companion that is there has lost its own path, which is what these cases are for.

#include "Cases.h"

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

// What a launcher's description of a path too long says, whatever its words around it.
const wchar_t kTooLong[] = L"too long";

// A launcher that declares no long-path awareness may refuse a folder it cannot work in: it
// passes when it ends with exit code 0, nothing but itself ran in its job, and it told the
// debugger that the path is too long. Nothing when it refused so; else what was wrong. Where the
// check cannot read the debugger's output, `unread` is set: the refusal cannot be told from a
// launcher that lost its own path.
WhyNot CleanRefusal(const CheckContext& context, const LaunchOutcome& launch, std::wstring& description, bool& unread)
{
    CFindings findings;
    ExpectNothingStarted(findings, launch);
    unread = !context.Monitored();
    if (unread)
        description = L"its description not checked";
    else if (launch.descriptions.size() == 1 && launch.descriptions[0].find(kTooLong) != std::wstring::npos)
        description = L"it said " + Shown(launch.descriptions[0]);
    else
    {
        std::wstring seen;
        for (const std::wstring& line : launch.descriptions)
            seen += (seen.empty() ? L"" : L" | ") + Shown(line);
        findings.Add(L"description sent to the debugger: expected one that says the path is " + std::wstring(kTooLong) + L", saw " +
                     (seen.empty() ? L"nothing" : seen));
    }
    return findings.Empty() ? WhyNot() : findings.Text();
}
} // namespace

CFindings ShortPathStart(const CheckContext& context)
{
    CFindings findings;
    try
    {
        const CInstall install(context, L"Short");
        const LaunchOutcome launch = context.LaunchQuoted(install.Path(), L" /a");
        findings.MachineStopped(launch.machineFault);
        if (!launch.started)
            findings.Add(L"it does not start from the short path " + Shown(install.Launcher()) + L" either (CreateProcessW: error " +
                         std::to_wstring(launch.startError) + L")");
    }
    catch (const StagingFailed& failure)
    {
        findings.Add(L"the short folder could not be staged (error " + std::to_wstring(failure.error) + L")");
    }
    return findings;
}

CaseVerdict CheckLongInstallPath(const CheckContext& context, std::size_t length, CSharedWork<CFindings>& shortPathStart)
{
    const std::wstring relative = FolderForPathLength(context.work, L"Long" + std::to_wstring(length), length);
    if (relative.empty())
        return Skipped(L"the temporary folder's path alone is longer");
    const CInstall install(context, relative);
    const LaunchOutcome launch = context.LaunchQuoted(install.Path(), L" /a");
    const std::wstring started = L"from a path of " + std::to_wstring(length) + L" characters (CreateProcessW: error " +
                                 std::to_wstring(launch.startError) + L"; " + LongPathsPolicy() + L")";
    if (!launch.started)
    {
        CFindings refused;
        refused.MachineStopped(launch.machineFault);
        refused.Add(L"the launcher could not be started " + started);
        if (launch.launchersOwnRefusal)
            refused.Add(*launch.launchersOwnRefusal);
        // Below MAX_PATH every system starts it; from MAX_PATH on, whether it does is the
        // system's rule, whatever error it gives, as long as the file starts from a short path.
        if (length < MAX_PATH || launch.launchersOwnRefusal)
            return Concluded(refused);
        const CFindings& control = shortPathStart.Get(context);
        if (control.Empty())
            return Skipped(L"this system does not start a program " + started + L"; it starts from a short path");
        CFindings neither;
        neither.MachineStopped(control.MachineReason());
        neither.Add(L"the launcher could not be started " + started + L", and " + control.Text());
        return Concluded(neither);
    }
    CFindings launched;
    ExpectLaunched(launched, launch, install.Path(), L"/a");
    if (length < MAX_PATH || launched.MachineReason())
        return Concluded(launched);
    if (launched.Empty())
        return Passed(L"launched as from a short path");
    std::wstring description;
    bool unread = false;
    const WhyNot refusal = CleanRefusal(context, launch, description, unread);
    if (!refusal && unread)
        return Skipped(L"it refused cleanly (exit code 0, nothing started), but without the debugger's output the check cannot tell a "
                       L"refusal of a path too long from a launcher that lost its own path");
    if (!refusal)
        return Passed(L"refused cleanly: exit code 0, nothing started, " + description);
    return Failed(L"expected a launch as from a short path or a refusal of a path too long; as a launch: " + launched.Text() +
                  L"; as a refusal: " + *refusal);
}
