// The check's command line:
//   KestrelCheck [--report FILE] [--development-build] [--deadline SECONDS] [--case NAME]...
//                path\to\LauncherKestrel.exe
#pragma once

#include "WhyNot.h"

#include <windows.h>

#include <set>
#include <string>

struct CheckOptions
{
    std::wstring launcher; // as given
    std::wstring reportPath = L"KestrelCheck-report.txt";
    bool developmentBuild = false;
    DWORD deadlineMs = 120000;
    std::set<std::wstring> cases; // the cases asked for by name; none: every case
};

// The options of the command line `argv`; or the line that refuses it.
WhyNot ReadCheckCommandLine(int argc, wchar_t** argv, CheckOptions& options);
