#include "CommandLine.h"

#include "Report.h"

bool ReadCommandLine(int argc, wchar_t** argv, const std::wstring& usage, const std::vector<Option>& options, std::wstring& launcher,
                     std::wstring& why)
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
            if (argument.compare(0, 2, L"--") == 0 || !launcher.empty())
            {
                why = usage + L" (" + Shown(argument) + L" is not one of these)";
                return false;
            }
            launcher = argument;
            continue;
        }
        if (option->takesValue && i + 1 == argc)
        {
            why = usage + L" (" + argument + L" needs a value)";
            return false;
        }
        why = option->take(option->takesValue ? argv[++i] : std::wstring());
        if (!why.empty())
            return false;
    }
    if (launcher.empty())
    {
        why = usage;
        return false;
    }
    return true;
}
