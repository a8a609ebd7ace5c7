// An install folder a case stages under the check's folder: the launcher under its own name, the
// companion fixture beside it unless the case wants it missing, and whatever else the case puts
// there. Everything is removed when the case is over, whatever its end. Where staging fails, the
// error is kept from the call that failed, so that the case's line names the system's reason.
#pragma once

#include "CheckContext.h"
#include "Folders.h"

#include <windows.h>

#include <string>

enum class Contents
{
    kLauncherAndCompanion,
    kLauncherAlone,
    kNothing, // a folder the case fills itself (a working directory, say)
};

class CInstall
{
public:
    // `relative` may name nested folders (a\b\c) under the check's folder; the first is removed
    // with all it holds. The launcher is a copy of `launcherSource` where one is given.
    CInstall(const CheckContext& context, const std::wstring& relative, Contents contents = Contents::kLauncherAndCompanion,
             const std::wstring& launcherSource = std::wstring());

    // Copies `source` into the folder as `name`; false, with the error kept, when it cannot.
    bool Add(const std::wstring& source, const std::wstring& name);

    bool Ready() const noexcept { return m_error == ERROR_SUCCESS; }
    DWORD Error() const noexcept { return m_error; }
    const std::wstring& Path() const noexcept { return m_path; }
    std::wstring Launcher() const { return JoinPath(m_path, kLauncherName); }

private:
    bool Keep(bool done);

    CStagedFolder m_top;
    std::wstring m_path;
    DWORD m_error = ERROR_SUCCESS;
};

// The failed line of case `name` where one of its install folders could not be staged (the
// check failed there, not the launcher); true when all of them are ready.
bool Staged(const CheckContext& context, const std::wstring& name, std::initializer_list<const CInstall*> installs);
