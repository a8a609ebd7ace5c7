#include "FaultPlatform.h"

namespace
{
// The tail copied into a buffer of MAX_PATH characters, as a path would be: a longer one is cut.
class CArgumentsInAPathBuffer : public CShippedPlatform
{
    platform::Arguments CompanionArguments() override
    {
        static wchar_t tail[MAX_PATH];
        ::lstrcpynW(tail, CShippedPlatform::CompanionArguments(), MAX_PATH);
        return tail;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CArgumentsInAPathBuffer fault;
    return fault;
}
