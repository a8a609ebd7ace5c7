// One case of the check: its name as its line prints it, and what it runs. A case stages its
// folders, launches, judges, and returns its verdict; the runner (CaseRunner.h) prints it.
#pragma once

#include "Findings.h"
#include "Report.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

// What a case's line says: its verdict, and the text after its name (findings, or why it is not
// applicable, or a passed case's note).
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

inline CaseVerdict NotApplicable(const std::wstring& why)
{
    return {Verdict::kNotApplicable, why};
}

// Passed when nothing was found wrong (with `passedDetail`, if any), else failed with the findings.
inline CaseVerdict Concluded(const CFindings& findings, const std::wstring& passedDetail = std::wstring())
{
    return findings.Empty() ? Passed(passedDetail) : Failed(findings.Text());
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
