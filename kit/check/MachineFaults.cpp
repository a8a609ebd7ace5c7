/*
 * Turns a CreateProcessW start error or a process exit code into a named reason of the machine, by
 * looking it up in one of two tables, and tells which codes are code integrity refusing the file.
 * Both public lookups share one template that scans a table and puts the code, in the caller's
 * format, before the matching entry's text. A code that is in neither table gives no reason. The
 * code integrity test is its own switch and does not read the tables.
 */
#include "MachineFaults.h"

#include <cwchar>

namespace
{
// One table row: a code and the text that follows it in the reason.
struct Named
{
    DWORD code;
    const wchar_t* name;
};

// Win32 error codes as CreateProcessW reports them, compared by exact value, so the order of the
// rows does not matter.
const Named kStartErrors[] = {
    {1260, L"ERROR_ACCESS_DISABLED_BY_POLICY: a policy of this machine (Smart App Control, AppLocker, software restriction) blocks the program"},
    {786, L"ERROR_ACCESS_DISABLED_NO_SAFER_UI_BY_POLICY: a policy of this machine blocks the program"},
    {4551, L"ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION: this machine's code integrity policy (WDAC, Smart App Control) blocks the program"},
    {577, L"ERROR_INVALID_IMAGE_HASH: this machine's code integrity policy does not accept the program's signature"},
    {225, L"ERROR_VIRUS_INFECTED: an antivirus program on this machine blocks the program"},
    {226, L"ERROR_VIRUS_DELETED: an antivirus program on this machine removed the program"},
    {1114, L"ERROR_DLL_INIT_FAILED: a DLL could not initialise (the session's desktop may be closed to the process)"},
    {1450, L"ERROR_NO_SYSTEM_RESOURCES: this machine lacks the resources"},
    {1455, L"ERROR_COMMITMENT_LIMIT: this machine's paging file is too small"},
    {8, L"ERROR_NOT_ENOUGH_MEMORY: this machine lacks the memory"},
};

// NTSTATUS values a process may end with; they are shown in hexadecimal, as their names are
// usually written.
const Named kExitCodes[] = {
    {0xC0000142, L"STATUS_DLL_INIT_FAILED: a DLL could not initialise; for a program with windows, the process may not use the "
                 L"session's desktop, or the desktop's heap is spent (many programs with windows at once on a desktop that is not "
                 L"interactive)"},
    {0xC0000361, L"STATUS_ACCESS_DISABLED_BY_POLICY_DEFAULT: a policy of this machine blocks the program"},
    {0xC0000362, L"STATUS_ACCESS_DISABLED_BY_POLICY_PATH: a policy of this machine blocks the program by its path"},
    {0xC0000363, L"STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER: a policy of this machine blocks the program by its publisher"},
    {0xC0000364, L"STATUS_ACCESS_DISABLED_BY_POLICY_OTHER: a policy of this machine blocks the program"},
    {0xC0000428, L"STATUS_INVALID_IMAGE_HASH: this machine's code integrity policy does not accept the program's signature"},
    {0xC0000E90, L"STATUS_SYSTEM_INTEGRITY_POLICY_VIOLATION: this machine's code integrity policy (WDAC, Smart App Control) blocks the program"},
    {0xC0000906, L"STATUS_VIRUS_INFECTED: an antivirus program on this machine blocks the program"},
    {0xC0000907, L"STATUS_VIRUS_DELETED: an antivirus program on this machine removed the program"},
    {0xC000009A, L"STATUS_INSUFFICIENT_RESOURCES: this machine lacks the resources"},
    {0xC000012D, L"STATUS_COMMITMENT_LIMIT: this machine's paging file is too small"},
};

// A linear scan in which the first equal code wins; without one it returns nothing.
template <std::size_t N>
WhyNot Find(const Named (&table)[N], DWORD code, const wchar_t* format)
{
    for (const Named& entry : table)
        if (entry.code == code)
        {
            wchar_t number[32];
            // The cast matches the %lu and %lX conversions. At most ten digits fit in the 32
            // characters, so the text is not cut.
            std::swprintf(number, 32, format, static_cast<unsigned long>(code));
            return std::wstring(number) + L" " + entry.name;
        }
    return std::nullopt;
}
} // namespace

WhyNot MachineFaultOfStartError(DWORD error)
{
    // For example, error 1260 gives "CreateProcessW: error 1260, ERROR_ACCESS_DISABLED_BY_POLICY:
    // ...".
    return Find(kStartErrors, error, L"CreateProcessW: error %lu,");
}

WhyNot MachineFaultOfExitCode(DWORD exitCode)
{
    // For example, 0xC0000142 gives "ended with 0xC0000142, STATUS_DLL_INIT_FAILED: ...".
    return Find(kExitCodes, exitCode, L"ended with 0x%08lX,");
}

bool IsCodeIntegrityRefusal(DWORD startErrorOrExitCode)
{
    // One switch can take both kinds because the Win32 codes listed here are small and the
    // NTSTATUS ones start at 0xC0000000, so none of them collide.
    switch (startErrorOrExitCode)
    {
    case 577:        // ERROR_INVALID_IMAGE_HASH
    case 4551:       // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION
    case 0xC0000428: // STATUS_INVALID_IMAGE_HASH
    case 0xC0000E90: // STATUS_SYSTEM_INTEGRITY_POLICY_VIOLATION
        return true;
    default:
        return false;
    }
}
