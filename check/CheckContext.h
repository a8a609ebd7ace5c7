// What every case of the check works with: the file under test, the fixtures beside the check,
// the folder it stages install folders in, the debug monitor and the report.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "DebugMonitor.h"
#include "Launch.h"
#include "Report.h"

extern const wchar_t kInstanceMutexName[];
extern const wchar_t kLauncherName[];  // what every install folder calls the launcher
extern const wchar_t kCompanionName[]; // and the companion beside it

struct CheckContext
{
    std::wstring launcher;        // the file under test, a full path
    WORD machine = 0;             // its IMAGE_FILE_MACHINE_*
    std::wstring architecture;    // "x86" or "x64": its fixtures' folder under fixtures\ .
    std::wstring fixtures;        // the check's fixtures folder
    std::wstring work;            // the check's own folder under the user's temporary folder
    CDebugMonitor* monitor = nullptr;
    CReport* report = nullptr;

    // A fixture of the check's own architecture (x86), or of the launcher's.
    std::wstring Fixture(const std::wstring& name) const;
    std::wstring LauncherArchitectureFixture(const std::wstring& name) const;

    // Stages an install in `folder`, which exists: the launcher file (or `launcherSource`) under
    // the launcher's name, and the companion unless not. False when a copy fails.
    bool Stage(const std::wstring& folder, bool companion = true, const std::wstring& launcherSource = std::wstring()) const;

    // The launcher in `folder` started with its full path in double quotes, `after` following it.
    LaunchOutcome LaunchQuoted(const std::wstring& folder, const std::wstring& after, const std::wstring& directory = std::wstring()) const;
    LaunchOutcome Run(const LaunchRequest& request) const { return RunLaunch(request, *monitor); }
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
