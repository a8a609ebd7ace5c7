#include "FaultPlatform.h"

namespace
{
// The companion named by its bare file name, which the shell looks for in other places too (the
// working directory, the search path) when the launcher's folder lacks it.
class CCompanionLookedForElsewhere : public CShippedPlatform
{
    kestrel::LaunchResult OpenCompanion(const wchar_t* companionPath, const platform::Arguments& arguments,
                                        const wchar_t* folder, unsigned long* why) override
    {
        const wchar_t* file = companionPath;
        for (const wchar_t* c = companionPath; *c != L'\0'; ++c)
            if (*c == L'\\')
                file = c + 1;
        return CShippedPlatform::OpenCompanion(file, arguments, folder, why);
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CCompanionLookedForElsewhere fault;
    return fault;
}
