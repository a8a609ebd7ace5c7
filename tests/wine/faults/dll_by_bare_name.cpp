#include "FaultPlatform.h"

namespace
{
// The DLL search left as the system has it (the launcher's folder first, and the working directory
// in it too), and the shell and the common controls loaded by their bare names.
class CDllByBareName : public CShippedPlatform
{
    void AfxWinInit() override {}

    HMODULE AfxLoadSystemLibrary(const wchar_t* name) override { return ::LoadLibraryW(name); }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CDllByBareName fault;
    return fault;
}
