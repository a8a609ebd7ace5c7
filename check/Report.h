// The check's output: one line a case on the console and in the report file, the system's
// description in the report alone, and the closing count.
#pragma once

#include <windows.h>

#include <string>

enum class Verdict
{
    kPassed,
    kFailed,
    kNotApplicable
};

class CReport
{
public:
    CReport() = default;
    ~CReport();
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // Creates (or replaces) the report file; false when it cannot be written.
    bool Open(const std::wstring& path);
    // A line of the report file alone (the system, the file under test).
    void Note(const std::wstring& line);
    // From now on each case's time is measured: from the previous case's line to its own.
    void StartTiming();
    // One case's line, in the report file first, then on the console; in the report, its time
    // on the next line.
    void Case(const std::wstring& name, Verdict verdict, const std::wstring& detail = std::wstring());
    // The closing line, `N passed, N failed` and, when some were not applicable, `, N skipped`.
    void Close();

    int Failed() const noexcept { return m_failed; }

private:
    void WriteToFile(const std::wstring& line);

    HANDLE m_file = INVALID_HANDLE_VALUE;
    LARGE_INTEGER m_frequency = {};
    LARGE_INTEGER m_lastCase = {};
    int m_passed = 0;
    int m_failed = 0;
    int m_skipped = 0;
};

// Writes a line (a line break is added) to standard output or standard error, whether that is a
// console (wide characters, so that any letter shows) or a file or pipe (UTF-8).
void WriteLine(DWORD standardHandle, const std::wstring& line);
