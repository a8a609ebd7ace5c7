// What one case found wrong, each finding as "what: expected X, saw Y", in the order found.
#pragma once

#include "Report.h"

#include <string>

class CFindings
{
public:
    void Add(const std::wstring& finding)
    {
        if (!m_text.empty())
            m_text += L"; ";
        m_text += finding;
    }

    void Expect(bool holds, const std::wstring& what, const std::wstring& expected, const std::wstring& seen)
    {
        if (!holds)
            Add(what + L": expected " + expected + L", saw " + seen);
    }

    void ExpectText(const std::wstring& what, const std::wstring& expected, const std::wstring& seen)
    {
        Expect(expected == seen, what, Shown(expected), Shown(seen));
    }

    void ExpectNumber(const std::wstring& what, unsigned long expected, unsigned long seen)
    {
        Expect(expected == seen, what, std::to_wstring(expected), std::to_wstring(seen));
    }

    bool Empty() const noexcept { return m_text.empty(); }
    const std::wstring& Text() const noexcept { return m_text; }

private:
    std::wstring m_text;
};
