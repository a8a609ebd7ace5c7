// The one runner of the check's cases: which of them run, each one's line and time in the report,
// the case every run ends with, and the check's exit code.
#pragma once

#include "CheckCase.h"
#include "CheckContext.h"
#include "Folders.h"
#include "Report.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The check's exit codes. A script that runs the check handles each (the workflow's lint holds
// .github/scripts/run-kit.ps1 to every value here).
enum CheckExitCode : int
{
    kAllPassed = 0,
    kSomeFailed = 1,        // a case failed: the launcher's fault, its line says what
    kCannotRun = 2,         // the check could not run: nothing judged, one line on standard error says why
    kSomeCouldNotRunHere = 3, // it ran to the end, nothing failed, and the machine kept some cases from running
};

// Says on standard error why the check cannot run, in one line; kCannotRun.
int CannotRun(const std::wstring& why);

// The first of the names `asked` for that no case has, nor the case every run ends with; nothing
// when each names one. Runs nothing: a name that selects nothing is refused before anything runs.
std::optional<std::wstring> UnknownCaseName(const std::vector<CheckCase>& cases, const std::set<std::wstring>& asked);

// Runs the cases asked for (every one where none was), in the list's order, each to its line;
// then removes the check's folder `work`, and "nothing left behind", the last case of every run,
// says whether anything of it is left; then the closing count. The exit code: kSomeFailed where a
// case failed, else kSomeCouldNotRunHere (with a line that names the first) where some could not
// run here, else kAllPassed.
int RunCases(const std::vector<CheckCase>& cases, const std::set<std::wstring>& asked, const CheckContext& context,
             std::unique_ptr<CStagedFolder> work, CReport& report);
