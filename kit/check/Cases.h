// Each case of the check, which stages, launches and judges, and returns its verdict; the list of
// them in the order the check runs them (CaseList.cpp) gives each its name.
#pragma once

#include "CaseTable.h"
#include "CheckCase.h"
#include "CheckContext.h"
#include "DebuggedLaunch.h"
#include "Launch.h"

#include <set>
#include <string>
#include <vector>

// How many launchers the crowd case starts together.
constexpr int kTogether = 50;

CaseVerdict CheckVersionStrings(const CheckContext& context);
CaseVerdict CheckSignature(const CheckContext& context);
CaseVerdict CheckTypicalRun(const CheckContext& context);
// The launcher launched under the check as its debugger, once, by the first case that needs it:
// the debugger case judges it, and the planting cases plant the DLLs it loaded on this system.
struct LaunchUnderDebugger
{
    bool debugged = false; // false where the check cannot debug the launcher: it is not x86
    std::wstring launcher; // the copy it launched
    DebuggedLaunch launch;
    std::vector<CompanionStart> companions;
};
LaunchUnderDebugger LaunchUnderTheDebugger(const CheckContext& context);
CaseVerdict CheckUnderDebugger(const CheckContext& context, const LaunchUnderDebugger& seen);
// A row of the table of command lines; `index` numbers its install folder.
CaseVerdict CheckCommandLine(const CheckContext& context, const CommandLineCase& entry, std::size_t index);
CaseVerdict CheckInstanceMutex(const CheckContext& context);
CaseVerdict CheckCompanionMissing(const CheckContext& context);
CaseVerdict CheckCompanionIsAFolder(const CheckContext& context);
// A row of the table of launcher names; `index` numbers its install folder.
CaseVerdict CheckLauncherName(const CheckContext& context, const LauncherNameCase& entry, std::size_t index);

// Why the launcher file does not start from a short path in this run, or nothing where it does:
// the control that makes a refusal from a long path the system's rule rather than a file that
// never starts. The long-path cases share one.
CFindings ShortPathStart(const CheckContext& context);
// A row of the table of install path lengths: the launcher's full path `length` UTF-16 units long.
CaseVerdict CheckLongInstallPath(const CheckContext& context, std::size_t length, CSharedWork<CFindings>& shortPathStart);

// What both planting cases plant, and the control run that makes their verdicts mean something,
// with the report's notes on them.
struct PlantedDlls
{
    CFindings control; // empty when the planted DLL ran where a program loads it by name
    std::set<std::wstring> names;
    std::size_t outsideKnownDlls = 0; // the names that prove something here
};
PlantedDlls PlantedDllsFor(const CheckContext& context, const LaunchUnderDebugger& debugged);
// Where a planting case lays its copies; the number also names its folders.
enum class PlantedWhere
{
    kBesideTheLauncher = 0,
    kInItsWorkingDirectory = 1,
};
CaseVerdict CheckPlantedDlls(const CheckContext& context, PlantedWhere where, CSharedWork<PlantedDlls>& planting);

CaseVerdict CheckManyTogether(const CheckContext& context);

// Every case, in the order the check runs them, each row of the shared tables a case of its own.
// Nothing runs until a case's `run` is called.
std::vector<CheckCase> CheckCases();
