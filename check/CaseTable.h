// The tables of cases that the check shares with the Wine suites (check/cases/*.txt), carried in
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

// Each table's rows; empty when the resource is missing or a row is malformed (the check then
// cannot run, and says so).
std::vector<CommandLineCase> CommandLineCases();
std::vector<std::wstring> PlantedDllNames();
