// The tables of cases that the check shares with the Wine suites (kit/cases/*.txt), carried in
// the check's own file as resources.
#pragma once

#include <string>
#include <vector>

struct CommandLineCase
{
    std::wstring name;
    std::wstring spelling;  // quoted, unquoted, relative, bare, short, short-unquoted
    std::wstring afterName; // what follows the program name on the command line
    std::wstring tail;      // what the companion must receive
};

struct LauncherNameCase
{
    std::wstring name;
    std::wstring placedAs;  // the launcher file's new name
    bool copied = false;    // copied there (the launcher stays too), or moved
    std::wstring startedAs; // the name it is started by
    unsigned long processes = 0;
    unsigned long companionStarts = 0;
    std::wstring description; // empty: not checked
};

struct VersionStringCase
{
    std::wstring key;
    std::wstring rule;  // is, given, same as
    std::wstring value; // the text, nothing, or the other key
};

// Each table's rows; empty when the resource is missing or a row is malformed (the check then
// cannot run, and says so).
std::vector<CommandLineCase> CommandLineCases();
std::vector<std::wstring> PlantedDllNames();
std::vector<LauncherNameCase> LauncherNameCases();
std::vector<std::size_t> InstallPathLengths();
std::vector<VersionStringCase> VersionStrings();
