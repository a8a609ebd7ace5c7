#include "FaultPlatform.h"

namespace
{
// No fault, but the way of the systems that lack SetDefaultDllDirectories (Windows XP, and Vista and
// 7 without KB2533623), which Wine never takes: the framework's lookup of that function asks
// kernel32 for a name that no system exports, and finds nothing, as it does there.
class CWithoutSearchLimit : public CShippedPlatform
{
    const char* NameLookedUp(const char* function) override
    {
        return ::lstrcmpA(function, "SetDefaultDllDirectories") == 0 ? "SetDefaultDllDirectories (not on this system)"
                                                                      : function;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CWithoutSearchLimit fault;
    return fault;
}
