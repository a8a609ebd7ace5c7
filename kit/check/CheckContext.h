// What every case of the check works with: the file under test, the fixtures beside the check,
// the folder it stages install folders in, the debug monitor, the report, and which cases this
// run was asked for.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "DebugMonitor.h"
#include "Findings.h"
#include "Launch.h"
#include "Report.h"

extern const wchar_t kLauncherName[];  // what every install folder calls the launcher
extern const wchar_t kCompanionName[]; // and the companion beside it
// The certificate of the root that `make` signs development builds with, among the fixtures of the
// launcher's architecture (each build tree makes its own).
extern const wchar_t kDevelopmentRootName[];

struct CheckContext
{
    std::wstring launcher;        // the file under test, a full path
    WORD machine = 0;             // its IMAGE_FILE_MACHINE_*
    std::wstring architecture;    // "x86" or "x64": its fixtures' folder under fixtures\ .
    std::wstring fixtures;        // the check's fixtures folder
    std::wstring work;            // the check's own folder under the user's temporary folder
    bool developmentBuild = false; // a signature whose root this system does not trust passes too
    // What every start of the check's adds to its creation flags: CREATE_BREAKAWAY_FROM_JOB where
    // the check itself runs in a job that a system before Windows 8 would not let it nest in.
    DWORD startFlags = 0;
    // How long a launch may take before it counts as hung: a deadline for hangs, not for speed
    // (an emulated x86 on ARM64 may be slow); each case's time goes into the report.
    DWORD deadlineMs = 120000;
    CDebugMonitor* monitor = nullptr;
    CReport* report = nullptr;

    // The cases asked for by name (none: every case). While `listing`, no case runs: each case
    // only names itself, so that a name asked for that no case has is refused before any runs.
    std::set<std::wstring> selected;
    bool listing = false;
    mutable std::set<std::wstring> known;

    // Whether the case `name` is to run now; every case asks this before it does anything.
    bool Wanted(const std::wstring& name) const;

    // A fixture of the check's own architecture (x86), or of the launcher's.
    std::wstring Fixture(const std::wstring& name) const;
    std::wstring LauncherArchitectureFixture(const std::wstring& name) const;

    // The case's line: passed when nothing was found wrong (with `passedDetail`, if any), else
    // failed with the findings.
    void Conclude(const std::wstring& name, const CFindings& findings, const std::wstring& passedDetail = std::wstring()) const;

    // The launcher in `folder` started with its full path in double quotes, `after` following it.
    LaunchOutcome LaunchQuoted(const std::wstring& folder, const std::wstring& after, const std::wstring& directory = std::wstring()) const;
    LaunchOutcome Run(LaunchRequest request) const;
    // Whether the launch descriptions can be checked: the check reads the debugger's output.
    bool Monitored() const { return monitor->Unavailable().empty(); }
};

// Runs a group of cases; each reports its own lines.
void CheckTypicalRun(const CheckContext& context);
void CheckCommandLines(const CheckContext& context);
void CheckInstanceMutex(const CheckContext& context);
void CheckRefusals(const CheckContext& context);
void CheckLauncherNames(const CheckContext& context);
void CheckLongInstallPaths(const CheckContext& context);
// The names of the DLLs a launch loads on this system, where the check can debug the launcher.
std::vector<std::wstring> CheckUnderDebugger(const CheckContext& context);
void CheckPlantedDlls(const CheckContext& context, const std::vector<std::wstring>& loadedByALaunch);
void CheckManyTogether(const CheckContext& context);
void CheckVersionStrings(const CheckContext& context);
void CheckSignature(const CheckContext& context);
