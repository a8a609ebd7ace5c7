// The check's output: one line a case on the console and in the report file, the system's
// description in the report alone, and the closing count.
#pragma once

#include "Handle.h"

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
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // Creates (or replaces) the report file; false when it cannot be written.
    bool Open(const std::wstring& path);
    // A line of the report file alone (the system, the file under test).
    void Note(const std::wstring& line);
    // From now on each case's time is measured: from the previous case's line to its own.
    void StartTiming();
    // One case's line, in the report file first, then on the console; in the report, its time
    // on the next line. A case that would fail after the machine kept a program from running
    // (MachineFault) reads "could not run here", with the machine's reason, instead.
    void Case(const std::wstring& name, Verdict verdict, const std::wstring& detail = std::wstring());
    // The machine kept a program of the case now running from running: `reason` (the first one
    // of the case counts).
    void MachineFault(const std::wstring& reason);
    // The closing line, `N passed, N failed`, then `, N skipped` when some were not applicable
    // and `, N could not run here` when some could not.
    void Close();

    int Failed() const noexcept { return m_failed; }
    int CouldNotRun() const noexcept { return m_couldNotRun; }
    // The reason of the first case that could not run here.
    const std::wstring& FirstMachineFault() const noexcept { return m_firstMachineFault; }

private:
    void WriteToFile(const std::wstring& line);

    CFileHandle m_file;
    LARGE_INTEGER m_frequency = {};
    LARGE_INTEGER m_lastCase = {};
    int m_passed = 0;
    int m_failed = 0;
    int m_skipped = 0;
    int m_couldNotRun = 0;
    std::wstring m_machineFault;
    std::wstring m_firstMachineFault;
};

// A text as the kit's lines show one: in double quotes, a tab and a line break spelled out, and
// one longer than a line cut in the middle with its length given.
std::wstring Shown(const std::wstring& text);

// Writes a line (a line break is added) to standard output or standard error, whether that is a
// console (wide characters, so that any letter shows) or a file or pipe (UTF-8).
void WriteLine(DWORD standardHandle, const std::wstring& line);
