// The one list of the check's cases: their names, their order, and what each runs.

#include "Cases.h"

#include <memory>

std::vector<CheckCase> CheckCases(const CheckContext& context)
{
    // What the debugger case saw, which the planting cases plant too: empty where it did not run.
    const auto loadedByALaunch = std::make_shared<std::vector<std::wstring>>();
    const auto planting = std::make_shared<CSharedWork<PlantedDlls>>(
        [&context, loadedByALaunch] { return PlantedDllsFor(context, *loadedByALaunch); });
    const auto shortPathStart = std::make_shared<CSharedWork<CFindings>>([&context] { return ShortPathStart(context); });

    std::vector<CheckCase> cases = {
        {L"version strings", [&context] { return CheckVersionStrings(context); }},
        {L"Authenticode signature", [&context] { return CheckSignature(context); }},
        {L"typical run from a shortcut", [&context] { return CheckTypicalRun(context); }},
        {L"launch under a debugger", [&context, loadedByALaunch] { return CheckUnderDebugger(context, *loadedByALaunch); }},
    };
    for (std::size_t i = 0; i < kCommandLineCases.size(); ++i)
        cases.push_back({L"command line: " + std::wstring(kCommandLineCases[i].name),
                         [&context, i] { return CheckCommandLine(context, kCommandLineCases[i], i); }});
    cases.push_back({L"second launcher while the instance mutex is held", [&context] { return CheckInstanceMutex(context); }});
    cases.push_back({L"companion missing", [&context] { return CheckCompanionMissing(context); }});
    cases.push_back({L"a folder named Quillmere.exe", [&context] { return CheckCompanionIsAFolder(context); }});
    for (std::size_t i = 0; i < kLauncherNameCases.size(); ++i)
        cases.push_back({kLauncherNameCases[i].name, [&context, i] { return CheckLauncherName(context, kLauncherNameCases[i], i); }});
    for (const std::size_t length : kInstallPathLengths)
        cases.push_back({L"install path of " + std::to_wstring(length) + L" characters",
                         [&context, length, shortPathStart] { return CheckLongInstallPath(context, length, *shortPathStart); }});
    cases.push_back({L"planted DLLs beside the launcher",
                     [&context, planting] { return CheckPlantedDlls(context, PlantedWhere::kBesideTheLauncher, *planting); }});
    cases.push_back({L"planted DLLs in its working directory",
                     [&context, planting] { return CheckPlantedDlls(context, PlantedWhere::kInItsWorkingDirectory, *planting); }});
    cases.push_back({std::to_wstring(kTogether) + L" launchers started together", [&context] { return CheckManyTogether(context); }});
    return cases;
}
