// KestrelBench [--rounds N] [--warm-up N] [--report FILE] path\to\LauncherKestrel.exe
//
// The launch time on the Windows it runs on: whole launches of the launcher and of the floor
// (the least program that makes the same calls, built as the launcher is), each from just before
// its creation to its end with the companion started, interleaved in a fresh order each round,
// after a warm-up. Prints each one's minimum, median and maximum and the ratio of the medians,
// with what the machine is. It measures and never judges a time: exit code 0 when every run
// launched as it should, 1 when one did not (it could not start, failed, hung, or did not start
// the companion once), 2 when it could not run at all (one line says why).
//
// The timing is kit/fixtures/launch_timing.h, the code `make bench` times the launches with under
// Wine.

#include "CommandLine.h"
#include "Folders.h"
#include "KitStart.h"
#include "Report.h"
#include "SystemFacts.h"

#include "launch_timing.h"

#include <cpuid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
enum BenchExitCode : int
{
    kMeasured = 0,
    kLaunchFailed = 1,
    kCannotRun = 2,
};
const wchar_t kUsage[] = L"usage: KestrelBench.exe [--rounds N] [--warm-up N] [--report FILE] path\\to\\LauncherKestrel.exe";
// Fewer than this many timed runs of each make a smoke run, not a figure, and the output says so.
const int kFewestForAFigure = 30;
// Where the launcher's code is emulated (x86 or x64 on ARM64), the emulator translates it on its
// first runs and keeps the translation: so many runs of each are warm-up at least.
const int kFewestWarmUpsEmulated = 20;
// Both candidates get the same arguments, a quoted one among them.
const wchar_t kTail[] = L"/a \"b c\"";

int CannotRun(const std::wstring& why)
{
    WriteLine(STD_ERROR_HANDLE, L"KestrelBench: " + why);
    return kCannotRun;
}

// A count from the command line: digits alone, from 1 to 100000 (0 too where `zeroAllowed`).
bool ReadCount(const std::wstring& text, bool zeroAllowed, int& count)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    count = std::stoi(text);
    return count <= 100000 && (zeroAllowed || count > 0);
}

struct BenchOptions
{
    std::wstring launcher; // as given
    std::wstring reportPath = L"KestrelBench-report.txt";
    int rounds = 100;
    int warmUp = 5;
};

// The options of the command line `argv`; or the line that refuses it.
WhyNot ReadBenchCommandLine(int argc, wchar_t** argv, BenchOptions& options)
{
    const std::vector<Option> known = {
        {L"--report", true, [&](const std::wstring& value) {
             options.reportPath = value;
             return WhyNot();
         }},
        {L"--rounds", true, [&](const std::wstring& value) {
             return ReadCount(value, false, options.rounds) ? WhyNot()
                                                            : L"--rounds " + Shown(value) + L": not a number of rounds from 1 to 100000";
         }},
        {L"--warm-up", true, [&](const std::wstring& value) {
             return ReadCount(value, true, options.warmUp) ? WhyNot()
                                                           : L"--warm-up " + Shown(value) + L": not a number of runs from 0 to 100000";
         }},
    };
    return ReadCommandLine(argc, argv, kUsage, known, options.launcher);
}

// Whether the processor says it runs under a hypervisor (CPUID leaf 1, bit 31 of ECX): a virtual
// machine, whose host other machines may share. Under x86 emulation this is the emulated
// processor's answer.
std::wstring HypervisorLine()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return L"hypervisor: not known (no CPUID leaf 1)";
    return (ecx & (1u << 31)) != 0 ? L"hypervisor: present (a virtual machine; its host may run others at the same time)"
                                   : L"hypervisor: none reported by the processor";
}

std::wstring Milliseconds(double value)
{
    wchar_t text[32];
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%.3f", value);
    return text;
}

double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 != 0 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2.0;
}

struct Candidate
{
    const wchar_t* name;
    std::wstring program;
    std::wstring commandLine;
    std::vector<double> times;
};

// What is wrong with one run, or nothing when it launched as it should: the program ended with
// exit code 0 and two processes ran in its job, itself and the companion.
WhyNot FaultOf(const TimedLaunch& run)
{
    if (run.milliseconds < 0)
        return L"could not be started (error " + std::to_wstring(run.startError) + L")";
    if (run.exitCode == STILL_ACTIVE)
        return L"still running after 30 s";
    if (run.exitCode != 0)
        return L"ended with exit code " + std::to_wstring(run.exitCode);
    if (run.processes != 2)
        return std::to_wstring(run.processes) + L" processes ran in its job, not 2 (itself and the companion)";
    return std::nullopt;
}

// The head of the output: what is timed, and on what.
std::vector<std::wstring> DescribeBench(const LauncherFile& file, LARGE_INTEGER frequency)
{
    std::vector<std::wstring> lines;
    lines.push_back(L"KestrelBench: whole launches, from just before the creation to the end with the companion started");
    lines.push_back(L"launcher: " + file.path + L" (" + file.architecture + L")");
    for (const std::wstring& line : DescribeSystem(L"bench"))
        lines.push_back(line);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    lines.push_back(L"logical processors: " + std::to_wstring(info.dwNumberOfProcessors));
    lines.push_back(HypervisorLine());
    lines.push_back(L"timer: QueryPerformanceCounter, " + std::to_wstring(frequency.QuadPart) + L" counts a second");
    return lines;
}

// Times the candidates in `folder`: `warmUp` untimed runs of each, then `rounds` rounds, each in a
// fresh order. Every run must launch, the warm-up's too: a time of a run that did not is no
// figure. Nothing when all did; else which did not, and how.
WhyNot TimeLaunches(std::vector<Candidate>& candidates, int warmUp, int rounds, const std::wstring& folder, LARGE_INTEGER frequency)
{
    for (int run = 0; run < warmUp; ++run)
    {
        WhyNot fault;
        for (Candidate& candidate : candidates)
        {
            const WhyNot what = FaultOf(TimeLaunch(candidate.program.c_str(), &candidate.commandLine[0], folder.c_str(), frequency));
            if (what && !fault)
                fault = std::wstring(candidate.name) + L", warm-up run " + std::to_wstring(run + 1) + L": " + *what;
        }
        if (fault)
            return fault;
    }
    int order[2] = {0, 1};
    std::srand(1); // the same orders every time
    for (int round = 0; round < rounds; ++round)
    {
        ShuffleOrder(order, 2);
        for (int index : order)
        {
            Candidate& candidate = candidates[index];
            const TimedLaunch run = TimeLaunch(candidate.program.c_str(), &candidate.commandLine[0], folder.c_str(), frequency);
            if (const WhyNot what = FaultOf(run))
                return std::wstring(candidate.name) + L", round " + std::to_wstring(round + 1) + L": " + *what;
            candidate.times.push_back(run.milliseconds);
        }
    }
    return std::nullopt;
}

// The figures: each candidate's minimum, median and maximum, and the ratio of the medians.
std::vector<std::wstring> Figures(const Candidate& launcher, const Candidate& floor, int rounds)
{
    const double floorMedian = Median(floor.times);
    std::vector<std::wstring> lines;
    lines.push_back(L"| candidate | runs | min ms | median ms | max ms | vs floor |");
    lines.push_back(L"| --- | ---: | ---: | ---: | ---: | ---: |");
    for (const Candidate* candidate : {&launcher, &floor})
    {
        const double median = Median(candidate->times);
        wchar_t ratio[32];
        std::swprintf(ratio, sizeof(ratio) / sizeof(ratio[0]), L"%.3fx", median / floorMedian);
        lines.push_back(std::wstring(L"| ") + candidate->name + L" | " + std::to_wstring(candidate->times.size()) + L" | " +
                        Milliseconds(*std::min_element(candidate->times.begin(), candidate->times.end())) + L" | " +
                        Milliseconds(median) + L" | " +
                        Milliseconds(*std::max_element(candidate->times.begin(), candidate->times.end())) + L" | " + ratio + L" |");
    }
    wchar_t ratio[64];
    std::swprintf(ratio, sizeof(ratio) / sizeof(ratio[0]), L"ratio of the medians, launcher to floor: %.3f", Median(launcher.times) / floorMedian);
    lines.push_back(ratio);
    if (rounds < kFewestForAFigure)
        lines.push_back(L"fewer than " + std::to_wstring(kFewestForAFigure) + L" rounds: a trial of the benchmark, not a figure");
    return lines;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    BenchOptions options;
    if (const WhyNot why = ReadBenchCommandLine(argc, argv, options))
        return CannotRun(*why);

    // Before anything is timed: the files, and what would make every start a refusal.
    LauncherFile file;
    if (const WhyNot why = ReadLauncherFile(options.launcher, file))
        return CannotRun(*why);
    // The floor and the companion of the launcher's own architecture, so that both candidates
    // start the same program.
    const std::wstring fixtures = JoinPath(KitFixturesFolder(), file.architecture);
    const std::wstring floorFile = JoinPath(fixtures, L"kestrel_bench_floor.exe");
    const std::wstring companionFile = JoinPath(fixtures, L"kestrel_bench_companion.exe");
    if (const WhyNot why = MissingKitFile({floorFile, companionFile}))
        return CannotRun(*why);
    // With the instance mutex held every start would be a refusal, timed as a launch.
    if (InstanceMutexHeld())
        return CannotRun(L"the instance mutex exists: a launcher or a program it started holds it; run the benchmark once it has ended");
    std::unique_ptr<CStagedFolder> work;
    if (const WhyNot why = MakeWorkFolder(L"KestrelBench", work))
        return CannotRun(*why);
    const std::wstring stagedLauncher = JoinPath(work->Path(), L"LauncherKestrel.exe");
    const std::wstring stagedFloor = JoinPath(work->Path(), L"KestrelFloor.exe");
    if (!CopyFileTo(file.path, stagedLauncher) || !CopyFileTo(floorFile, stagedFloor) ||
        !CopyFileTo(companionFile, JoinPath(work->Path(), L"Quillmere.exe")))
        return CannotRun(work->Path() + L": the programs cannot be copied there (error " + std::to_wstring(GetLastError()) + L")");
    CReport report;
    if (!report.Open(options.reportPath))
        return CannotRun(options.reportPath + L": cannot be written (error " + std::to_wstring(GetLastError()) + L")");

    // The run.
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<std::wstring> lines = DescribeBench(file, frequency);
    std::wstring warmUpNote;
    if (NativeMachine() == IMAGE_FILE_MACHINE_ARM64 && file.machine != IMAGE_FILE_MACHINE_ARM64 && options.warmUp < kFewestWarmUpsEmulated)
    {
        warmUpNote = L" (raised from " + std::to_wstring(options.warmUp) + L": the " + file.architecture +
                     L" code is emulated on this ARM64 machine, which translates it on its first runs)";
        options.warmUp = kFewestWarmUpsEmulated;
    }
    lines.push_back(L"rounds: " + std::to_wstring(options.rounds) + L" of each, interleaved in a fresh order each round, after " +
                    std::to_wstring(options.warmUp) + L" untimed warm-up runs of each" + warmUpNote);
    std::vector<Candidate> candidates = {
        {L"launcher", stagedLauncher, L"\"" + stagedLauncher + L"\" " + kTail, {}},
        {L"floor", stagedFloor, L"\"" + stagedFloor + L"\" " + kTail, {}},
    };
    const WhyNot fault = TimeLaunches(candidates, options.warmUp, options.rounds, work->Path(), frequency);

    // The report, whole on disk before the console says anything.
    if (!fault)
        for (const std::wstring& line : Figures(candidates[0], candidates[1], options.rounds))
            lines.push_back(line);
    else
        lines.push_back(L"failed: " + *fault);
    for (const std::wstring& line : lines)
        report.Note(line);
    for (const std::wstring& line : lines)
        WriteLine(STD_OUTPUT_HANDLE, line);
    return !fault ? kMeasured : kLaunchFailed;
}
