// The launcher's file as the system sees it: its version strings through the version library, as
// a file's properties page reads them.

#include "Cases.h"

#include "CaseTable.h"
#include "CheckContext.h"
#include "Findings.h"

#include <cwchar>
#include <map>

namespace
{
// The translation the properties page is expected to find, in the same form the translation entry
// is printed in below: two values of four lowercase hex digits each.
const wchar_t kTranslation[] = L"040904e4";
} // namespace

// Reads the launcher's version block once, then records findings in three passes: the fixed
// version against the FileVersion string, the translation entry against kTranslation, and each
// string against its rule. Failed is returned only when no block can be read.
CaseVerdict CheckVersionStrings(const CheckContext& context)
{
    CFindings findings;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(context.launcher.c_str(), &ignored);
    // Sizes the buffer in wide characters, rounding down and adding one, so that it holds at least
    // `size` bytes: 1001 bytes gives 500 + 1 = 501 characters, which is 1002 bytes.
    std::wstring block(size / sizeof(wchar_t) + 1, L'\0');
    // A size of zero skips the read, so GetLastError reports the error of whichever call failed.
    if (size == 0 || !GetFileVersionInfoW(context.launcher.c_str(), 0, size, &block[0]))
        return Failed(L"the system reads no version block from the file (error " + std::to_wstring(GetLastError()) + L")");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    std::wstring fixedVersion = L"none";
    if (VerQueryValueW(&block[0], L"\\", reinterpret_cast<void**>(&fixed), &length) && length >= sizeof(*fixed))
        fixedVersion = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                       std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    // The fixed part holds the same version as the string table.
    const auto& strings = kVersionStrings;
    // Only kIs entries keyed FileVersion are compared, so a table without such an entry leaves the
    // fixed part unchecked.
    for (const VersionStringCase& entry : strings)
        if (entry.rule == VersionRule::kIs && std::wcscmp(entry.key, L"FileVersion") == 0)
            findings.ExpectText(L"file version (fixed part)", entry.value, fixedVersion);

    // The properties page finds the strings through the translation entry.
    WORD* translation = nullptr;
    // With no translation entry, the table stays "none", every query below looks under that name,
    // and each string reads as empty.
    std::wstring table = L"none";
    // Four bytes are one pair of WORDs; only the first pair is used.
    if (VerQueryValueW(&block[0], L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) && length >= 4)
    {
        wchar_t text[16];
        // Builds eight lowercase hex digits: 0x1a and 0x2b give "001a002b".
        std::swprintf(text, 16, L"%04x%04x", translation[0], translation[1]);
        table = text;
    }
    findings.ExpectText(L"translation", kTranslation, table);
    // Each string as the properties page shows it, then each against its rule.
    std::map<std::wstring, std::wstring> texts;
    for (const VersionStringCase& entry : strings)
    {
        // The query uses the table that was actually found, not kTranslation, so the strings are
        // read as the page reads them even when the translation differs.
        const std::wstring query = L"\\StringFileInfo\\" + table + L"\\" + entry.key;
        wchar_t* value = nullptr;
        // operator[] creates an empty entry for each key, so a string that cannot be found reads
        // as empty.
        std::wstring& text = texts[entry.key];
        if (VerQueryValueW(&block[0], query.c_str(), reinterpret_cast<void**>(&value), &length) && value != nullptr && length > 0)
            text.assign(value, wcsnlen(value, length));
        context.report->Note(L"  " + std::wstring(entry.key) + L": " + text);
    }
    // A second pass, so that a kSameAs entry can refer to a key that comes later in the table.
    for (const VersionStringCase& entry : strings)
    {
        const std::wstring& text = texts[entry.key];
        switch (entry.rule)
        {
        case VersionRule::kIs:
            findings.ExpectText(entry.key, entry.value, text);
            break;
        case VersionRule::kGiven:
            findings.Expect(!text.empty(), entry.key, L"a text", L"none");
            break;
        case VersionRule::kSameAs:
            // entry.value names another key; texts[entry.value] yields empty text if that key is
            // not in the table.
            findings.Expect(text == texts[entry.value], entry.key, L"the text of " + std::wstring(entry.value) + L", " + Shown(texts[entry.value]),
                            Shown(text));
            break;
        }
    }
    return Concluded(findings);
}
