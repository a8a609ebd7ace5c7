#include "FaultPlatform.h"

#include <afxdll.h>
#include <shellapi.h>

namespace
{
// No working directory handed on: the companion inherits the launcher's.
class CWorkingDirectoryInherited : public CShippedPlatform
{
    kestrel::LaunchResult OpenCompanion(const wchar_t* companionPath, const platform::Arguments& arguments,
                                        const wchar_t*) override
    {
        const auto pShellExecuteW =
            AfxGetProcAddress<decltype(&::ShellExecuteW)>(AfxLoadSystemLibrary(L"shell32.dll"), "ShellExecuteW");
        if (pShellExecuteW == nullptr)
            return kestrel::kLaunchDllNotFound;
        const HINSTANCE hResult =
            pShellExecuteW(::GetForegroundWindow(), L"open", companionPath, arguments, nullptr, SW_SHOW);
        return reinterpret_cast<kestrel::LaunchResult>(hResult);
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CWorkingDirectoryInherited fault;
    return fault;
}
