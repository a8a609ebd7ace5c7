// What the kit's two programs, the check and the bench, make sure of before they start anything:
// the launcher file they were given, that no launcher is at work, and a folder of their own under
// the user's temporary folder. Each failure comes back as the one line the program prints.
#pragma once

#include "Folders.h"
#include "WhyNot.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// The launcher's instance mutex, whose existence marks a launcher at work.
extern const wchar_t kInstanceMutexName[];

struct LauncherFile
{
    std::wstring path;         // a full path
    WORD machine = 0;          // its IMAGE_FILE_MACHINE_*
    std::wstring architecture; // "x86" or "x64"
};

// The launcher file that `argument` names, into `file`; or why not: missing, unreadable, no Windows
// program, a DLL, for a processor the launcher is not built for, or x64 on a 32-bit system.
WhyNot ReadLauncherFile(const std::wstring& argument, LauncherFile& file);

// The full path of the running program's own file.
std::wstring OwnPath();

// The kit's fixtures folder, beside the running program (one folder under it for each architecture).
std::wstring KitFixturesFolder();

// Where one of `files`, the kit's own, is missing, the line that says so; else nothing. The kit is
// one folder, copied whole.
WhyNot MissingKitFile(const std::vector<std::wstring>& files);

// Whether the instance mutex exists: a launcher, or a program it started, holds it, and every
// launcher the program starts would be refused.
bool InstanceMutexHeld();

// A folder <stem>-<process id> (or -<n> after it, where an earlier run left one) under the user's
// temporary folder, into `work`, removed with all it holds when the owner goes; or why not.
WhyNot MakeWorkFolder(const std::wstring& stem, std::unique_ptr<CStagedFolder>& work);
