#include "FaultPlatform.h"

namespace
{
// Every refusal of a long command line taken for one of its length, whatever the shell gave as its
// reason: a declined prompt or a policy's block is passed by.
class CAnyRefusalStartsDirectly : public CShippedPlatform
{
    kestrel::LaunchResult OpenCompanion(const wchar_t* companionPath, const platform::Arguments& arguments,
                                        const wchar_t* folder, unsigned long* why) override
    {
        const kestrel::LaunchResult result = CShippedPlatform::OpenCompanion(companionPath, arguments, folder, why);
        if (why != nullptr)
            *why = ERROR_ACCESS_DENIED;
        return result;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CAnyRefusalStartsDirectly fault;
    return fault;
}
