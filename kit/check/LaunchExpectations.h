// What a launch must look like from outside: the companion started once, as the launcher asks
// for it, and nothing else; or nothing started at all.
#pragma once

#include <string>

#include <vector>

#include "Findings.h"
#include "Launch.h"

class CReport;

extern const wchar_t kLaunchSucceeded[];

// The launcher ended, with exit code 0 (STILL_ACTIVE: it had not ended by the deadline).
void ExpectExitCodeZero(CFindings& findings, DWORD exitCode);
// The launcher ended with exit code 0, and the job held it and the companion, nothing else; the
// companion in `folder` got `tail` unchanged, `folder` as working directory and SW_SHOW.
void ExpectLaunched(CFindings& findings, const LaunchOutcome& launch, const std::wstring& folder, const std::wstring& tail);
// The launcher ended with exit code 0 and started nothing.
void ExpectNothingStarted(CFindings& findings, const LaunchOutcome& launch);
// `expected` is exactly once among the `lines` a program sent to the debugger. Other lines are
// no fault of the launcher's: DLLs loaded into its process (shell extensions, input methods,
// antivirus hooks) may send their own; they go into the report as a note.
void ExpectLineAmong(CFindings& findings, CReport& report, const std::wstring& what, const std::vector<std::wstring>& lines,
                     const std::wstring& expected);
// The launcher described its launch to the debugger as `description` (unless the check has no
// debug monitor, which the report says once).
void ExpectDescription(CFindings& findings, CReport& report, const LaunchOutcome& launch, const std::wstring& description, bool monitored);
// Which way the launcher started its companion, by its description: through the shell, or
// directly where the shell refused the command line (Windows XP's shell refused those past about
// 2,080 characters); or the launcher's description of a refusal it took no further (the shell's
// reason, or a check that only the shell makes). Empty when the launcher described none of them.
std::wstring WayTaken(const LaunchOutcome& launch);
