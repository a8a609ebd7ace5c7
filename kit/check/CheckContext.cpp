#include "CheckContext.h"

#include "Folders.h"

const wchar_t kLauncherName[] = L"LauncherKestrel.exe";
const wchar_t kCompanionName[] = L"Quillmere.exe";
const wchar_t kDevelopmentRootName[] = L"development-root.cer";
const wchar_t* const kCheckFixtures[4] = {kCompanionName, L"kestrel_planted.dll", L"kestrel_loader.exe", L"kestrel_crowd.exe"};
const wchar_t* const kLauncherArchitectureFixtures[2] = {L"kestrel_planted.dll", L"kestrel_loader.exe"};

std::wstring CheckContext::Fixture(const std::wstring& name) const
{
    return JoinPath(JoinPath(fixtures, L"x86"), name);
}

std::wstring CheckContext::LauncherArchitectureFixture(const std::wstring& name) const
{
    return JoinPath(JoinPath(fixtures, architecture), name);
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

LaunchOutcome CheckContext::Run(LaunchRequest request) const
{
    request.creationFlags |= startFlags;
    request.deadlineMs = deadlineMs;
    const LaunchOutcome outcome = RunLaunch(request, *monitor);
    if (outcome.machineFault)
        report->MachineFault(request.program + L": " + *outcome.machineFault);
    return outcome;
}
