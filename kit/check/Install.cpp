#include "Install.h"

CInstall::CInstall(const CheckContext& context, const std::wstring& relative, Contents contents, const std::wstring& launcherSource)
    : m_top(JoinPath(context.work, relative.substr(0, relative.find(L'\\')))), m_path(JoinPath(context.work, relative))
{
    if (!Keep(m_top.Made()))
        return;
    for (std::size_t slash = relative.find(L'\\'); slash != std::wstring::npos; slash = relative.find(L'\\', slash + 1))
    {
        const std::size_t next = relative.find(L'\\', slash + 1);
        if (!Keep(MakeFolder(JoinPath(context.work, relative.substr(0, next)))))
            return;
    }
    if (contents != Contents::kNothing)
        Add(launcherSource.empty() ? context.launcher : launcherSource, kLauncherName);
    if (contents == Contents::kLauncherAndCompanion)
        Add(context.Fixture(kCompanionName), kCompanionName);
}

bool CInstall::Add(const std::wstring& source, const std::wstring& name)
{
    return Ready() && Keep(CopyFileTo(source, JoinPath(m_path, name)));
}

bool CInstall::Keep(bool done)
{
    if (!done && Ready())
    {
        m_error = GetLastError();
        if (m_error == ERROR_SUCCESS)
            m_error = ERROR_GEN_FAILURE;
    }
    return done;
}

bool Staged(const CheckContext& context, const std::wstring& name, std::initializer_list<const CInstall*> installs)
{
    for (const CInstall* install : installs)
        if (!install->Ready())
        {
            context.report->Case(name, Verdict::kFailed, L"the install folder " + Shown(install->Path()) +
                                                             L" could not be staged (error " + std::to_wstring(install->Error()) + L")");
            return false;
        }
    return true;
}
