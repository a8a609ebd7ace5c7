// Many launchers started together, by the crowd fixture: each ends with exit code 0, no
// companion gets damaged arguments or starts twice for one launcher, nothing is left running,
// and the next launcher launches.

#include "Cases.h"

#include "CheckContext.h"
#include "Findings.h"
#include "Folders.h"
#include "Handle.h"
#include "Install.h"
#include "Launch.h"
#include "LaunchExpectations.h"
#include "MachineFaults.h"

#include <cwchar>
#include <set>

namespace
{
const wchar_t kCrowdFixture[] = L"kestrel_crowd.exe";

// Runs the crowd fixture to its end (ending it after a deadline for hangs), its exit code into
// `exitCode`; or what kept it from running, or from ending, with the machine's reason where it was
// the machine's.
CFindings RunCrowd(const CheckContext& context, const std::wstring& launcher, const std::wstring& result, DWORD& exitCode)
{
    CFindings why;
    exitCode = 1;
    const std::wstring program = context.Fixture(kCrowdFixture);
    std::wstring commandLine = L"\"" + program + L"\" \"" + launcher + L"\" " + std::to_wstring(kTogether) + L" together \"" + result + L"\"";
    STARTUPINFOW startup = StartupInfo(false);
    PROCESS_INFORMATION process;
    // Not in a job of the check's: the crowd puts every launcher in a job of its own, which ends
    // them when the crowd ends, and a system before Windows 8 has no jobs within jobs (so the
    // crowd breaks away from the check's own job where the check has to).
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, context.startFlags, nullptr, context.work.c_str(),
                        &startup, &process))
    {
        const DWORD error = GetLastError();
        if (const WhyNot machineFault = MachineFaultOfStartError(error))
            why.MachineStopped(program + L": " + *machineFault);
        why.Add(L"the crowd fixture could not be started (error " + std::to_wstring(error) + L")");
        return why;
    }
    const CHandle thread(process.hThread);
    const CHandle crowd(process.hProcess);
    exitCode = STILL_ACTIVE;
    // The crowd waits up to two minutes for its launchers, then as long for what they started.
    const DWORD deadlineMs = 5 * context.deadlineMs;
    if (WaitForSingleObject(crowd.Get(), deadlineMs) != WAIT_OBJECT_0)
    {
        TerminateProcess(crowd.Get(), 1);
        WaitForSingleObject(crowd.Get(), 5000);
        why.Add(L"the crowd had not ended after " + std::to_wstring(deadlineMs / 1000) + L" s (ended by the check)");
    }
    GetExitCodeProcess(crowd.Get(), &exitCode);
    if (const WhyNot machineFault = MachineFaultOfExitCode(exitCode))
        why.MachineStopped(program + L": " + *machineFault);
    return why;
}
} // namespace

CaseVerdict CheckManyTogether(const CheckContext& context)
{
    const CInstall install(context, L"Crowd");
    const std::wstring result = JoinPath(context.work, L"crowd.txt");
    DWORD crowdExit = 0;
    CFindings crowdRun = RunCrowd(context, install.Launcher(), result, crowdExit);
    const std::string text = ReadWholeFile(result);
    DeleteFileW(Extended(result).c_str());
    if (crowdRun.Empty() && crowdExit != 0)
        crowdRun.Add(L"the crowd fixture failed (exit code " + std::to_wstring(crowdExit) + L")");
    if (!crowdRun.Empty())
        return Concluded(crowdRun);
    CFindings findings;
    // "<i> exit=<code> ms=<ms>" a launcher, then "job total=<n> active=<n>".
    int launchers = 0;
    std::wstring failedExits;
    // 50 programs with windows at once may spend a desktop heap that is small (one that is not
    // interactive): a launcher the machine ended before it ran a line tells nothing, and is left
    // out of what the others are judged by; the case could not run here only where every one was.
    std::set<int> stopped;
    std::wstring firstStopped;
    unsigned long total = 0, active = 0;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        int index = 0;
        unsigned long code = 0;
        if (std::sscanf(line.c_str(), "job total=%lu active=%lu", &total, &active) == 2)
            continue;
        if (std::sscanf(line.c_str(), "%d exit=%lu", &index, &code) == 2)
        {
            ++launchers;
            const LauncherRefusal refusal = context.RefusalOfLauncher(install.Launcher(), true, static_cast<DWORD>(code));
            if (refusal.machine)
            {
                stopped.insert(index);
                if (firstStopped.empty())
                    firstStopped = L"launcher " + std::to_wstring(index) + L" of the crowd: " + *refusal.machine;
            }
            else if (code != 0)
                failedExits += (failedExits.empty() ? L"" : L", ") + std::to_wstring(index) + L": " + std::to_wstring(code) +
                               (refusal.launchers ? L" (" + *refusal.launchers + L")" : L"");
        }
    }
    findings.ExpectNumber(L"launchers that reported", kTogether, static_cast<unsigned long>(launchers));
    findings.Expect(failedExits.empty(), L"exit codes", L"0 for each", failedExits);
    findings.ExpectNumber(L"processes still running", 0, active);

    // Launcher i hands on  run<i> "blank separated <i>".
    std::set<int> launched;
    std::wstring damaged;
    const std::vector<CompanionStart> companions = TakeCompanionRecords(install.Path());
    for (const CompanionStart& companion : companions)
    {
        const std::wstring tail = ProgramNameAndTail(companion.commandLine).second;
        int first = -1;
        if (std::swscanf(tail.c_str(), L"run%d", &first) != 1 ||
            tail != L"run" + std::to_wstring(first) + L" \"blank separated " + std::to_wstring(first) + L"\"")
            damaged += (damaged.empty() ? L"" : L", ") + Shown(tail);
        else if (stopped.count(first) != 0)
            damaged += std::wstring(damaged.empty() ? L"" : L", ") + L"launcher " + std::to_wstring(first) +
                       L", which the machine stopped before it ran";
        else if (!launched.insert(first).second)
            damaged += std::wstring(damaged.empty() ? L"" : L", ") + L"launcher " + std::to_wstring(first) + L" twice";
    }
    if (launchers > 0 && stopped.size() == static_cast<std::size_t>(launchers) && damaged.empty())
        return CouldNotRunHere(firstStopped, L"every launcher of the crowd stopped so");
    findings.Expect(damaged.empty(), L"companions' arguments", L"each launcher's own, once", damaged);
    findings.Expect(!launched.empty(), L"companions started", L"at least one", L"none");
    findings.Expect(total == kTogether + companions.size(), L"processes", std::to_wstring(kTogether) + L" launchers and " +
                    std::to_wstring(companions.size()) + L" companions, nothing else", std::to_wstring(total));

    CFindings again;
    ExpectLaunched(again, context.LaunchQuoted(install.Path(), L" again"), install.Path(), L"again");
    const std::wstring left = stopped.empty() ? std::wstring()
                                              : std::to_wstring(stopped.size()) + L" left out, stopped by this machine before they ran (the first, " +
                                                    firstStopped + L")";
    // The others' findings are the launcher's whatever became of the next one; a next launcher
    // that the machine stopped is said, and decides the verdict only where nothing else was found.
    if (!findings.Empty() && again.MachineReason())
    {
        findings.Add(L"the next launcher could not run here: " + *again.MachineReason());
        return Failed(findings.Text() + (left.empty() ? L"" : L" (" + left + L")"));
    }
    findings.Add(L"the next launcher: ", again);
    if (findings.Empty())
        return Passed(std::to_wstring(launched.size()) + L" launched" + (left.empty() ? L"" : L"; " + left));
    CaseVerdict verdict = Concluded(findings);
    if (!left.empty())
        verdict.detail += L" (" + left + L")";
    return verdict;
}
