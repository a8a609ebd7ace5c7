// The platform and the framework's DLL set-up of a fault build: each function goes to this build's
// fault, and CShippedPlatform's own versions to the shipped ones.

#include "FaultPlatform.h"

#include <afxdll.h>
#include <afxwin.h>

// The shipped definitions are compiled here a second time, under names of their own: a fault that
// changes a part of a function calls the shipped one, which has the same name as the function that
// the launcher calls, so one of the two must be renamed, and the shipped sources stay as they are
// built. Everything they call (the Win32 API, the launcher's own helpers) keeps its name; so does
// AfxLoadSystemLibrary as the platform calls it, which therefore reaches this build's fault too.
#define InstanceMutexExists ShippedInstanceMutexExists
#define CreateInstanceMutex ShippedCreateInstanceMutex
#define ReleaseInstanceMutex ShippedReleaseInstanceMutex
#define InitCommonControlClasses ShippedInitCommonControlClasses
#define CompanionArguments ShippedCompanionArguments
#define ReadExecutablePath ShippedReadExecutablePath
#define ReadFileFacts ShippedReadFileFacts
#define ReadLongFileIdentity ShippedReadLongFileIdentity
#define NamesSameFileInFolder ShippedNamesSameFileInFolder
#define MeasureCompanionCommandLine ShippedMeasureCompanionCommandLine
#define OpenCompanion ShippedOpenCompanion
#define ReadDirectStartBar ShippedReadDirectStartBar
#define StartCompanionDirectly ShippedStartCompanionDirectly
#define ReportLaunchResult ShippedReportLaunchResult
#include "Win32Platform.cpp"
#undef InstanceMutexExists
#undef CreateInstanceMutex
#undef ReleaseInstanceMutex
#undef InitCommonControlClasses
#undef CompanionArguments
#undef ReadExecutablePath
#undef ReadFileFacts
#undef ReadLongFileIdentity
#undef NamesSameFileInFolder
#undef MeasureCompanionCommandLine
#undef OpenCompanion
#undef ReadDirectStartBar
#undef StartCompanionDirectly
#undef ReportLaunchResult

namespace
{
// The framework's lookups of the system's functions, by the name this build's fault asks for.
template <class Function>
Function LookUpByTheFaultsName(HMODULE hModule, const char* name) noexcept
{
    return AfxGetProcAddress<Function>(hModule, ThisBuildsFault().NameLookedUp(name));
}
} // namespace

#define AfxWinInit ShippedAfxWinInit
#define AfxLoadSystemLibrary ShippedAfxLoadSystemLibrary
#define AfxGetProcAddress LookUpByTheFaultsName
#include "wininit.cpp"
#undef AfxWinInit
#undef AfxLoadSystemLibrary
#undef AfxGetProcAddress

bool CShippedPlatform::InstanceMutexExists(const wchar_t* name)
{
    return platform::ShippedInstanceMutexExists(name);
}

platform::MutexCreation CShippedPlatform::CreateInstanceMutex(const wchar_t* name)
{
    return platform::ShippedCreateInstanceMutex(name);
}

void CShippedPlatform::ReleaseInstanceMutex(HANDLE hMutex)
{
    platform::ShippedReleaseInstanceMutex(hMutex);
}

void CShippedPlatform::InitCommonControlClasses(const INITCOMMONCONTROLSEX& record)
{
    platform::ShippedInitCommonControlClasses(record);
}

platform::Arguments CShippedPlatform::CompanionArguments()
{
    return platform::ShippedCompanionArguments();
}

bool CShippedPlatform::ReadExecutablePath(kestrel::CPathBuffer<wchar_t>& path)
{
    return platform::ShippedReadExecutablePath(path);
}

std::optional<platform::FileFacts> CShippedPlatform::ReadFileFacts(const wchar_t* path)
{
    return platform::ShippedReadFileFacts(path);
}

std::optional<platform::LongFileIdentity> CShippedPlatform::ReadLongFileIdentity(const wchar_t* path)
{
    return platform::ShippedReadLongFileIdentity(path);
}

bool CShippedPlatform::NamesSameFileInFolder(const wchar_t* path, const wchar_t* otherPath)
{
    return platform::ShippedNamesSameFileInFolder(path, otherPath);
}

platform::CommandLineFit CShippedPlatform::MeasureCompanionCommandLine(const wchar_t* companionPath,
                                                                       const platform::Arguments& arguments)
{
    return platform::ShippedMeasureCompanionCommandLine(companionPath, arguments);
}

kestrel::LaunchResult CShippedPlatform::OpenCompanion(const wchar_t* companionPath,
                                                      const platform::Arguments& arguments, const wchar_t* folder,
                                                      unsigned long* why)
{
    return platform::ShippedOpenCompanion(companionPath, arguments, folder, why);
}

platform::DirectStartBar CShippedPlatform::ReadDirectStartBar(const wchar_t* companionPath)
{
    return platform::ShippedReadDirectStartBar(companionPath);
}

unsigned long CShippedPlatform::StartCompanionDirectly(const wchar_t* companionPath,
                                                       const platform::Arguments& arguments, const wchar_t* folder)
{
    return platform::ShippedStartCompanionDirectly(companionPath, arguments, folder);
}

void CShippedPlatform::ReportLaunchResult(kestrel::LaunchResult result, const char* description)
{
    platform::ShippedReportLaunchResult(result, description);
}

void CShippedPlatform::AfxWinInit()
{
    ShippedAfxWinInit();
}

HMODULE CShippedPlatform::AfxLoadSystemLibrary(const wchar_t* name)
{
    return ShippedAfxLoadSystemLibrary(name);
}

// What the launcher and the framework call.
namespace platform
{

bool InstanceMutexExists(const wchar_t* name)
{
    return ThisBuildsFault().InstanceMutexExists(name);
}

MutexCreation CreateInstanceMutex(const wchar_t* name)
{
    return ThisBuildsFault().CreateInstanceMutex(name);
}

void ReleaseInstanceMutex(HANDLE hMutex)
{
    ThisBuildsFault().ReleaseInstanceMutex(hMutex);
}

void InitCommonControlClasses(const INITCOMMONCONTROLSEX& record)
{
    ThisBuildsFault().InitCommonControlClasses(record);
}

Arguments CompanionArguments()
{
    return ThisBuildsFault().CompanionArguments();
}

bool ReadExecutablePath(kestrel::CPathBuffer<wchar_t>& path)
{
    return ThisBuildsFault().ReadExecutablePath(path);
}

std::optional<FileFacts> ReadFileFacts(const wchar_t* path)
{
    return ThisBuildsFault().ReadFileFacts(path);
}

std::optional<LongFileIdentity> ReadLongFileIdentity(const wchar_t* path)
{
    return ThisBuildsFault().ReadLongFileIdentity(path);
}

bool NamesSameFileInFolder(const wchar_t* path, const wchar_t* otherPath)
{
    return ThisBuildsFault().NamesSameFileInFolder(path, otherPath);
}

CommandLineFit MeasureCompanionCommandLine(const wchar_t* companionPath, const Arguments& arguments)
{
    return ThisBuildsFault().MeasureCompanionCommandLine(companionPath, arguments);
}

kestrel::LaunchResult OpenCompanion(const wchar_t* companionPath, const Arguments& arguments, const wchar_t* folder,
                                    unsigned long* why)
{
    return ThisBuildsFault().OpenCompanion(companionPath, arguments, folder, why);
}

DirectStartBar ReadDirectStartBar(const wchar_t* companionPath)
{
    return ThisBuildsFault().ReadDirectStartBar(companionPath);
}

unsigned long StartCompanionDirectly(const wchar_t* companionPath, const Arguments& arguments, const wchar_t* folder)
{
    return ThisBuildsFault().StartCompanionDirectly(companionPath, arguments, folder);
}

void ReportLaunchResult(kestrel::LaunchResult result, const char* description)
{
    ThisBuildsFault().ReportLaunchResult(result, description);
}

} // namespace platform

void AfxWinInit() noexcept
{
    ThisBuildsFault().AfxWinInit();
}

HMODULE AfxLoadSystemLibrary(const wchar_t* name) noexcept
{
    return ThisBuildsFault().AfxLoadSystemLibrary(name);
}
