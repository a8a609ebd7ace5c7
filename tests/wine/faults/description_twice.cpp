/*
 * Each launch's result is reported twice in a row through the shipped reporter, with the same
 * result and description both times.
 */
#include "FaultPlatform.h"

namespace
{
// The description sent twice.
class CDescriptionTwice : public CShippedPlatform
{
    void ReportLaunchResult(kestrel::LaunchResult result, const char* description) override
    {
        CShippedPlatform::ReportLaunchResult(result, description);
        CShippedPlatform::ReportLaunchResult(result, description);
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CDescriptionTwice fault;
    return fault;
}
