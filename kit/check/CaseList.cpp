// The one list of the check's cases: their names, their order, and what each runs.

#include "Cases.h"

#include <memory>

// Each call builds fresh shared-work holders, so every list this returns does its shared launches
// once, apart from any other list. The lambdas capture the holders by shared pointer, which keeps
// them alive as long as the cases are.
std::vector<CheckCase> CheckCases()
{
    // The work that cases share, done by the first of them that runs.
    const auto underDebugger = std::make_shared<CSharedWork<LaunchUnderDebugger>>(LaunchUnderTheDebugger);
    // The planting work asks the debugger work for its result. Whichever runs first, the debugger
    // case or a planting case, does the debugged launch, and the other reuses it.
    const auto planting = std::make_shared<CSharedWork<PlantedDlls>>(
        [underDebugger](const CheckContext& context) { return PlantedDllsFor(context, underDebugger->Get(context)); });
    // One control run serves every long-path case below.
    const auto shortPathStart = std::make_shared<CSharedWork<CFindings>>(ShortPathStart);

    // The list's order is the run order, since the runner walks it front to back.
    std::vector<CheckCase> cases = {
        {L"version strings", CheckVersionStrings},
        {L"Authenticode signature", CheckSignature},
        {L"typical run from a shortcut", CheckTypicalRun},
        {L"launch under a debugger",
         [underDebugger](const CheckContext& context) { return CheckUnderDebugger(context, underDebugger->Get(context)); }},
    };
    // The lambda captures `i` by value, so each case keeps its own row and install-folder number.
    for (std::size_t i = 0; i < kCommandLineCases.size(); ++i)
        cases.push_back({L"command line: " + std::wstring(kCommandLineCases[i].name),
                         [i](const CheckContext& context) { return CheckCommandLine(context, kCommandLineCases[i], i); }});
    cases.push_back({L"second launcher while the instance mutex is held", CheckInstanceMutex});
    cases.push_back({L"companion missing", CheckCompanionMissing});
    cases.push_back({L"a folder named Quillmere.exe", CheckCompanionIsAFolder});
    // A launcher-name row's own name becomes the case's name as it stands, with no prefix.
    for (std::size_t i = 0; i < kLauncherNameCases.size(); ++i)
        cases.push_back({kLauncherNameCases[i].name,
                         [i](const CheckContext& context) { return CheckLauncherName(context, kLauncherNameCases[i], i); }});
    // The name carries the length: 260 gives "install path of 260 characters".
    for (const std::size_t length : kInstallPathLengths)
        cases.push_back({L"install path of " + std::to_wstring(length) + L" characters", [length, shortPathStart](const CheckContext& context) {
                             return CheckLongInstallPath(context, length, *shortPathStart);
                         }});
    cases.push_back({L"planted DLLs beside the launcher", [planting](const CheckContext& context) {
                         return CheckPlantedDlls(context, PlantedWhere::kBesideTheLauncher, *planting);
                     }});
    cases.push_back({L"planted DLLs in its working directory", [planting](const CheckContext& context) {
                         return CheckPlantedDlls(context, PlantedWhere::kInItsWorkingDirectory, *planting);
                     }});
    // With kTogether at 50, the name reads "50 launchers started together".
    cases.push_back({std::to_wstring(kTogether) + L" launchers started together", CheckManyTogether});
    return cases;
}
