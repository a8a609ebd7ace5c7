/*
 * A fault build whose launch asks the shell to open the companion with SW_HIDE instead of the
 * shipped call. ThisBuildsFault hands this override to every platform function.
 */
#include "FaultPlatform.h"

#include <afxdll.h>
#include <shellapi.h>

namespace
{
// The companion's window asked to stay hidden.
class CCompanionHidden : public CShippedPlatform
{
    kestrel::LaunchResult OpenCompanion(const wchar_t* companionPath, const platform::Arguments& arguments,
                                        const wchar_t* folder, unsigned long* why) override
    {
        // The unqualified AfxLoadSystemLibrary is the platform's own, so it also goes through this
        // build's fault, which leaves it as shipped.
        const auto pShellExecuteW =
            AfxGetProcAddress<decltype(&::ShellExecuteW)>(AfxLoadSystemLibrary(L"shell32.dll"), "ShellExecuteW");
        if (pShellExecuteW == nullptr)
            return kestrel::kLaunchDllNotFound;
        const HINSTANCE hResult =
            pShellExecuteW(::GetForegroundWindow(), L"open", companionPath, arguments, folder, SW_HIDE);
        // Read straight after the shell call, before anything else can reset the last error.
        if (why != nullptr)
            *why = ::GetLastError();
        return reinterpret_cast<kestrel::LaunchResult>(hResult);
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CCompanionHidden fault;
    return fault;
}
