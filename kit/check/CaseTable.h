// The tables of cases that the check shares with the Wine suites (kit/cases/*.txt), compiled into
// the kit at build time: kit/cases/case_tables.py reads them into the constant arrays of
// CaseTableData.h, in the build tree, and a malformed table stops the build at its line. The
// reader refuses a NUL character, so each text here is whole up to its zero.
#pragma once

#include <array>
#include <cstddef>

// How a launcher is named on its command line.
enum class Spelling
{
    kQuoted,        // the full path in double quotes
    kUnquoted,      // the full path, where it holds no blank
    kRelative,      // from the install folder's parent
    kBare,          // the name without .exe, from the install folder
    kShort,         // the 8.3 short path in double quotes
    kShortUnquoted, // the 8.3 short path
};

struct CommandLineCase
{
    const wchar_t* name;
    Spelling spelling;
    const wchar_t* afterName; // what follows the program name on the command line
    const wchar_t* tail;      // what the companion must receive
};

// How the launcher file comes by its other name.
enum class Placement
{
    kMoved,  // renamed
    kCopied, // copied, the launcher staying too
};

struct LauncherNameCase
{
    const wchar_t* name;
    const wchar_t* placedAs; // the launcher file's other name
    Placement placement;
    const wchar_t* startedAs; // the name it is started by
    unsigned long processes;
    unsigned long companionStarts;
    const wchar_t* description; // empty: not checked
};

// What a version string must hold.
enum class VersionRule
{
    kIs,     // the text exactly
    kGiven,  // any text but an empty one
    kSameAs, // the text of another key
};

struct VersionStringCase
{
    const wchar_t* key;
    VersionRule rule;
    const wchar_t* value; // the text, nothing, or the other key
};

// The rows: kCommandLineCases, kPlantedDllNames (each with its ".dll"), kLauncherNameCases,
// kInstallPathLengths (the launcher's full path, in UTF-16 units) and kVersionStrings.
#include "CaseTableData.h"
