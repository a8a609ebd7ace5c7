// The launcher started under the check as its debugger: what it sends to the debugger and which
// DLLs its process loads, as a debugger sees them. An x86 debugger can debug only x86 programs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct DebuggedLaunch
{
    bool started = false;
    DWORD startError = 0;
    DWORD exitCode = STILL_ACTIVE;
    std::vector<std::wstring> modules;      // the file names (lower case) of the DLLs the process loaded
    std::vector<std::wstring> debugStrings; // what it sent to the debugger
};

// Starts `program` with `commandLine` in `directory` as its debugger (`creationFlags` besides), in
// a job that ends whatever is left when the program has not ended by `deadlineMs`, counted from
// its start, or when what it started has not ended by the same time after that.
DebuggedLaunch RunUnderDebugger(const std::wstring& program, const std::wstring& commandLine, const std::wstring& directory,
                                DWORD creationFlags, DWORD deadlineMs);
