// Why a program could not run for a reason of the machine rather than of the program: a policy
// that blocks it (Smart App Control, AppLocker, WDAC), an antivirus program, a desktop the process
// may not use or whose heap is spent, resources the system lacks. A case that meets one cannot
// tell anything of the launcher: it "could not run here", and the check says so instead of failing.
// Whose a refusal of the launcher's own file is, the check decides (CheckContext::RefusalOfLauncher).
#pragma once

#include "WhyNot.h"

#include <windows.h>

// The reason, by name, when CreateProcessW's `error` is a refusal of the machine; else nothing.
WhyNot MachineFaultOfStartError(DWORD error);
// The reason, by name, when a process's `exitCode` is a status with which the system ends a
// process before it runs a line of its own for such a reason; else nothing.
WhyNot MachineFaultOfExitCode(DWORD exitCode);

// Whether a start error or exit code is code integrity refusing the file itself, for its signature
// or its reputation (Smart App Control, WDAC): of a release, a fault of the release.
bool IsCodeIntegrityRefusal(DWORD startErrorOrExitCode);
