#include "FaultPlatform.h"

namespace
{
// A failed or refused launch told through the exit code as well: the process ends with the launch
// result.
class CFailureInExitCode : public CShippedPlatform
{
    void ReportLaunchResult(kestrel::LaunchResult result, const char* description) override
    {
        CShippedPlatform::ReportLaunchResult(result, description);
        if (result <= kestrel::kLaunchSucceededAbove)
            ::ExitProcess(static_cast<UINT>(result));
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CFailureInExitCode fault;
    return fault;
}
