// One start of a program as a user's system starts it, inside a job object that counts every
// process the start ran and ends whatever is still running when the start is over; and what the
// companion fixture recorded of each of its starts.
#pragma once

#include "WhyNot.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class CDebugMonitor;

// What the companion fixture (Quillmere.exe) recorded of one start.
struct CompanionStart
{
    std::wstring commandLine;
    std::wstring workingDirectory;
    std::wstring showState; // STARTUPINFO's wShowWindow in decimal, or "none"
};

struct LaunchRequest
{
    std::wstring program;      // the file to start, a full path
    std::wstring commandLine;  // exactly the command line it gets
    std::wstring directory;    // its working directory; empty: the check's own
    std::wstring recordFolder; // where the companion leaves its records
    bool asShortcut = true;    // the show state a shortcut hands on (SW_SHOWNORMAL), else none
    DWORD creationFlags = 0;   // besides CREATE_SUSPENDED
    DWORD deadlineMs = 120000; // after which a launch still at work counts as hung
    bool launcherFile = true;  // a copy of the file under test, not a fixture of the kit
};

// A start's STARTUPINFO: a shortcut's show state (SW_SHOWNORMAL), or none.
inline STARTUPINFOW StartupInfo(bool asShortcut)
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    if (asShortcut)
    {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
    }
    return startup;
}

struct LaunchOutcome
{
    bool started = false;
    DWORD startError = 0;    // why the program could not be started
    DWORD exitCode = STILL_ACTIVE;
    DWORD processes = 0;     // every process the job held, the program's own included
    DWORD stillRunning = 0;  // processes that had not ended when the wait was over
    bool runaway = false;    // the wait ended early: the job ran more processes than any launch makes
    DWORD processId = 0;
    std::vector<CompanionStart> companions;
    std::vector<std::wstring> descriptions; // what the program sent to the debugger
    WhyNot machineFault; // the machine's reason the program could not run, if it had one
    // Why a refusal of the launcher's file that looks like the machine's is the launcher's own.
    WhyNot launchersOwnRefusal;
};

// Starts the request's program, waits for it and everything it started (until the request's
// deadline, or until more processes ran than any launch makes), ends whatever still runs, and
// collects the records and the program's debugger output.
LaunchOutcome RunLaunch(const LaunchRequest& request, CDebugMonitor& monitor);

// Reads and removes the companion's records in `folder`.
std::vector<CompanionStart> TakeCompanionRecords(const std::wstring& folder);

// A command line split after its program name as Windows delimits it (inside its double quotes,
// or up to the first blank or tab), and one blank or tab.
std::pair<std::wstring, std::wstring> ProgramNameAndTail(const std::wstring& commandLine);
