// What a launch must look like from outside: the companion started once, as the launcher asks
// for it, and nothing else; or nothing started at all.
#pragma once

#include <string>

#include "Findings.h"
#include "Launch.h"

extern const wchar_t kLaunchSucceeded[];

// The launcher ended with exit code 0, and the job held it and the companion, nothing else; the
// companion in `folder` got `tail` unchanged, `folder` as working directory and SW_SHOW.
void ExpectLaunched(CFindings& findings, const LaunchOutcome& launch, const std::wstring& folder, const std::wstring& tail);
// The launcher ended with exit code 0 and started nothing.
void ExpectNothingStarted(CFindings& findings, const LaunchOutcome& launch);
// The launcher described its launch to the debugger as `description` (unless the check has no
// debug monitor, which the report says once).
void ExpectDescription(CFindings& findings, const LaunchOutcome& launch, const std::wstring& description, bool monitored);
