// An install folder a case stages under the check's folder: the launcher under its own name, the
// companion fixture beside it unless the case wants it missing, and whatever else the case puts
// there. Everything is removed when the case is over, whatever its end. A folder that cannot be
// staged ends the case there: CInstall throws StagingFailed, with the error of the call that
// failed, and the runner gives the case a failed line that names the folder and the system's
// reason (the check failed there, not the launcher).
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

struct StagingFailed
{
    std::wstring folder;
    DWORD error;
};

class CInstall
{
public:
    // `relative` may name nested folders (a\b\c) under the check's folder; the first is removed
    // with all it holds.
    CInstall(const CheckContext& context, const std::wstring& relative, Contents contents = Contents::kLauncherAndCompanion);

    // Copies `source` into the folder as `name`.
    void Add(const std::wstring& source, const std::wstring& name);

    const std::wstring& Path() const noexcept { return m_path; }
    std::wstring Launcher() const { return JoinPath(m_path, kLauncherName); }

private:
    // Throws StagingFailed, with the system's error, where `done` is false.
    void Require(bool done) const;

    CStagedFolder m_top;
    std::wstring m_path;
};
