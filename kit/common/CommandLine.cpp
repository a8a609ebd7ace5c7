/*
 * Walks the arguments once and matches each against the option table by exact name. An unmatched
 * argument becomes the launcher file, and an option that takes a value consumes the argument after
 * it.
 */
#include "CommandLine.h"

#include "Report.h"

WhyNot ReadCommandLine(int argc, wchar_t** argv, const std::wstring& usage, const std::vector<Option>& options, std::wstring& launcher)
{
    launcher.clear();
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring argument = argv[i];
        const Option* option = nullptr;
        for (const Option& known : options)
            if (argument == known.name)
                option = &known;
        if (option == nullptr)
        {
            // Any unknown word starting with "--", or a second bare argument, is refused rather
            // than taken as the file.
            if (argument.compare(0, 2, L"--") == 0 || !launcher.empty())
                return usage + L" (" + Shown(argument) + L" is not one of these)";
            launcher = argument;
            continue;
        }
        if (option->takesValue && i + 1 == argc)
            return usage + L" (" + argument + L" needs a value)";
        if (const WhyNot refused = option->take(option->takesValue ? argv[++i] : std::wstring()))
            return refused;
    }
    if (launcher.empty())
        return usage;
    return std::nullopt;
}
