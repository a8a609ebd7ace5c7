// The launcher under a debugger, as a developer or a support engineer would run it: it launches
// as usual, and its line reaches the debugger once. The DLLs its process loads on this system are
// the names the planting cases plant besides their own list.

#include "CheckContext.h"
#include "DebuggedLaunch.h"
#include "Findings.h"
#include "Folders.h"
#include "LaunchExpectations.h"

std::vector<std::wstring> CheckUnderDebugger(const CheckContext& context)
{
    const std::wstring name = L"launch under a debugger";
    if (context.machine != IMAGE_FILE_MACHINE_I386)
    {
        context.report->Case(name, Verdict::kNotApplicable, L"the check is an x86 program, which cannot debug an " + context.architecture + L" one");
        return {};
    }
    const CStagedFolder install(JoinPath(context.work, L"Debugged"));
    if (!install.Made() || !context.Stage(install.Path()))
    {
        context.report->Case(name, Verdict::kFailed, L"the install folder could not be staged (error " + std::to_wstring(GetLastError()) + L")");
        return {};
    }
    const std::wstring launcher = JoinPath(install.Path(), kLauncherName);
    const DebuggedLaunch launch = RunUnderDebugger(launcher, L"\"" + launcher + L"\" /a", install.Path());
    const std::vector<CompanionStart> companions = TakeCompanionRecords(install.Path());
    CFindings findings;
    if (!launch.started)
        findings.Add(L"the launcher could not be started under the debugger (error " + std::to_wstring(launch.startError) + L")");
    else
    {
        findings.Expect(launch.exitCode == 0, L"launcher's exit code", L"0",
                        launch.exitCode == STILL_ACTIVE ? L"still running after 30 s" : std::to_wstring(launch.exitCode));
        findings.ExpectNumber(L"companion starts", 1, static_cast<unsigned long>(companions.size()));
        ExpectLineAmong(findings, *context.report, L"what reached the debugger", launch.debugStrings, kLaunchSucceeded);
        std::wstring modules;
        for (const std::wstring& module : launch.modules)
            modules += (modules.empty() ? L"" : L" ") + module;
        context.report->Note(L"a launch loads (" + std::to_wstring(launch.modules.size()) + L"): " + modules);
    }
    context.report->Case(name, findings.Empty() ? Verdict::kPassed : Verdict::kFailed, findings.Text());
    return launch.modules;
}
