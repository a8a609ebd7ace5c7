/*
 * Reads the check's own command line into CheckOptions. Each known option is paired with a
 * callback that writes its value into `options`, and the generic ReadCommandLine matches the
 * arguments against this table and puts the remaining argument into `options.launcher`. A callback
 * returns an empty WhyNot to accept its value, or a line that refuses the command line.
 */
#include "CheckCommandLine.h"

#include "CommandLine.h"
#include "Report.h"

#include <cwchar>

namespace
{
const wchar_t kUsage[] = L"usage: KestrelCheck.exe [--report FILE] [--development-build] [--deadline SECONDS] [--case NAME]... "
                         L"path\\to\\LauncherKestrel.exe";
const unsigned long kMostDeadlineSeconds = 3600;

// A whole number of seconds from 1 to kMostDeadlineSeconds, or 0.
unsigned long Seconds(const std::wstring& text)
{
    // Refusing more than four digits before the conversion keeps wcstoul within range. "3600"
    // gives 3600, "3601" and "0" give 0, and "12000" is refused outright.
    if (text.empty() || text.size() > 4 || text.find_first_not_of(L"0123456789") != std::wstring::npos)
        return 0;
    const unsigned long seconds = std::wcstoul(text.c_str(), nullptr, 10);
    return seconds <= kMostDeadlineSeconds ? seconds : 0;
}
} // namespace

WhyNot ReadCheckCommandLine(int argc, wchar_t** argv, CheckOptions& options)
{
    const std::vector<Option> known = {
        {L"--report", true, [&](const std::wstring& value) {
             options.reportPath = value;
             return WhyNot();
         }},
        {L"--case", true, [&](const std::wstring& value) {
             // A set, so naming the same case twice selects it once.
             options.cases.insert(value);
             return WhyNot();
         }},
        {L"--deadline", true, [&](const std::wstring& value) {
             const unsigned long seconds = Seconds(value);
             // "90" gives 90000 ms; the largest value, 3600, gives 3,600,000 ms, well within a
             // DWORD. A refused value still writes 0 here, but the returned line refuses the whole
             // command line.
             options.deadlineMs = seconds * 1000;
             return seconds != 0 ? WhyNot()
                                 : L"--deadline " + Shown(value) + L": expected a whole number of seconds from 1 to " +
                                       std::to_wstring(kMostDeadlineSeconds);
         }},
        {L"--development-build", false, [&](const std::wstring&) {
             options.developmentBuild = true;
             return WhyNot();
         }},
    };
    // ReadCommandLine walks `argv` against this table and writes the non-option argument into
    // `options.launcher`.
    return ReadCommandLine(argc, argv, kUsage, known, options.launcher);
}
