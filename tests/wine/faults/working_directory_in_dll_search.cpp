#include "FaultPlatform.h"

namespace
{
// The DLL search left as the system has it: the launcher's folder first, and the working directory
// in it too. With the shell come the DLLs it loads by name on Windows, one of the check's planted
// names among them; Wine's shell loads none that Wine lacks, so the launcher loads one in its place.
class CWorkingDirectoryInDllSearch : public CShippedPlatform
{
    void AfxWinInit() override {}

    HMODULE AfxLoadSystemLibrary(const wchar_t* name) override
    {
        const HMODULE hModule = CShippedPlatform::AfxLoadSystemLibrary(name);
        if (hModule != nullptr && ::lstrcmpiW(name, L"shell32.dll") == 0)
            ::LoadLibraryW(L"linkinfo.dll");
        return hModule;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CWorkingDirectoryInDllSearch fault;
    return fault;
}
