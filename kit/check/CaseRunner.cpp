#include "CaseRunner.h"

#include "Install.h"

namespace
{
const wchar_t kNothingLeftBehind[] = L"nothing left behind";

CaseVerdict Run(const CheckCase& checkCase, const CheckContext& context)
{
    try
    {
        return checkCase.run(context);
    }
    catch (const StagingFailed& failure)
    {
        // The check failed there, not the launcher: the line names the folder and the system's reason.
        return Failed(L"the install folder " + Shown(failure.folder) + L" could not be staged (error " + std::to_wstring(failure.error) +
                      L")");
    }
}

// Each case ended what it started and removed its folders; what is left once the check's own
// folder is removed, it could not remove.
CaseVerdict NothingLeftBehind(std::unique_ptr<CStagedFolder> work)
{
    const std::wstring left = work->Path();
    work.reset();
    if (GetFileAttributesW(Extended(left).c_str()) == INVALID_FILE_ATTRIBUTES)
        return Passed();
    return Failed(L"the check could not remove " + Shown(left) + L": a program it started may still hold a file there");
}
} // namespace

int CannotRun(const std::wstring& why)
{
    WriteLine(STD_ERROR_HANDLE, L"KestrelCheck: " + why);
    return kCannotRun;
}

std::optional<std::wstring> UnknownCaseName(const std::vector<CheckCase>& cases, const std::set<std::wstring>& asked)
{
    for (const std::wstring& name : asked)
    {
        bool known = name == kNothingLeftBehind;
        for (const CheckCase& checkCase : cases)
            known = known || checkCase.name == name;
        if (!known)
            return name;
    }
    return std::nullopt;
}

int RunCases(const std::vector<CheckCase>& cases, const std::set<std::wstring>& asked, const CheckContext& context,
             std::unique_ptr<CStagedFolder> work, CReport& report)
{
    if (!asked.empty())
        report.Note(L"cases asked for: " + std::to_wstring(asked.size()) + L" of " + std::to_wstring(cases.size() + 1));
    report.StartTiming();
    for (const CheckCase& checkCase : cases)
        if (asked.empty() || asked.count(checkCase.name) != 0)
        {
            const CaseVerdict verdict = Run(checkCase, context);
            report.Case(checkCase.name, verdict.verdict, verdict.detail);
        }
    const CaseVerdict left = NothingLeftBehind(std::move(work));
    report.Case(kNothingLeftBehind, left.verdict, left.detail);
    report.Close();

    if (report.Failed() > 0)
        return kSomeFailed;
    // No case failed, but some told nothing: the machine kept a program from running.
    if (report.CouldNotRunHere() > 0)
    {
        WriteLine(STD_ERROR_HANDLE, L"KestrelCheck: " + std::to_wstring(report.CouldNotRunHere()) +
                                        L" case(s) could not run here, for a reason of this machine, not of the launcher; the first, " +
                                        report.FirstCouldNotRunHere() + L"; the report has each");
        return kSomeCouldNotRunHere;
    }
    return kAllPassed;
}
