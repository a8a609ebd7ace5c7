/*
 * Holds what every case needs to stage and launch: the fixture paths, the start flags, the
 * deadline and the monitor. CheckContext::Run is the one path for a launch. It adds the context's
 * flags and deadline, runs the launch, and then sorts a failure into the machine's fault or the
 * launcher's own refusal. A start of the launcher file goes through RefusalOfLauncher, and any
 * other program's machine fault is prefixed with that program's path.
 */
#include "CheckContext.h"

#include "Folders.h"
#include "Handle.h"
#include "MachineFaults.h"

const wchar_t kLauncherName[] = L"LauncherKestrel.exe";
const wchar_t kCompanionName[] = L"Quillmere.exe";
const wchar_t kDevelopmentRootName[] = L"development-root.cer";
const wchar_t* const kCheckFixtures[4] = {kCompanionName, L"kestrel_planted.dll", L"kestrel_loader.exe", L"kestrel_crowd.exe"};
const wchar_t* const kLauncherArchitectureFixtures[2] = {L"kestrel_planted.dll", L"kestrel_loader.exe"};

std::wstring CheckContext::Fixture(const std::wstring& name) const
{
    // The check's own fixtures always come from the x86 folder, whatever architecture the launcher
    // is.
    return JoinPath(JoinPath(fixtures, L"x86"), name);
}

std::wstring CheckContext::LauncherArchitectureFixture(const std::wstring& name) const
{
    return JoinPath(JoinPath(fixtures, architecture), name);
}

LaunchOutcome CheckContext::LaunchQuoted(const std::wstring& folder, const std::wstring& after, const std::wstring& directory) const
{
    LaunchRequest request;
    request.program = JoinPath(folder, kLauncherName);
    request.commandLine = L"\"" + request.program + L"\"" + after;
    request.directory = directory;
    request.recordFolder = folder;
    return Run(request);
}

LaunchOutcome CheckContext::Run(LaunchRequest request) const
{
    // The flags are OR-ed in, so the request's own flags survive; the deadline, by contrast, is
    // always replaced by the context's.
    request.creationFlags |= startFlags;
    request.deadlineMs = deadlineMs;
    LaunchOutcome outcome = RunLaunch(request, *monitor);
    if (request.launcherFile)
    {
        const LauncherRefusal refusal =
            RefusalOfLauncher(request.program, outcome.started, outcome.started ? outcome.exitCode : outcome.startError);
        outcome.machineFault = refusal.machine;
        outcome.launchersOwnRefusal = refusal.launchers;
    }
    else if (outcome.machineFault)
        outcome.machineFault = request.program + L": " + *outcome.machineFault;
    return outcome;
}

namespace
{
// The error with which `program` does not start, or 0 where it starts (it is ended at once,
// before it runs a line).
DWORD StartError(const std::wstring& program, DWORD creationFlags)
{
    STARTUPINFOW startup = StartupInfo(false);
    PROCESS_INFORMATION process;
    std::wstring commandLine = L"\"" + program + L"\"";
    // CREATE_SUSPENDED means the process is ended before its first instruction, so only the
    // loader's acceptance of the file is tested.
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, creationFlags | CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process))
        return GetLastError();
    const CHandle thread(process.hThread);
    const CHandle started(process.hProcess);
    TerminateProcess(started.Get(), 1);
    // Waits at most five seconds for the ended process to go.
    WaitForSingleObject(started.Get(), 5000);
    return 0;
}
} // namespace

LauncherRefusal CheckContext::RefusalOfLauncher(const std::wstring& program, bool started, DWORD code) const
{
    LauncherRefusal refusal;
    // STILL_ACTIVE means a started launcher had not exited when it was judged, so it shows no
    // fault.
    const WhyNot machineFault = !started ? MachineFaultOfStartError(code) : code == STILL_ACTIVE ? WhyNot() : MachineFaultOfExitCode(code);
    if (!machineFault)
        return refusal;
    const std::wstring& reason = *machineFault;
    // A development signature is meant to be unknown to the machine; a release's must not be.
    if (IsCodeIntegrityRefusal(code) && !developmentBuild)
    {
        refusal.launchers = L"this machine's code integrity refuses the launcher file itself (" + reason +
                            L"): a release that users of Smart App Control or of such a policy cannot run";
        return refusal;
    }
    // CreateProcessW says ERROR_NOT_ENOUGH_MEMORY for a header that asks for more than it may as
    // well as for a machine short of memory: a program of the kit's tells which.
    if (!started && code == ERROR_NOT_ENOUGH_MEMORY)
    {
        // The kit's companion is a file known to start, started with the same flags as the
        // launcher. If it also fails, the memory error is the machine's.
        const DWORD control = StartError(Fixture(kCompanionName), startFlags);
        if (control == 0)
        {
            refusal.launchers = L"the launcher file was refused for want of memory (" + reason + L"), but the kit's own " +
                                std::wstring(kCompanionName) + L" started at once: the file, not this machine's memory";
            return refusal;
        }
        refusal.machine = program + L": " + reason + L"; the kit's own " + std::wstring(kCompanionName) +
                          L" could not be started either (error " + std::to_wstring(control) + L")";
        return refusal;
    }
    // Every other fault is the machine's, named with the program's path.
    refusal.machine = program + L": " + reason;
    return refusal;
}
