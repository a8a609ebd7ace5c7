/*
 * Builds a platform that asks the shipped code for the direct-start bar and reports a RunPolicy
 * bar as None.
 */
#include "FaultPlatform.h"

namespace
{
// Explorer's RestrictRun and DisallowRun read, and passed by.
class CRunPoliciesIgnored : public CShippedPlatform
{
    platform::DirectStartBar ReadDirectStartBar(const wchar_t* companionPath) override
    {
        const platform::DirectStartBar bar = CShippedPlatform::ReadDirectStartBar(companionPath);
        // Any other bar, None included, passes through unchanged.
        return bar == platform::DirectStartBar::RunPolicy ? platform::DirectStartBar::None : bar;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CRunPoliciesIgnored fault;
    return fault;
}
