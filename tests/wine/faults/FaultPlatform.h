#pragma once
// A test build of the launcher with one fault (fault_builds.py declares them all): the shipped launcher,
// but for the platform functions (launcher/Platform.h) or the framework's DLL set-up (afxdll.h,
// afxwin.h) that its fault changes. CShippedPlatform does each of them as the shipped launcher does;
// a fault is a class derived from it that overrides what its fault changes, calling the shipped
// function where it changes only a part, and ThisBuildsFault() in the fault's file returns it.
// The shipped file is built without any of this.

#include <windows.h>

#include "Platform.h"

class CShippedPlatform
{
public:
    virtual ~CShippedPlatform() = default;

    virtual bool InstanceMutexExists(const wchar_t* name);
    virtual platform::MutexCreation CreateInstanceMutex(const wchar_t* name);
    virtual void ReleaseInstanceMutex(HANDLE hMutex);
    virtual void InitCommonControlClasses(const INITCOMMONCONTROLSEX& record);
    virtual platform::Arguments CompanionArguments();
    virtual bool ReadExecutablePath(kestrel::CPathBuffer<wchar_t>& path);
    virtual std::optional<platform::FileFacts> ReadFileFacts(const wchar_t* path);
    virtual std::optional<platform::LongFileIdentity> ReadLongFileIdentity(const wchar_t* path);
    virtual bool NamesSameFileInFolder(const wchar_t* path, const wchar_t* otherPath);
    virtual platform::CommandLineFit MeasureCompanionCommandLine(const wchar_t* companionPath,
                                                                 const platform::Arguments& arguments);
    virtual kestrel::LaunchResult OpenCompanion(const wchar_t* companionPath, const platform::Arguments& arguments,
                                                const wchar_t* folder, unsigned long* why);
    virtual platform::DirectStartBar ReadDirectStartBar(const wchar_t* companionPath);
    virtual unsigned long StartCompanionDirectly(const wchar_t* companionPath, const platform::Arguments& arguments,
                                                 const wchar_t* folder);
    virtual void ReportLaunchResult(kestrel::LaunchResult result, const char* description);

    virtual void AfxWinInit();
    virtual HMODULE AfxLoadSystemLibrary(const wchar_t* name);
    // The name that the framework's DLL set-up asks kernel32 for when it looks up `function`.
    virtual const char* NameLookedUp(const char* function) { return function; }
};

// This build's fault, defined in its own file.
CShippedPlatform& ThisBuildsFault();
