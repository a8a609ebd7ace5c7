#include "FaultPlatform.h"

namespace
{
// No working directory handed on: the companion inherits the launcher's.
class CWorkingDirectoryInherited : public CShippedPlatform
{
    kestrel::LaunchResult OpenCompanion(const wchar_t* companionPath, const platform::Arguments& arguments,
                                        const wchar_t*, unsigned long* why) override
    {
        return CShippedPlatform::OpenCompanion(companionPath, arguments, nullptr, why);
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CWorkingDirectoryInherited fault;
    return fault;
}
