/*
 * Writes the check's results: each case's line goes to the report file and then to standard
 * output, and a closing count ends both. Case turns a verdict into a line and counts it. When
 * StartTiming has run, Case also writes the case's elapsed time to the file. Close closes the file
 * before the console gets the count. WriteLine sends wide characters to a real console and UTF-8
 * bytes to anything else.
 */
#include "Report.h"

namespace
{
// Explicit lengths mean no terminator is counted. The first call measures the bytes and the second
// fills them. Empty text returns early because a zero length is no size to measure.
std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

// The count written and any failure are ignored: a line that cannot be written is lost without
// notice.
void WriteBytes(HANDLE handle, const std::string& bytes)
{
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
} // namespace

std::wstring Shown(const std::wstring& text)
{
    const std::size_t kMostShown = 60;
    std::wstring body = text;
    // For example, a 100-character text keeps its first 30 and last 30 characters around "...",
    // and " (100 characters)" follows the closing quote.
    if (body.size() > kMostShown)
        body = body.substr(0, kMostShown / 2) + L"..." + body.substr(body.size() - kMostShown / 2);
    std::wstring shown = L"\"";
    for (const wchar_t c : body)
    {
        // Only tab, carriage return and line feed are spelled out; quotes and backslashes inside
        // the text pass unchanged.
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

void WriteLine(DWORD standardHandle, const std::wstring& line)
{
    const HANDLE handle = GetStdHandle(standardHandle);
    // A process with no such standard handle writes nothing at all.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    // A character device is not always a console (the NUL device is one too), so GetConsoleMode
    // has to succeed as well. Anything else takes the byte path, because WriteConsoleW works only
    // on a console.
    if (GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode))
    {
        const std::wstring text = line + L"\r\n";
        DWORD written = 0;
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    WriteBytes(handle, Utf8(line) + "\r\n");
}

bool CReport::Open(const std::wstring& path)
{
    // CREATE_ALWAYS empties an existing report. FILE_SHARE_READ lets it be read while the check
    // still writes it.
    m_file.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // After a failed Open the handle stays empty, so WriteToFile drops every file line while the
    // console lines still appear.
    if (!m_file)
        return false;
    WriteBytes(m_file.Get(), "\xEF\xBB\xBF"); // Notepad before Windows 10 reads UTF-8 only with its mark
    return true;
}

void CReport::WriteToFile(const std::wstring& line)
{
    if (m_file)
        WriteBytes(m_file.Get(), Utf8(line) + "\r\n");
}

void CReport::Note(const std::wstring& line)
{
    WriteToFile(line);
}

void CReport::StartTiming()
{
    // A nonzero frequency is what tells Case that timing has started.
    QueryPerformanceFrequency(&m_frequency);
    QueryPerformanceCounter(&m_lastCase);
}

// The word each verdict's line begins with, the closing count's words the same.
void CReport::Case(const std::wstring& name, Verdict verdict, const std::wstring& detail)
{
    std::wstring line;
    switch (verdict)
    {
    case Verdict::kPassed:
        ++m_passed;
        line = L"passed: ";
        break;
    case Verdict::kFailed:
        ++m_failed;
        line = L"failed: ";
        break;
    case Verdict::kSkipped:
        ++m_skipped;
        line = L"skipped: ";
        break;
    case Verdict::kCouldNotRunHere:
        ++m_couldNotRun;
        // Only the first such case is kept, so later ones do not overwrite it.
        if (m_firstCouldNotRun.empty())
            m_firstCouldNotRun = name + L": " + detail;
        line = L"could not run here: ";
        break;
    }
    line += name;
    if (!detail.empty())
        line += L": " + detail;
    WriteToFile(line);
    if (m_frequency.QuadPart != 0)
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        // Truncated, not rounded: at a frequency of 10,000,000, a difference of 23,456,789 ticks
        // gives 23 tenths, written as "2.3 s".
        const long long tenths = (now.QuadPart - m_lastCase.QuadPart) * 10 / m_frequency.QuadPart;
        WriteToFile(L"  time: " + std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L" s");
        m_lastCase = now;
    }
    WriteLine(STD_OUTPUT_HANDLE, line);
}

void CReport::Close()
{
    // For example, "12 passed, 0 failed, 2 skipped", with the could-not-run part absent when none
    // occurred.
    std::wstring line = std::to_wstring(m_passed) + L" passed, " + std::to_wstring(m_failed) + L" failed";
    if (m_skipped > 0)
        line += L", " + std::to_wstring(m_skipped) + L" skipped";
    if (m_couldNotRun > 0)
        line += L", " + std::to_wstring(m_couldNotRun) + L" could not run here";
    WriteToFile(line);
    m_file.Reset(); // the report is whole on disk before the console says the last word
    WriteLine(STD_OUTPUT_HANDLE, line);
}
