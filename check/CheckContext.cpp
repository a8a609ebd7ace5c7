#include "CheckContext.h"

#include "Folders.h"

const wchar_t kInstanceMutexName[] = L"{7C3E91A4-2D6B-4f08-9A5E-C41B7D0E83F2}";
const wchar_t kLauncherName[] = L"LauncherKestrel.exe";
const wchar_t kCompanionName[] = L"Quillmere.exe";

std::wstring CheckContext::Fixture(const std::wstring& name) const
{
    return JoinPath(JoinPath(fixtures, L"x86"), name);
}

std::wstring CheckContext::LauncherArchitectureFixture(const std::wstring& name) const
{
    return JoinPath(JoinPath(fixtures, architecture), name);
}

bool CheckContext::Stage(const std::wstring& folder, bool companion, const std::wstring& launcherSource) const
{
    return CopyFileTo(launcherSource.empty() ? launcher : launcherSource, JoinPath(folder, kLauncherName)) &&
           (!companion || CopyFileTo(Fixture(kCompanionName), JoinPath(folder, kCompanionName)));
}

LaunchOutcome CheckContext::LaunchQuoted(const std::wstring& folder, const std::wstring& after, const std::wstring& directory) const
{
    LaunchRequest request;
    request.program = JoinPath(folder, kLauncherName);
    request.commandLine = L"\"" + request.program + L"\"" + after;
    request.directory = directory;
    request.recordFolder = folder;
    return Run(request);
}
