/*
 * Stages an install folder under the check's folder. The first path segment becomes m_top and must
 * report Made(); each deeper folder is then made in order, and the launcher and, depending on
 * Contents, the companion fixture are copied in. Every step goes through Require, so the first
 * step that fails throws StagingFailed with that step's error.
 */
#include "Install.h"

CInstall::CInstall(const CheckContext& context, const std::wstring& relative, Contents contents)
    : m_top(JoinPath(context.work, relative.substr(0, relative.find(L'\\')))), m_path(JoinPath(context.work, relative))
{
    Require(m_top.Made());
    // For each backslash, makes the path up to the next one: for "a\b\c" it makes "a\b" and then
    // "a\b\c". A name without a backslash skips the loop.
    for (std::size_t slash = relative.find(L'\\'); slash != std::wstring::npos; slash = relative.find(L'\\', slash + 1))
    {
        const std::size_t next = relative.find(L'\\', slash + 1);
        Require(MakeFolder(JoinPath(context.work, relative.substr(0, next))));
    }
    switch (contents)
    {
    case Contents::kLauncherAndCompanion:
        Add(context.launcher, kLauncherName);
        Add(context.Fixture(kCompanionName), kCompanionName);
        break;
    case Contents::kLauncherAlone:
        Add(context.launcher, kLauncherName);
        break;
    case Contents::kNothing:
        break;
    }
}

void CInstall::Add(const std::wstring& source, const std::wstring& name)
{
    Require(CopyFileTo(source, JoinPath(m_path, name)));
}

void CInstall::Require(bool done) const
{
    if (done)
        return;
    const DWORD error = GetLastError();
    // A failing call may leave ERROR_SUCCESS set; ERROR_GEN_FAILURE is then thrown, so the error
    // is never zero.
    throw StagingFailed{m_path, error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_GEN_FAILURE)};
}
