// The tables as the check compiles them in (CaseTableData.h, through CaseTable.h), written out a
// row a line so that harness_case_tables can hold them beside the rows that case_tables.py read:
// the table's file name, then each field after a tab, a text as the hex digits of its units (four
// a unit), a closed set's value as the table's word for it, a count in decimal. Built for this
// machine, whose wchar_t may be wider than Windows' 16 bits: the header spells every text as UTF-16
// units, which this shows alike.
#include "CaseTable.h"

#include <cstdio>

namespace
{
void Text(const wchar_t* text)
{
    std::printf("\t");
    for (; *text != L'\0'; ++text)
        std::printf("%04lx", static_cast<unsigned long>(*text));
}

void Word(const char* word)
{
    std::printf("\t%s", word);
}

const char* WordFor(Spelling spelling)
{
    switch (spelling)
    {
    case Spelling::kQuoted: return "quoted";
    case Spelling::kUnquoted: return "unquoted";
    case Spelling::kRelative: return "relative";
    case Spelling::kBare: return "bare";
    case Spelling::kShort: return "short";
    case Spelling::kShortUnquoted: return "short-unquoted";
    }
    return "(not a spelling)";
}

const char* WordFor(Placement placement)
{
    switch (placement)
    {
    case Placement::kMoved: return "moved";
    case Placement::kCopied: return "copied";
    }
    return "(not a placement)";
}

const char* WordFor(VersionRule rule)
{
    switch (rule)
    {
    case VersionRule::kIs: return "is";
    case VersionRule::kGiven: return "given";
    case VersionRule::kSameAs: return "same as";
    }
    return "(not a rule)";
}
} // namespace

int main()
{
    for (const CommandLineCase& entry : kCommandLineCases)
    {
        std::printf("command_lines.txt");
        Text(entry.name);
        Word(WordFor(entry.spelling));
        Text(entry.afterName);
        Text(entry.tail);
        std::printf("\n");
    }
    for (const wchar_t* name : kPlantedDllNames)
    {
        std::printf("planted_dll_names.txt");
        Text(name);
        std::printf("\n");
    }
    for (const LauncherNameCase& entry : kLauncherNameCases)
    {
        std::printf("launcher_names.txt");
        Text(entry.name);
        Text(entry.placedAs);
        Word(WordFor(entry.placement));
        Text(entry.startedAs);
        std::printf("\t%lu\t%lu", entry.processes, entry.companionStarts);
        Text(entry.description);
        std::printf("\n");
    }
    for (const std::size_t length : kInstallPathLengths)
        std::printf("install_path_lengths.txt\t%lu\n", static_cast<unsigned long>(length));
    for (const VersionStringCase& entry : kVersionStrings)
    {
        std::printf("version_strings.txt");
        Text(entry.key);
        Word(WordFor(entry.rule));
        Text(entry.value);
        std::printf("\n");
    }
    return 0;
}
