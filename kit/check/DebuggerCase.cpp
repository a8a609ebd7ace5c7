// The launcher under a debugger, as a developer or a support engineer would run it: it launches
// as usual, and its line reaches the debugger once. The DLLs its process loads on this system are
// the names the planting cases plant besides their own list.

#include "Cases.h"

#include "CheckContext.h"
#include "DebuggedLaunch.h"
#include "Findings.h"
#include "Folders.h"
#include "Install.h"
#include "LaunchExpectations.h"

CaseVerdict CheckUnderDebugger(const CheckContext& context, std::vector<std::wstring>& loadedByALaunch)
{
    if (context.machine != IMAGE_FILE_MACHINE_I386)
        return Skipped(L"the check is an x86 program, which cannot debug an " + context.architecture + L" one");
    const CInstall install(context, L"Debugged");
    const DebuggedLaunch launch = RunUnderDebugger(install.Launcher(), L"\"" + install.Launcher() + L"\" /a", install.Path(),
                                                   context.startFlags, context.deadlineMs);
    const std::vector<CompanionStart> companions = TakeCompanionRecords(install.Path());
    const LauncherRefusal refusal =
        context.RefusalOfLauncher(install.Launcher(), launch.started, launch.started ? launch.exitCode : launch.startError);
    CFindings findings;
    findings.MachineStopped(refusal.machine);
    if (!launch.started)
        findings.Add(L"the launcher could not be started under the debugger (error " + std::to_wstring(launch.startError) + L")");
    if (!refusal.launchers.empty())
        findings.Add(refusal.launchers);
    if (launch.started)
    {
        ExpectExitCodeZero(findings, launch.exitCode);
        findings.ExpectNumber(L"companion starts", 1, static_cast<unsigned long>(companions.size()));
        ExpectLineAmong(findings, *context.report, L"what reached the debugger", launch.debugStrings, kLaunchSucceeded);
        std::wstring modules;
        for (const std::wstring& module : launch.modules)
            modules += (modules.empty() ? L"" : L" ") + module;
        context.report->Note(L"a launch loads (" + std::to_wstring(launch.modules.size()) + L"): " + modules);
    }
    loadedByALaunch = launch.modules;
    return Concluded(findings);
}
