#include "FaultPlatform.h"

namespace
{
// An access violation as the launch begins: the process ends with STATUS_ACCESS_VIOLATION.
class CCrashesInTheLaunch : public CShippedPlatform
{
    kestrel::LaunchResult OpenCompanion(const wchar_t*, const platform::Arguments&, const wchar_t*, unsigned long*) override
    {
        *static_cast<volatile int*>(nullptr) = 0;
        return kestrel::kLaunchDllNotFound;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CCrashesInTheLaunch fault;
    return fault;
}
