#include "afxdll.h"
#include "afxwin.h"

namespace
{
// Set once AfxWinInit has limited the process's DLL search to the system folder.
bool g_bDllSearchLimited = false;
} // namespace

// A DLL of a well-known name dropped beside the program or in its working directory is found
// there before the system's own, wherever a DLL is loaded by name, and runs inside the program.
// The loader has mapped only known system DLLs when this runs (the program imports nothing else),
// so limiting the search now covers every DLL loaded later, theirs and their dependencies alike.
void AfxWinInit() noexcept
{
    const HMODULE hKernel = ::GetModuleHandleW(L"kernel32.dll");
    // Windows 8 on, and Vista and 7 with KB2533623. Looked up, not imported: an import that the
    // system lacks would keep the program from starting there at all.
    const auto pSetDefaultDllDirectories =
        AfxGetProcAddress<decltype(&::SetDefaultDllDirectories)>(hKernel, "SetDefaultDllDirectories");
    g_bDllSearchLimited = pSetDefaultDllDirectories != nullptr &&
                          pSetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;

    // Takes the working directory out of the search where the limit above is missing (Windows XP
    // SP1 on); where it is there, this changes nothing.
    const auto pSetDllDirectoryW = AfxGetProcAddress<decltype(&::SetDllDirectoryW)>(hKernel, "SetDllDirectoryW");
    if (pSetDllDirectoryW != nullptr)
        pSetDllDirectoryW(L"");
}

HMODULE AfxLoadSystemLibrary(const wchar_t* name) noexcept
{
    if (g_bDllSearchLimited)
        return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

    // Without the limit. A name that the process's activation context redirects (the common
    // controls, by the manifest) is taken from its side-by-side assembly before any folder is
    // searched, and only that name brings the assembly's version.
    ACTCTX_SECTION_KEYED_DATA redirection = {};
    redirection.cbSize = sizeof(redirection);
    if (::FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, name, &redirection))
        return ::LoadLibraryW(name);

    // Otherwise the full path keeps the DLL itself from being found anywhere else, and
    // LOAD_WITH_ALTERED_SEARCH_PATH looks for its own dependencies in the system folder before
    // the program's. What it loads later by name is left to the install folder's permissions.
    wchar_t path[MAX_PATH];
    const UINT folderLength = ::GetSystemDirectoryW(path, MAX_PATH);
    const UINT nameLength = static_cast<UINT>(::lstrlenW(name));
    if (folderLength == 0 || folderLength + 1 + nameLength >= MAX_PATH)
        return nullptr;
    path[folderLength] = L'\\';
    ::lstrcpyW(path + folderLength + 1, name);
    return ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
