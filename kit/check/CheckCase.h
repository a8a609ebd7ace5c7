// One case of the check: its name as its line prints it, and what it runs. A case stages its
// folders, launches, judges, and returns its verdict; the runner (CaseRunner.h) prints it.
#pragma once

#include "Findings.h"
#include "Report.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

// What a case's line says: its verdict, and the text after its name (findings, why it was skipped,
// the machine's reason it could not run here, or a passed case's note). The runner prints it as
// it stands.
struct CaseVerdict
{
    Verdict verdict;
    std::wstring detail;
};

inline CaseVerdict Passed(const std::wstring& detail = std::wstring())
{
    return {Verdict::kPassed, detail};
}

inline CaseVerdict Failed(const std::wstring& detail)
{
    return {Verdict::kFailed, detail};
}

inline CaseVerdict Skipped(const std::wstring& why)
{
    return {Verdict::kSkipped, why};
}

// The machine kept a program from running (`reason`), and what the case saw follows from that:
// it tells nothing of the launcher.
inline CaseVerdict CouldNotRunHere(const std::wstring& reason, const std::wstring& seen)
{
    return {Verdict::kCouldNotRunHere, reason + L" (the case saw: " + seen + L")"};
}

// Passed when nothing was found wrong (with `passedDetail`, if any); could not run here when the
// machine kept a program of the case from running; else failed with the findings.
inline CaseVerdict Concluded(const CFindings& findings, const std::wstring& passedDetail = std::wstring())
{
    if (findings.Empty())
        return Passed(passedDetail);
    if (findings.MachineReason())
        return CouldNotRunHere(*findings.MachineReason(), findings.Text());
    return Failed(findings.Text());
}

struct CheckContext;

struct CheckCase
{
    std::wstring name;
    // Given the check's context when it runs, complete by then: the list holds none.
    std::function<CaseVerdict(const CheckContext&)> run;
};

// Work that several cases share: done once, by the first of them that runs, whichever that is, and
// not at all where none of them runs (a run asked for other cases).
template <class T>
class CSharedWork
{
public:
    explicit CSharedWork(std::function<T(const CheckContext&)> work) : m_work(std::move(work)) {}

    const T& Get(const CheckContext& context)
    {
        if (!m_result)
            m_result = m_work(context);
        return *m_result;
    }

private:
    std::function<T(const CheckContext&)> m_work;
    std::optional<T> m_result;
};
