#pragma once
// A process of the launcher's own left running past its end, the fault of two builds: a copy of
// itself, which stays a moment longer (see CLeftRunning) and then ends, so that the check's job
// counts it without waiting out a deadline for it.

#include "FaultPlatform.h"

#include "CommandLine.h"

namespace
{
class CProcessLeftRunning : public CShippedPlatform
{
    void ReportLaunchResult(kestrel::LaunchResult result, const char* description) override
    {
        CShippedPlatform::ReportLaunchResult(result, description);
        wchar_t self[MAX_PATH] = {};
        wchar_t commandLine[] = L"LauncherKestrel.exe --left-running";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process;
        if (::GetModuleFileNameW(nullptr, self, MAX_PATH) != 0 &&
            ::CreateProcessW(self, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        {
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        }
    }
};

// The copy that the launcher leaves behind does nothing but stay two seconds, before the
// application object or the framework has done anything.
struct CLeftRunning
{
    CLeftRunning()
    {
        if (::lstrcmpW(kestrel::ArgumentTail(::GetCommandLineW()), L"--left-running") == 0)
        {
            ::Sleep(2000);
            ::ExitProcess(0);
        }
    }
} g_leftRunning;
} // namespace
