#include "CaseTable.h"

#include "CaseResources.h"

#include <windows.h>

namespace
{
std::wstring Resource(int id)
{
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10)); // RT_RCDATA
    const HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
    const char* data = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (data == nullptr)
        return std::wstring();
    const int size = static_cast<int>(SizeofResource(nullptr, found));
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data, size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data, size, &text[0], length);
    return text;
}

// The table's lines, less comments and empty ones, each split at its tabs.
std::vector<std::vector<std::wstring>> Rows(int id)
{
    std::vector<std::vector<std::wstring>> rows;
    const std::wstring text = Resource(id);
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        if (line.empty() || line[0] == L'#')
            continue;
        std::vector<std::wstring> fields;
        std::size_t fieldStart = 0;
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

// A field with its escapes read: \t, \s, \\, \e and \[N]c. False for an escape it does not know.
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
        if (++i == field.size())
            return false;
        switch (field[i])
        {
        case L't': text += L'\t'; break;
        case L's': text += L' '; break;
        case L'\\': text += L'\\'; break;
        case L'e': break;
        case L'[':
        {
            const std::size_t close = field.find(L']', i);
            if (close == std::wstring::npos || close + 1 >= field.size() || close == i + 1)
                return false;
            const std::wstring digits = field.substr(i + 1, close - i - 1);
            if (digits.find_first_not_of(L"0123456789") != std::wstring::npos || digits.size() > 5)
                return false;
            text.append(static_cast<std::size_t>(std::stoul(digits)), field[close + 1]);
            i = close + 1;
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
    if (field.empty() || field.size() > 5 || field.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    number = std::stoul(field);
    return true;
}
} // namespace

std::vector<CommandLineCase> CommandLineCases()
{
    std::vector<CommandLineCase> cases;
    for (const auto& row : Rows(kCommandLinesTable))
    {
        CommandLineCase entry;
        if (row.size() != 4 || !Unescape(row[0], entry.name) || !Unescape(row[1], entry.spelling) ||
            !Unescape(row[2], entry.afterName) || !Unescape(row[3], entry.tail))
            return {};
        cases.push_back(entry);
    }
    return cases;
}

std::vector<std::wstring> PlantedDllNames()
{
    std::vector<std::wstring> names;
    for (const auto& row : Rows(kPlantedDllNamesTable))
    {
        if (row.size() != 1 || row[0].empty())
            return {};
        names.push_back(row[0] + L".dll");
    }
    return names;
}

std::vector<LauncherNameCase> LauncherNameCases()
{
    std::vector<LauncherNameCase> cases;
    for (const auto& row : Rows(kLauncherNamesTable))
    {
        LauncherNameCase entry;
        std::wstring how;
        if (row.size() != 7 || !Unescape(row[0], entry.name) || !Unescape(row[1], entry.placedAs) || !Unescape(row[2], how) ||
            (how != L"moved" && how != L"copied") || !Unescape(row[3], entry.startedAs) || !Number(row[4], entry.processes) ||
            !Number(row[5], entry.companionStarts) || !Unescape(row[6], entry.description))
            return {};
        entry.copied = how == L"copied";
        cases.push_back(entry);
    }
    return cases;
}

std::vector<std::size_t> InstallPathLengths()
{
    std::vector<std::size_t> lengths;
    for (const auto& row : Rows(kInstallPathLengthsTable))
    {
        unsigned long length = 0;
        if (row.size() != 1 || !Number(row[0], length))
            return {};
        lengths.push_back(length);
    }
    return lengths;
}

std::vector<VersionStringCase> VersionStrings()
{
    std::vector<VersionStringCase> strings;
    for (const auto& row : Rows(kVersionStringsTable))
    {
        VersionStringCase entry;
        if (row.size() != 3 || !Unescape(row[0], entry.key) || !Unescape(row[1], entry.rule) || !Unescape(row[2], entry.value) ||
            (entry.rule != L"is" && entry.rule != L"given" && entry.rule != L"same as"))
            return {};
        strings.push_back(entry);
    }
    return strings;
}
