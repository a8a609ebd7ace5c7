// KestrelCheck [--report FILE] [--development-build] [--deadline SECONDS] [--case NAME]...
//              path\to\LauncherKestrel.exe
//
// Checks a launcher file on the Windows it runs on, as that system starts it: in fresh install
// folders under the user's temporary folder, with the companion fixture beside it. One line a
// case, then "N passed, N failed" (", N skipped" when some were skipped, ", N could not run here"
// when the machine kept some from running). Exit code 0 when every case passed or was skipped, 1
// when one failed, 2 when the check could not run (one line says why), 3 when it ran to the end,
// none failed, and some could not run here (one line names the first).

#include "CaseRunner.h"
#include "Cases.h"
#include "CheckCommandLine.h"
#include "CheckContext.h"
#include "Folders.h"
#include "JobStartFlags.h"
#include "KitStart.h"
#include "MarkOfTheWebNote.h"
#include "SystemFacts.h"

#include <memory>

namespace
{
// The launcher file and the kit's own files beside the check, into `context`; or why not, where one
// is missing or wrong.
WhyNot ReadKitFiles(const CheckOptions& options, CheckContext& context)
{
    LauncherFile launcher;
    if (const WhyNot why = ReadLauncherFile(options.launcher, launcher))
        return why;
    context.launcher = launcher.path;
    context.machine = launcher.machine;
    context.architecture = launcher.architecture;
    context.developmentBuild = options.developmentBuild;
    context.deadlineMs = options.deadlineMs;
    context.fixtures = KitFixturesFolder();
    std::vector<std::wstring> needed;
    for (const wchar_t* fixture : kCheckFixtures)
        needed.push_back(context.Fixture(fixture));
    // Either rule needs the development root: one to pass it, the other to refuse it.
    needed.push_back(context.LauncherArchitectureFixture(kDevelopmentRootName));
    return MissingKitFile(needed);
}

// The report's head: the file under test, the system, and how the check works on it here.
void DescribeRun(const CheckContext& context, const std::wstring& jobs, CReport& report)
{
    report.Note(L"KestrelCheck: " + context.launcher + L" (" + context.architecture + L")");
    for (const std::wstring& line : DescribeSystem(L"check"))
        report.Note(line);
    report.Note(L"install folders under " + context.work);
    report.Note(jobs);
    report.Note(L"deadline for a hung launch: " + std::to_wstring(context.deadlineMs / 1000) + L" s (a slow launch that ends passes)");
    report.Note(MarkOfTheWebNote(context, OwnPath()));
    report.Note(context.Monitored() ? L"debugger output: read as a debug monitor (DBWIN_BUFFER)"
                                    : L"debugger output: not read, " + *context.monitor->Unavailable() +
                                          L"; the launch descriptions are not checked");
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    CheckOptions options;
    if (const WhyNot why = ReadCheckCommandLine(argc, argv, options))
        return CannotRun(*why);

    // Before anything starts: the files, the names asked for, and what would keep every launch
    // from running as it should.
    CheckContext context;
    if (const WhyNot why = ReadKitFiles(options, context))
        return CannotRun(*why);
    const std::vector<CheckCase> cases = CheckCases();
    // A name asked for that no case has would select nothing, and a run of nothing must not pass.
    if (const std::optional<std::wstring> unknown = UnknownCaseName(cases, options.cases))
        return CannotRun(L"--case " + Shown(*unknown) + L": the check has no case of that name");
    std::wstring jobs;
    if (const WhyNot why = JobStartFlags(context.Fixture(kCompanionName), context.startFlags, jobs))
        return CannotRun(*why);
    // A launcher at work, or any program that holds the instance mutex, would keep every
    // launcher of the check from launching.
    if (InstanceMutexHeld())
        return CannotRun(L"the instance mutex exists: a launcher or a program it started holds it; run the check once it has ended");
    std::unique_ptr<CStagedFolder> work;
    if (const WhyNot why = MakeWorkFolder(L"KestrelCheck", work))
        return CannotRun(*why);
    context.work = work->Path();
    CReport report;
    if (!report.Open(options.reportPath))
        return CannotRun(options.reportPath + L": cannot be written (error " + std::to_wstring(GetLastError()) + L")");
    context.report = &report;
    CDebugMonitor monitor;
    monitor.Start();
    context.monitor = &monitor;

    DescribeRun(context, jobs, report);
    return RunCases(cases, options.cases, context, std::move(work), report);
}
