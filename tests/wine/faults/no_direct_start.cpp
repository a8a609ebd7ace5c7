#include "FaultPlatform.h"

namespace
{
// The shell taken to carry a command line of any length: where it refuses a long one, as Windows
// XP's did, nothing starts the companion.
class CNoDirectStart : public CShippedPlatform
{
    platform::CommandLineFit MeasureCompanionCommandLine(const wchar_t* companionPath,
                                                         const platform::Arguments& arguments) override
    {
        platform::CommandLineFit fit = CShippedPlatform::MeasureCompanionCommandLine(companionPath, arguments);
        fit.openRequestCarries = fit.directStartCarries;
        return fit;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CNoDirectStart fault;
    return fault;
}
