#include "FaultPlatform.h"

#include "LaunchDescription.h"

namespace
{
// Every launch described as a success, a failed or refused one too.
class CWrongDescription : public CShippedPlatform
{
    void ReportLaunchResult(kestrel::LaunchResult result, const char*) override
    {
        kestrel::CLaunchDescription success;
        CShippedPlatform::ReportLaunchResult(
            result, kestrel::DescribeLaunchResult(kestrel::kLaunchSucceededAbove + 1, success).c_str());
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CWrongDescription fault;
    return fault;
}
