// The launcher under a debugger, as a developer or a support engineer would run it: it launches
// as usual, and its line reaches the debugger once. The DLLs its process loads on this system are
// the names the planting cases plant besides their own list, so the launch is work they share:
// done once, by whichever of them runs first.

#include "Cases.h"

#include "CheckContext.h"
#include "DebuggedLaunch.h"
#include "Findings.h"
#include "Folders.h"
#include "Install.h"
#include "LaunchExpectations.h"

LaunchUnderDebugger LaunchUnderTheDebugger(const CheckContext& context)
{
    LaunchUnderDebugger seen;
    if (context.machine != IMAGE_FILE_MACHINE_I386)
        return seen;
    const CInstall install(context, L"Debugged");
    seen.debugged = true;
    seen.launcher = install.Launcher();
    seen.launch = RunUnderDebugger(install.Launcher(), L"\"" + install.Launcher() + L"\" /a", install.Path(), context.startFlags,
                                   context.deadlineMs);
    seen.companions = TakeCompanionRecords(install.Path());
    if (seen.launch.started)
    {
        std::wstring modules;
        for (const std::wstring& module : seen.launch.modules)
            modules += (modules.empty() ? L"" : L" ") + module;
        context.report->Note(L"a launch loads (" + std::to_wstring(seen.launch.modules.size()) + L"): " + modules);
    }
    return seen;
}

CaseVerdict CheckUnderDebugger(const CheckContext& context, const LaunchUnderDebugger& seen)
{
    if (!seen.debugged)
        return Skipped(L"the check is an x86 program, which cannot debug an " + context.architecture + L" one");
    const DebuggedLaunch& launch = seen.launch;
    const std::vector<CompanionStart>& companions = seen.companions;
    const LauncherRefusal refusal =
        context.RefusalOfLauncher(seen.launcher, launch.started, launch.started ? launch.exitCode : launch.startError);
    CFindings findings;
    findings.MachineStopped(refusal.machine);
    if (!launch.started)
        findings.Add(L"the launcher could not be started under the debugger (error " + std::to_wstring(launch.startError) + L")");
    if (refusal.launchers)
        findings.Add(*refusal.launchers);
    if (launch.started)
    {
        ExpectExitCodeZero(findings, launch.exitCode);
        findings.ExpectNumber(L"companion starts", 1, static_cast<unsigned long>(companions.size()));
        ExpectLineAmong(findings, *context.report, L"what reached the debugger", launch.debugStrings, kLaunchSucceeded);
    }
    return Concluded(findings);
}
