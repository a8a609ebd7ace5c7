// The check's output: one line a case on the console and in the report file, the system's
// description in the report alone, and the closing count.
#pragma once

#include "Handle.h"

#include <windows.h>

#include <string>

// A case's verdict, which its line prints as it stands: the report never changes one.
enum class Verdict
{
    kPassed,
    kFailed,
    kSkipped,        // the case does not apply on this system, which its line says why
    kCouldNotRunHere // the machine kept a program of the case from running: its line names the reason
};

class CReport
{
public:
    CReport() = default;
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // Creates (or replaces) the report file; false when it cannot be written.
    bool Open(const std::wstring& path);
    // A line of the report file alone (the system, the file under test).
    void Note(const std::wstring& line);
    // From now on each case's time is measured: from the previous case's line to its own.
    void StartTiming();
    // One case's line, `<verdict>: <name>[: <detail>]`, in the report file first, then on the
    // console; in the report, its time on the next line.
    void Case(const std::wstring& name, Verdict verdict, const std::wstring& detail = std::wstring());
    // The closing line, `N passed, N failed`, then `, N skipped` when some were skipped and
    // `, N could not run here` when some could not. CI reads this form: it stays.
    void Close();

    int Failed() const noexcept { return m_failed; }
    int CouldNotRunHere() const noexcept { return m_couldNotRun; }
    // The name and detail of the first case that could not run here.
    const std::wstring& FirstCouldNotRunHere() const noexcept { return m_firstCouldNotRun; }

private:
    void WriteToFile(const std::wstring& line);

    CFileHandle m_file;
    LARGE_INTEGER m_frequency = {};
    LARGE_INTEGER m_lastCase = {};
    int m_passed = 0;
    int m_failed = 0;
    int m_skipped = 0;
    int m_couldNotRun = 0;
    std::wstring m_firstCouldNotRun;
};

// A text as the kit's lines show one: in double quotes, a tab and a line break spelled out, and
// one longer than a line cut in the middle with its length given.
std::wstring Shown(const std::wstring& text);

// Writes a line (a line break is added) to standard output or standard error, whether that is a
// console (wide characters, so that any letter shows) or a file or pipe (UTF-8).
void WriteLine(DWORD standardHandle, const std::wstring& line);
