/*
 * Turns a LaunchOutcome into findings. ExpectEnded, shared by ExpectLaunched and
 * ExpectNothingStarted, records the machine's fault, a failed start, the exit code and any
 * leftover processes. The two callers then check the process count and the companion's records.
 * ExpectDescription and WayTaken read the lines the program sent to the debugger.
 */
#include "LaunchExpectations.h"

#include "Folders.h"
#include "Report.h"

#include <windows.h>

// Matched exactly by ExpectDescription callers and by WayTaken, which reads it as a start through
// the shell.
const wchar_t kLaunchSucceeded[] = L"successful, returned a value greater than 32";

void ExpectExitCodeZero(CFindings& findings, DWORD exitCode)
{
    // STILL_ACTIVE is LaunchOutcome's default and is kept when the program had not ended, so a
    // real exit code equal to it reads as still running.
    findings.Expect(exitCode == 0, L"launcher's exit code", L"0",
                    exitCode == STILL_ACTIVE ? L"still running at the deadline (ended by the check)" : std::to_wstring(exitCode));
}

namespace
{
// Whatever follows, the machine's reason goes with the findings, and a refusal that is the
// launcher's own says why it is.
void ExpectEnded(CFindings& findings, const LaunchOutcome& launch)
{
    // Runs first, so the machine's reason is recorded even when nothing started.
    findings.MachineStopped(launch.machineFault);
    if (!launch.started)
    {
        findings.Add(L"the launcher could not be started (error " + std::to_wstring(launch.startError) + L")");
        if (launch.launchersOwnRefusal)
            findings.Add(*launch.launchersOwnRefusal);
        return;
    }
    ExpectExitCodeZero(findings, launch.exitCode);
    if (launch.launchersOwnRefusal)
        findings.Add(*launch.launchersOwnRefusal);
    // A runaway wait names the total: 3 still running of 17 started gives "3 of 17 started, a
    // chain of starts".
    findings.Expect(launch.stillRunning == 0, L"processes still running when the launch was over", L"none",
                    std::to_wstring(launch.stillRunning) + (launch.runaway ? L" of " + std::to_wstring(launch.processes) +
                                                                                 L" started, a chain of starts (ended by the check)"
                                                                           : L" at the deadline (ended by the check)"));
}
} // namespace

void ExpectLaunched(CFindings& findings, const LaunchOutcome& launch, const std::wstring& folder, const std::wstring& tail)
{
    ExpectEnded(findings, launch);
    // Without a start there are no counts or records to check.
    if (!launch.started)
        return;
    findings.Expect(launch.processes == 2, L"processes", L"2 (the launcher and the companion)", std::to_wstring(launch.processes));
    findings.ExpectNumber(L"companion starts", 1, static_cast<unsigned long>(launch.companions.size()));
    // Companion details are checked only when exactly one record exists; otherwise the count
    // finding stands alone.
    if (launch.companions.size() != 1)
        return;
    const CompanionStart& start = launch.companions[0];
    const auto nameAndTail = ProgramNameAndTail(start.commandLine);
    std::wstring program = nameAndTail.first;
    // Strips the surrounding quotes: "\"C:\x\Quillmere.exe\"" becomes C:\x\Quillmere.exe, while an
    // unquoted name stays as it is.
    if (program.size() >= 2 && program.front() == L'"' && program.back() == L'"')
        program = program.substr(1, program.size() - 2);
    findings.Expect(SamePath(program, JoinPath(folder, L"Quillmere.exe")), L"companion's program", Shown(JoinPath(folder, L"Quillmere.exe")),
                    Shown(program));
    findings.ExpectText(L"companion's arguments", tail, nameAndTail.second);
    findings.Expect(SamePath(start.workingDirectory, folder), L"companion's working directory", Shown(folder),
                    Shown(start.workingDirectory));
    // The companion must record SW_SHOW ("5"), although the launcher itself is given
    // SW_SHOWNORMAL.
    findings.ExpectText(L"companion's show state (STARTUPINFO)", std::to_wstring(SW_SHOW), start.showState);
}

void ExpectNothingStarted(CFindings& findings, const LaunchOutcome& launch)
{
    ExpectEnded(findings, launch);
    if (!launch.started)
        return;
    findings.Expect(launch.processes == 1, L"processes", L"1 (the launcher alone)", std::to_wstring(launch.processes));
    findings.ExpectNumber(L"companion starts", 0, static_cast<unsigned long>(launch.companions.size()));
}

void ExpectLineAmong(CFindings& findings, CReport& report, const std::wstring& what, const std::vector<std::wstring>& lines,
                     const std::wstring& expected)
{
    // Exactly one match is required, so two copies of the expected line fail too: for {A, B, A}
    // with A expected, found is 2, the check fails, and B is noted as another line.
    std::size_t found = 0;
    std::wstring seen, others;
    for (const std::wstring& line : lines)
    {
        seen += (seen.empty() ? L"" : L" | ") + Shown(line);
        if (line == expected)
            ++found;
        else
            others += (others.empty() ? L"" : L" | ") + Shown(line);
    }
    findings.Expect(found == 1, what, Shown(expected) + L" once", seen.empty() ? L"nothing" : seen);
    if (!others.empty())
        report.Note(what + L", other lines: " + others);
}

void ExpectDescription(CFindings& findings, CReport& report, const LaunchOutcome& launch, const std::wstring& description, bool monitored)
{
    // Without the monitor, or without a start, no description is checked.
    if (!monitored || !launch.started)
        return;
    ExpectLineAmong(findings, report, L"description sent to the debugger", launch.descriptions, description);
}

std::wstring WayTaken(const LaunchOutcome& launch)
{
    const std::wstring directly = L"started directly: ";
    const std::wstring refused = L"Not started: the shell refused a command line of ";
    // The first matching line wins: the success text maps to "through the shell", a line starting
    // with either prefix is returned whole, and an empty string means no line matched.
    for (const std::wstring& line : launch.descriptions)
    {
        if (line == kLaunchSucceeded)
            return L"through the shell";
        if (line.compare(0, directly.size(), directly) == 0 || line.compare(0, refused.size(), refused) == 0)
            return line;
    }
    return L"";
}
