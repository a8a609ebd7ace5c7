// What one case found wrong, each finding as "what: expected X, saw Y", in the order found; and
// the machine's reason, where the machine kept a program of the case from running, from which the
// findings then follow.
#pragma once

#include "Report.h"
#include "WhyNot.h"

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

    // Another set of findings, each led by `what`, with its machine's reason if it had one.
    void Add(const std::wstring& what, const CFindings& other)
    {
        if (!other.Empty())
            Add(what + other.Text());
        MachineStopped(other.MachineReason());
    }

    // The machine kept a program of the case from running (`reason` names the program and why);
    // the first reason is kept.
    void MachineStopped(const WhyNot& reason)
    {
        if (!m_machineReason)
            m_machineReason = reason;
    }

    bool Empty() const noexcept { return m_text.empty(); }
    const std::wstring& Text() const noexcept { return m_text; }
    const WhyNot& MachineReason() const noexcept { return m_machineReason; }

private:
    std::wstring m_text;
    WhyNot m_machineReason;
};
