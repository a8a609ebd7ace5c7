// What every case of the check works with: the file under test, the fixtures beside the check,
// the folder it stages install folders in, the debug monitor and the report.
#pragma once

#include <windows.h>

#include <string>

#include "DebugMonitor.h"
#include "Launch.h"
#include "Report.h"

extern const wchar_t kLauncherName[];  // what every install folder calls the launcher
extern const wchar_t kCompanionName[]; // and the companion beside it
// The certificate of the root that `make` signs development builds with, among the fixtures of the
// launcher's architecture (each build tree makes its own).
extern const wchar_t kDevelopmentRootName[];
// The fixtures of the check's own architecture (x86) that every run starts, and those that a
// launcher of another architecture meets in its own.
extern const wchar_t* const kCheckFixtures[4];
extern const wchar_t* const kLauncherArchitectureFixtures[2];

// Whose a refusal of the launcher's file is: the machine's reason, naming the program (nothing
// where it was not the machine's), or why it is the launcher's own (nothing where it is not).
struct LauncherRefusal
{
    WhyNot machine;
    WhyNot launchers;
};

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
    DWORD deadlineMs = 0;
    CDebugMonitor* monitor = nullptr;
    CReport* report = nullptr;

    // A fixture of the check's own architecture (x86), or of the launcher's.
    std::wstring Fixture(const std::wstring& name) const;
    std::wstring LauncherArchitectureFixture(const std::wstring& name) const;

    // The launcher in `folder` started with its full path in double quotes, `after` following it.
    LaunchOutcome LaunchQuoted(const std::wstring& folder, const std::wstring& after, const std::wstring& directory = std::wstring()) const;
    // Starts the request's program as RunLaunch does; the outcome's machine fault names the
    // program, and a launcher file's refusal is judged by RefusalOfLauncher.
    LaunchOutcome Run(LaunchRequest request) const;
    // Whose it is that the launcher file at `program` did not start (`started` false, `code` the
    // start error) or ended with the exit code `code`. The machine's, where its tables say so,
    // but for two that come from the file: code integrity refusing the file under the release
    // rule (its signature or reputation), and a start refused for want of memory while one of the
    // kit's own programs starts at once (a damaged header rather than the memory).
    LauncherRefusal RefusalOfLauncher(const std::wstring& program, bool started, DWORD code) const;
    // Whether the launch descriptions can be checked: the check reads the debugger's output.
    bool Monitored() const { return !monitor->Unavailable(); }
};
