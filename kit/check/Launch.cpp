#include "Launch.h"

#include "DebugMonitor.h"
#include "Folders.h"
#include "Handle.h"
#include "MachineFaults.h"

#include "start_in_job.h"

namespace
{
const DWORD kDescriptionWaitMs = 2000;
const DWORD kPollMs = 20;
// A launch runs the launcher and the companion; a few more would be a fault to report, many more
// a chain of starts without end (a launcher that starts itself), which the wait need not sit out.
const DWORD kMostProcesses = 16;

// Waits until nothing runs in the job, the deadline has passed, or the job ran more processes
// than any launch makes; the job's accounting as it then stands.
JOBOBJECT_BASIC_ACCOUNTING_INFORMATION WaitForLaunch(HANDLE job, DWORD deadlineMs, bool& runaway)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    ZeroMemory(&accounting, sizeof(accounting));
    const DWORD start = GetTickCount();
    while (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof(accounting), nullptr) &&
           accounting.ActiveProcesses != 0 && GetTickCount() - start < deadlineMs)
    {
        if (accounting.TotalProcesses > kMostProcesses)
        {
            runaway = true;
            break;
        }
        Sleep(kPollMs);
    }
    return accounting;
}

std::vector<std::wstring> Fields(const std::wstring& text)
{
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (std::size_t zero = text.find(L'\0'); zero != std::wstring::npos; zero = text.find(L'\0', start))
    {
        fields.push_back(text.substr(start, zero - start));
        start = zero + 1;
    }
    return fields;
}
} // namespace

std::vector<CompanionStart> TakeCompanionRecords(const std::wstring& folder)
{
    std::vector<CompanionStart> starts;
    for (const std::wstring& name : FilesIn(folder, L"Quillmere.*.record"))
    {
        const std::wstring path = JoinPath(folder, name);
        std::vector<std::wstring> fields = Fields(ReadWholeUtf16File(path));
        fields.resize(3);
        starts.push_back(CompanionStart{fields[0], fields[1], fields[2]});
        DeleteFileW(Extended(path).c_str());
    }
    return starts;
}

std::pair<std::wstring, std::wstring> ProgramNameAndTail(const std::wstring& commandLine)
{
    std::size_t end;
    if (!commandLine.empty() && commandLine[0] == L'"')
    {
        end = commandLine.find(L'"', 1);
        end = end == std::wstring::npos ? commandLine.size() : end + 1;
    }
    else
    {
        end = commandLine.find_first_of(L" \t");
        if (end == std::wstring::npos)
            end = commandLine.size();
    }
    std::wstring rest = commandLine.substr(end);
    if (!rest.empty() && (rest[0] == L' ' || rest[0] == L'\t'))
        rest.erase(0, 1);
    return {commandLine.substr(0, end), rest};
}

LaunchOutcome RunLaunch(const LaunchRequest& request, CDebugMonitor& monitor)
{
    LaunchOutcome outcome;
    TakeCompanionRecords(request.recordFolder); // none left from an earlier start
    monitor.Discard();

    const CHandle job(CreateJobForStartedPrograms());
    if (!job)
    {
        outcome.startError = GetLastError();
        return outcome;
    }
    const STARTUPINFOW startup = StartupInfo(request.asShortcut);
    const StartOptions options = {FALSE, nullptr, &startup, request.creationFlags};
    PROCESS_INFORMATION process;
    const StartResult result = StartInJob(job.Get(), request.program.c_str(), request.commandLine.c_str(),
                                          request.directory.empty() ? nullptr : request.directory.c_str(), options, &process);
    if (result != START_DONE)
    {
        outcome.startError = GetLastError();
        outcome.machineFault = MachineFaultOfStartError(outcome.startError);
        return outcome;
    }
    outcome.started = true;
    outcome.processId = process.dwProcessId;
    const CHandle thread(process.hThread);
    const CHandle program(process.hProcess);
    ResumeThread(thread.Get());
    // One deadline for the launcher and everything it started, the launcher's own end included.
    const JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = WaitForLaunch(job.Get(), request.deadlineMs, outcome.runaway);
    if (WaitForSingleObject(program.Get(), 0) == WAIT_OBJECT_0)
        GetExitCodeProcess(program.Get(), &outcome.exitCode);
    outcome.machineFault = outcome.exitCode == STILL_ACTIVE ? WhyNot() : MachineFaultOfExitCode(outcome.exitCode);
    outcome.processes = accounting.TotalProcesses;
    outcome.stillRunning = accounting.ActiveProcesses;
    TerminateJobObject(job.Get(), 1);

    outcome.companions = TakeCompanionRecords(request.recordFolder);
    outcome.descriptions = monitor.TakeMessagesOf(process.dwProcessId, outcome.stillRunning == 0 ? kDescriptionWaitMs : 0);
    return outcome;
}
