// The command line of the kit's two programs, read by one rule: options by name, some with a
// value in the next argument, and one launcher file, in any order. Each refusal is one line that
// starts with the program's usage line where the command line's shape is wrong.
#pragma once

#include "WhyNot.h"

#include <functional>
#include <string>
#include <vector>

struct Option
{
    const wchar_t* name; // "--report"
    bool takesValue;
    // Takes the option's value (empty for an option without one); returns the line that refuses
    // a bad value, or nothing.
    std::function<WhyNot(const std::wstring& value)> take;
};

// The launcher file named among `argv`'s arguments into `launcher`, each option handed to its
// `take` in the order given; or the line that refuses the command line: `usage` alone where no
// file is named, "<usage> (--X needs a value)" for an option given last without its value,
// "<usage> ("X" is not one of these)" for an option the program does not have or a second file, or
// what a `take` refused.
WhyNot ReadCommandLine(int argc, wchar_t** argv, const std::wstring& usage, const std::vector<Option>& options, std::wstring& launcher);
