// KestrelCheck [--report FILE] [--development-build] [--deadline SECONDS] [--case NAME]...
//              path\to\LauncherKestrel.exe
//
// Checks a launcher file on the Windows it runs on, as that system starts it: in fresh install
// folders under the user's temporary folder, with the companion fixture beside it. One line a
// case, then "N passed, N failed" (", N skipped" when some were not applicable). Exit code 0 when
// none failed, 1 when one did, 2 when the check could not run (one line says why).

#include "CheckContext.h"
#include "Findings.h"
#include "Folders.h"
#include "Handle.h"
#include "KitStart.h"
#include "SystemFacts.h"

#include "start_in_job.h"

#include <cstdio>
#include <cwchar>
#include <memory>

namespace
{
const int kAllPassed = 0;
const int kSomeFailed = 1;
const int kCannotRun = 2;
const wchar_t kDefaultReport[] = L"KestrelCheck-report.txt";
const wchar_t kUsage[] = L"usage: KestrelCheck.exe [--report FILE] [--development-build] [--deadline SECONDS] [--case NAME]... "
                         L"path\\to\\LauncherKestrel.exe";
const wchar_t* const kX86Fixtures[] = {L"Quillmere.exe", L"kestrel_planted.dll", L"kestrel_loader.exe", L"kestrel_crowd.exe"};
const unsigned long kMostDeadlineSeconds = 3600;
// The last case, which every run has: the check's folder is gone.
const wchar_t kNothingLeftBehind[] = L"nothing left behind";

int CannotRun(const std::wstring& why)
{
    WriteLine(STD_ERROR_HANDLE, L"KestrelCheck: " + why);
    return kCannotRun;
}

// Every case in the order the check runs them. While the context is listing, each only names
// itself; the DLLs a debugged launch loaded feed the planting cases.
void RunCases(const CheckContext& context)
{
    CheckVersionStrings(context);
    CheckSignature(context);
    CheckTypicalRun(context);
    const std::vector<std::wstring> loadedByALaunch = CheckUnderDebugger(context);
    CheckCommandLines(context);
    CheckInstanceMutex(context);
    CheckRefusals(context);
    CheckLauncherNames(context);
    CheckLongInstallPaths(context);
    CheckPlantedDlls(context, loadedByALaunch);
    CheckManyTogether(context);
}

// The creation flags with which the check can put what it starts in a job of its own, and the
// report's line on it; or false with `why`. A process already in a job (some CI agents and shells
// start programs in one) can join no other before Windows 8, unless it breaks away from the outer
// job, which that job must allow. Tried on a suspended fixture that is ended before it runs
// anything.
bool JobStartFlags(const CheckContext& context, DWORD& flags, std::wstring& note, std::wstring& why)
{
    flags = 0;
    note = L"jobs: what the check starts runs in jobs of its own";
    BOOL inJob = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) || !inJob)
        return true;
    const std::wstring probe = context.Fixture(kCompanionName);
    for (const DWORD tried : {DWORD{0}, DWORD{CREATE_BREAKAWAY_FROM_JOB}})
    {
        const CHandle job(CreateJobForStartedPrograms());
        const StartOptions options = {FALSE, nullptr, nullptr, tried};
        PROCESS_INFORMATION process;
        const StartResult result = !job ? START_NOT_CREATED
                                        : StartInJob(job.Get(), probe.c_str(), (L"\"" + probe + L"\"").c_str(), nullptr, options, &process);
        if (result == START_DONE)
        {
            const CHandle thread(process.hThread);
            const CHandle started(process.hProcess);
            TerminateProcess(started.Get(), 0); // never resumed: it has done nothing
            flags = tried;
            note = flags != 0 ? L"jobs: the check runs in a job; what it starts breaks away from it into jobs of its own"
                              : L"jobs: the check runs in a job; what it starts runs in jobs of its own within it";
            return true;
        }
        why = L"error " + std::to_wstring(GetLastError());
    }
    why = L"the check runs inside a job that lets it neither start programs in a job of its own nor break away from it (" + why +
          L"; a system before Windows 8 nests no jobs): run it from a plain command prompt";
    return false;
}

// The files among the check's own and the launcher that carry a Mark of the Web.
std::wstring MarkedFiles(const CheckContext& context, const std::wstring& check)
{
    std::vector<std::wstring> files = {check, context.launcher};
    for (const wchar_t* fixture : kX86Fixtures)
        files.push_back(context.Fixture(fixture));
    if (context.architecture != L"x86")
        for (const wchar_t* fixture : {L"kestrel_planted.dll", L"kestrel_loader.exe"})
            files.push_back(context.LauncherArchitectureFixture(fixture));
    std::wstring marked;
    for (const std::wstring& file : files)
        if (CarriesMarkOfTheWeb(file))
            marked += (marked.empty() ? L"" : L", ") + file;
    return marked;
}

// A whole number of seconds from 1 to kMostDeadlineSeconds, or 0.
unsigned long Seconds(const std::wstring& text)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of(L"0123456789") != std::wstring::npos)
        return 0;
    const unsigned long seconds = std::wcstoul(text.c_str(), nullptr, 10);
    return seconds <= kMostDeadlineSeconds ? seconds : 0;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    CheckContext context;
    std::wstring reportPath = kDefaultReport;
    std::wstring launcherArgument;
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring argument = argv[i];
        const bool valued = argument == L"--report" || argument == L"--case" || argument == L"--deadline";
        if (valued && i + 1 == argc)
            return CannotRun(std::wstring(kUsage) + L" (" + argument + L" needs a value)");
        if (argument == L"--report")
            reportPath = argv[++i];
        else if (argument == L"--case")
            context.selected.insert(argv[++i]);
        else if (argument == L"--deadline")
        {
            const unsigned long seconds = Seconds(argv[++i]);
            if (seconds == 0)
                return CannotRun(L"--deadline " + Shown(argv[i]) + L": expected a whole number of seconds from 1 to " +
                                 std::to_wstring(kMostDeadlineSeconds));
            context.deadlineMs = seconds * 1000;
        }
        else if (argument == L"--development-build")
            context.developmentBuild = true;
        else if (argument.compare(0, 2, L"--") == 0 || !launcherArgument.empty())
            return CannotRun(std::wstring(kUsage) + L" (" + Shown(argument) + L" is not one of these)");
        else
            launcherArgument = argument;
    }
    if (launcherArgument.empty())
        return CannotRun(kUsage);

    LauncherFile launcher;
    std::wstring why;
    if (!ReadLauncherFile(launcherArgument, launcher, why))
        return CannotRun(why);
    context.launcher = launcher.path;
    context.machine = launcher.machine;
    context.architecture = launcher.architecture;

    const std::wstring check = OwnPath();
    context.fixtures = JoinPath(FolderOf(check), L"fixtures");
    for (const wchar_t* fixture : kX86Fixtures)
        if (!FileExists(context.Fixture(fixture)))
            return CannotRun(context.Fixture(fixture) + L" is missing: copy the whole windows-check folder");
    if (context.developmentBuild && !FileExists(context.LauncherArchitectureFixture(kDevelopmentRootName)))
        return CannotRun(context.LauncherArchitectureFixture(kDevelopmentRootName) + L" is missing: copy the whole windows-check folder");

    // A name asked for that no case has would select nothing, and a run of nothing must not pass.
    context.listing = true;
    RunCases(context);
    context.listing = false;
    context.known.insert(kNothingLeftBehind);
    for (const std::wstring& name : context.selected)
        if (context.known.count(name) == 0)
            return CannotRun(L"--case " + Shown(name) + L": the check has no case of that name");

    std::wstring jobs;
    if (!JobStartFlags(context, context.startFlags, jobs, why))
        return CannotRun(why);

    // A launcher at work, or any program that holds the instance mutex, would keep every
    // launcher of the check from launching.
    if (InstanceMutexHeld())
        return CannotRun(L"the instance mutex exists: a launcher or a program it started holds it; run the check once it has ended");

    std::unique_ptr<CStagedFolder> work = MakeWorkFolder(L"KestrelCheck", why);
    if (!work)
        return CannotRun(why);
    context.work = work->Path();

    CReport report;
    if (!report.Open(reportPath))
        return CannotRun(reportPath + L": cannot be written (error " + std::to_wstring(GetLastError()) + L")");
    context.report = &report;
    CDebugMonitor monitor;
    monitor.Start();
    context.monitor = &monitor;

    report.Note(L"KestrelCheck: " + context.launcher + L" (" + context.architecture + L")");
    for (const std::wstring& line : DescribeSystem(L"check"))
        report.Note(line);
    report.Note(L"install folders under " + context.work);
    report.Note(jobs);
    report.Note(L"deadline for a hung launch: " + std::to_wstring(context.deadlineMs / 1000) + L" s (a slow launch that ends passes)");
    const std::wstring marked = MarkedFiles(context, check);
    report.Note(marked.empty() ? L"Mark of the Web: none on the check's files or the launcher"
                               : L"Mark of the Web (downloaded files, Zone.Identifier) on: " + marked +
                                     L". The check staged copies without it; unblock the folder (its Properties, Unblock) before you run "
                                     L"the launcher from it yourself");
    report.Note(monitor.Unavailable().empty() ? L"debugger output: read as a debug monitor (DBWIN_BUFFER)"
                                              : L"debugger output: not read, " + monitor.Unavailable() +
                                                    L"; the launch descriptions are not checked");
    if (!context.selected.empty())
        report.Note(L"cases asked for: " + std::to_wstring(context.selected.size()) + L" of " + std::to_wstring(context.known.size()));

    report.StartTiming();
    RunCases(context);
    // Each case ended what it started and removed its folders; what is left now, it could not.
    const std::wstring left = work->Path();
    work.reset();
    if (GetFileAttributesW(Extended(left).c_str()) == INVALID_FILE_ATTRIBUTES)
        report.Case(kNothingLeftBehind, Verdict::kPassed);
    else
        report.Case(kNothingLeftBehind, Verdict::kFailed, L"the check could not remove " + Shown(left) +
                                                                  L": a program it started may still hold a file there");
    report.Close();
    if (report.Failed() > 0)
        return kSomeFailed;
    // No case failed, but some told nothing: the machine kept a program from running.
    if (report.CouldNotRun() > 0)
        return CannotRun(std::to_wstring(report.CouldNotRun()) + L" case(s) could not run here, for a reason of this machine, not of "
                         L"the launcher; the first, " + report.FirstMachineFault() + L"; the report has each");
    return kAllPassed;
}
