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
// `exitCode`; or what kept it from running, or from ending.
WhyNot RunCrowd(const CheckContext& context, const std::wstring& launcher, const std::wstring& result, DWORD& exitCode)
{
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
            context.report->MachineFault(program + L": " + *machineFault);
        return L"the crowd fixture could not be started (error " + std::to_wstring(error) + L")";
    }
    const CHandle thread(process.hThread);
    const CHandle crowd(process.hProcess);
    exitCode = STILL_ACTIVE;
    WhyNot why;
    // The crowd waits up to two minutes for its launchers, then as long for what they started.
    const DWORD deadlineMs = 5 * context.deadlineMs;
    if (WaitForSingleObject(crowd.Get(), deadlineMs) != WAIT_OBJECT_0)
    {
        TerminateProcess(crowd.Get(), 1);
        WaitForSingleObject(crowd.Get(), 5000);
        why = L"the crowd had not ended after " + std::to_wstring(deadlineMs / 1000) + L" s (ended by the check)";
    }
    GetExitCodeProcess(crowd.Get(), &exitCode);
    if (const WhyNot machineFault = MachineFaultOfExitCode(exitCode))
        context.report->MachineFault(program + L": " + *machineFault);
    return why;
}
} // namespace

CaseVerdict CheckManyTogether(const CheckContext& context)
{
    const CInstall install(context, L"Crowd");
    const std::wstring result = JoinPath(context.work, L"crowd.txt");
    DWORD crowdExit = 0;
    const WhyNot why = RunCrowd(context, install.Launcher(), result, crowdExit);
    const std::string text = ReadWholeFile(result);
    DeleteFileW(Extended(result).c_str());
    if (why || crowdExit != 0)
        return Failed(!why ? L"the crowd fixture failed (exit code " + std::to_wstring(crowdExit) + L")" : *why);
    CFindings findings;
    // "<i> exit=<code> ms=<ms>" a launcher, then "job total=<n> active=<n>".
    int launchers = 0;
    std::wstring failedExits;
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
            if (code != 0)
                failedExits += (failedExits.empty() ? L"" : L", ") + std::to_wstring(index) + L": " + std::to_wstring(code);
            // 50 programs with windows at once may spend a desktop heap that is small (one that is
            // not interactive): their launchers end before they run a line.
            if (const WhyNot machineFault = MachineFaultOfExitCode(static_cast<DWORD>(code)))
                context.report->MachineFault(L"launcher " + std::to_wstring(index) + L" of the crowd: " + *machineFault);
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
        else if (!launched.insert(first).second)
            damaged += std::wstring(damaged.empty() ? L"" : L", ") + L"launcher " + std::to_wstring(first) + L" twice";
    }
    findings.Expect(damaged.empty(), L"companions' arguments", L"each launcher's own, once", damaged);
    findings.Expect(!launched.empty(), L"companions started", L"at least one", L"none");
    findings.Expect(total == kTogether + companions.size(), L"processes", std::to_wstring(kTogether) + L" launchers and " +
                    std::to_wstring(companions.size()) + L" companions, nothing else", std::to_wstring(total));

    CFindings again;
    ExpectLaunched(again, context.LaunchQuoted(install.Path(), L" again"), install.Path(), L"again");
    if (!again.Empty())
        findings.Add(L"the next launcher: " + again.Text());
    return Concluded(findings, std::to_wstring(launched.size()) + L" launched");
}
