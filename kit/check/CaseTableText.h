// The tables of cases as text, read into their rows. Apart from the resources that carry them, so
// that the harness can give this reader the same texts as the Wine suites' reader
// (tests/wine/case_tables.py) and see both accept and refuse alike.
#pragma once

#include "CaseTable.h"

#include <cstddef>
#include <string>
#include <vector>

// A table's bytes (UTF-8) as text; empty for bytes that are not UTF-8, which no table then reads.
std::wstring TableText(const char* data, std::size_t size);

// Each table's rows from its text. False, with no rows, for a text that has a malformed row or no
// row at all: a table that selects nothing checks nothing.
bool ReadCommandLineCases(const std::wstring& text, std::vector<CommandLineCase>& cases);
bool ReadPlantedDllNames(const std::wstring& text, std::vector<std::wstring>& names);
bool ReadLauncherNameCases(const std::wstring& text, std::vector<LauncherNameCase>& cases);
bool ReadInstallPathLengths(const std::wstring& text, std::vector<std::size_t>& lengths);
bool ReadVersionStrings(const std::wstring& text, std::vector<VersionStringCase>& strings);
