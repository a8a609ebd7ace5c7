#include "FaultPlatform.h"

namespace
{
// The tail taken at the module path's length plus three, as if every command line began with the
// launcher's full path in double quotes and one blank: an unquoted, relative or short spelling cuts
// the arguments or loses them.
class CArgumentsCut : public CShippedPlatform
{
    platform::Arguments CompanionArguments() override
    {
        wchar_t path[MAX_PATH] = {};
        const int length = static_cast<int>(::GetModuleFileNameW(nullptr, path, MAX_PATH));
        const wchar_t* const commandLine = ::GetCommandLineW();
        const int available = ::lstrlenW(commandLine);
        return commandLine + (length + 3 <= available ? length + 3 : available);
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CArgumentsCut fault;
    return fault;
}
