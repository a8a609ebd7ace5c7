// What one case found wrong, each finding as "what: expected X, saw Y", in the order found.
#pragma once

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

    // A text in double quotes, a tab and a line break spelled out, and one longer than a line cut
    // in the middle with its length given.
    static std::wstring Shown(const std::wstring& text)
    {
        const std::size_t kMostShown = 60;
        std::wstring body = text;
        if (body.size() > kMostShown)
            body = body.substr(0, kMostShown / 2) + L"..." + body.substr(body.size() - kMostShown / 2);
        std::wstring shown = L"\"";
        for (const wchar_t c : body)
        {
            if (c == L'\t')
                shown += L"\\t";
            else if (c == L'\r')
                shown += L"\\r";
            else if (c == L'\n')
                shown += L"\\n";
            else
                shown += c;
        }
        shown += L"\"";
        if (text.size() > kMostShown)
            shown += L" (" + std::to_wstring(text.size()) + L" characters)";
        return shown;
    }

private:
    std::wstring m_text;
};
