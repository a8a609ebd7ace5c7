#pragma once
// The system's own DLLs, loaded at run time from the system folder and nowhere else.

#include <afxtypes.h>

// The address of `name` in `hModule` as a pointer of the function's own type; null when there is
// no module or it does not export the name (an older Windows).
template <class Function>
Function AfxGetProcAddress(HMODULE hModule, const char* name) noexcept
{
    if (hModule == nullptr)
        return nullptr;
    // Through the generic function pointer type, which GCC accepts as a cast between any two.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(hModule, name)));
}

// Loads the system DLL `name` (a bare file name) from the system folder, never a file of that
// name from the program's folder or the working directory; null when it cannot be had. The DLL
// stays loaded for the rest of the process.
HMODULE AfxLoadSystemLibrary(const wchar_t* name) noexcept;
