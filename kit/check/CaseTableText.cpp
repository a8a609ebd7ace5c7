/*
 * Turns the raw bytes of a case table into text and parses it into typed rows. Rows splits the
 * text into tab-separated fields. Unescape and Number read each field, and a per-table reader
 * checks the field count and allowed words. The first bad row makes Refused clear everything, so a
 * reader returns either every row or none.
 */
#include "CaseTableText.h"

#include <windows.h>

namespace
{
// The text's lines, less comments and empty ones, each split at its tabs. A line ends at a line
// feed alone (a carriage return before it is dropped): a carriage return, form feed or any other
// character that some readers take for a line's end is part of its field here.
std::vector<std::vector<std::wstring>> Rows(const std::wstring& text)
{
    // A final line without a line feed is still read, because `end` falls back to the text's
    // length.
    std::vector<std::vector<std::wstring>> rows;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        start = end + 1;
        // The carriage return of a CRLF ending is dropped, so files saved with either ending read
        // the same way.
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        // Only a '#' in the very first column marks a comment: " #x" is a row whose field is "
        // #x".
        if (line.empty() || line[0] == L'#')
            continue;
        std::vector<std::wstring> fields;
        std::size_t fieldStart = 0;
        // The loop takes every field that ends at a tab, and the text after the last tab is pushed
        // below. So "a\tb\t" gives three fields: "a", "b" and "".
        for (std::size_t tab = line.find(L'\t'); tab != std::wstring::npos; tab = line.find(L'\t', fieldStart))
        {
            fields.push_back(line.substr(fieldStart, tab - fieldStart));
            fieldStart = tab + 1;
        }
        fields.push_back(line.substr(fieldStart));
        rows.push_back(fields);
    }
    return rows;
}

bool IsHighSurrogate(wchar_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A field with its escapes read: \t, \s, \\, \e and \[N]c. False for an escape it does not know.
// The c of \[N]c is a character, which outside the BMP takes two UTF-16 units.
bool Unescape(const std::wstring& field, std::wstring& text)
{
    text.clear();
    for (std::size_t i = 0; i < field.size(); ++i)
    {
        if (field[i] != L'\\')
        {
            text += field[i];
            continue;
        }
        // A backslash at the field's very end has nothing to escape and refuses the field.
        if (++i == field.size())
            return false;
        switch (field[i])
        {
        case L't': text += L'\t'; break;
        case L's': text += L' '; break;
        case L'\\': text += L'\\'; break;
        // \e adds nothing, which lets a field whose text is empty still be written with a
        // character in it.
        case L'e': break;
        case L'[':
        {
            const std::size_t close = field.find(L']', i);
            // The escape must have at least one digit between the brackets and a character after
            // the ']'. So "\[]x" and "\[3]" are both refused.
            if (close == std::wstring::npos || close + 1 >= field.size() || close == i + 1)
                return false;
            const std::wstring digits = field.substr(i + 1, close - i - 1);
            // At most five digits keeps std::stoul far from overflow; the largest count is 99999.
            if (digits.find_first_not_of(L"0123456789") != std::wstring::npos || digits.size() > 5)
                return false;
            std::size_t length = 1;
            // The surrogate pair is taken whole only when both halves are there. A lone high
            // surrogate is repeated as a single unit.
            if (IsHighSurrogate(field[close + 1]) && close + 2 < field.size() && IsLowSurrogate(field[close + 2]))
                length = 2;
            const std::wstring character = field.substr(close + 1, length);
            // "\[3]x" appends "xxx", and "\[0]x" appends nothing.
            for (unsigned long count = std::stoul(digits); count > 0; --count)
                text += character;
            // `i` lands on the repeated character's last unit, so the loop's ++i resumes just
            // after it.
            i = close + length;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// A count of at most five digits; false for anything else.
bool Number(const std::wstring& field, unsigned long& number)
{
    // The same five-digit bound as the \[N] count, so 99999 is the largest number a table can
    // hold.
    if (field.empty() || field.size() > 5 || field.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    number = std::stoul(field);
    return true;
}

bool KnownSpelling(const std::wstring& spelling)
{
    for (const wchar_t* known : {L"quoted", L"unquoted", L"relative", L"bare", L"short", L"short-unquoted"})
    {
        if (spelling == known)
            return true;
    }
    return false;
}

// Clearing the rows the reader already collected keeps its promise that a refused table yields no
// rows at all.
template <typename Row> bool Refused(std::vector<Row>& rows)
{
    rows.clear();
    return false;
}
} // namespace

std::wstring TableText(const char* data, std::size_t size)
{
    // MultiByteToWideChar takes an int byte count, so a size above INT_MAX is refused before the
    // cast.
    if (size == 0 || size > 0x7FFFFFFF)
        return std::wstring();
    const int bytes = static_cast<int>(size);
    // The first call only measures the text. MB_ERR_INVALID_CHARS makes any invalid UTF-8 sequence
    // fail the call, so the whole table becomes empty text.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data, bytes, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    // The second call fills the buffer, and a count that differs from the measured one is treated
    // as a failure.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data, bytes, &text[0], length) != length)
        return std::wstring();
    return text;
}

bool ReadCommandLineCases(const std::wstring& text, std::vector<CommandLineCase>& cases)
{
    cases.clear();
    for (const auto& row : Rows(text))
    {
        CommandLineCase entry;
        if (row.size() != 4 || !Unescape(row[0], entry.name) || !Unescape(row[1], entry.spelling) ||
            !KnownSpelling(entry.spelling) || !Unescape(row[2], entry.afterName) || !Unescape(row[3], entry.tail))
            return Refused(cases);
        cases.push_back(entry);
    }
    // A text with only comments and blank lines reads as no rows, and that is refused.
    return !cases.empty();
}

bool ReadPlantedDllNames(const std::wstring& text, std::vector<std::wstring>& names)
{
    names.clear();
    for (const auto& row : Rows(text))
    {
        std::wstring name;
        if (row.size() != 1 || !Unescape(row[0], name) || name.empty())
            return Refused(names);
        // The table holds names without the extension; ".dll" is appended here, so the row
        // "version" gives "version.dll".
        names.push_back(name + L".dll");
    }
    return !names.empty();
}

bool ReadLauncherNameCases(const std::wstring& text, std::vector<LauncherNameCase>& cases)
{
    cases.clear();
    for (const auto& row : Rows(text))
    {
        LauncherNameCase entry;
        std::wstring how;
        if (row.size() != 7 || !Unescape(row[0], entry.name) || !Unescape(row[1], entry.placedAs) || !Unescape(row[2], how) ||
            (how != L"moved" && how != L"copied") || !Unescape(row[3], entry.startedAs) || !Number(row[4], entry.processes) ||
            !Number(row[5], entry.companionStarts) || !Unescape(row[6], entry.description))
            return Refused(cases);
        // Only "moved" and "copied" pass the check above, so anything other than "copied" here
        // means moved.
        entry.copied = how == L"copied";
        cases.push_back(entry);
    }
    return !cases.empty();
}

bool ReadInstallPathLengths(const std::wstring& text, std::vector<std::size_t>& lengths)
{
    lengths.clear();
    for (const auto& row : Rows(text))
    {
        unsigned long length = 0;
        if (row.size() != 1 || !Number(row[0], length))
            return Refused(lengths);
        lengths.push_back(length);
    }
    return !lengths.empty();
}

bool ReadVersionStrings(const std::wstring& text, std::vector<VersionStringCase>& strings)
{
    strings.clear();
    for (const auto& row : Rows(text))
    {
        VersionStringCase entry;
        if (row.size() != 3 || !Unescape(row[0], entry.key) || !Unescape(row[1], entry.rule) || !Unescape(row[2], entry.value) ||
            (entry.rule != L"is" && entry.rule != L"given" && entry.rule != L"same as"))
            return Refused(strings);
        strings.push_back(entry);
    }
    // "same as" names another key of the table, wherever it stands.
    for (const VersionStringCase& entry : strings)
    {
        // This second pass runs after every row is read, so a "same as" can name a key from a
        // later row. A row that names its own key also passes.
        if (entry.rule != L"same as")
            continue;
        bool named = false;
        for (const VersionStringCase& other : strings)
            named = named || other.key == entry.value;
        if (!named)
            return Refused(strings);
    }
    return !strings.empty();
}
