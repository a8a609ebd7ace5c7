/*
 * Takes the place of the launcher's platform calls and the framework's start-up hooks. Each call
 * appends one line to a shared call record and answers from the current Scenario. A test calls
 * Start first, which copies the scenario and clears the record. It then runs the launcher and
 * compares Calls with the lines it expects. The companion's arguments are a fixed list, and
 * OpenCompanion can be made to throw so that clean-up after an exception shows in the record.
 */
#include "RecordingPlatform.h"

#include <afxwin.h>

#include <new>

namespace recording
{
namespace
{
// Read by every platform function below; Start replaces it as a whole before each run.
Scenario g_scenario;
std::vector<std::string> g_calls;

// The list ends with nullptr, which StartCall needs in order to stop; "b c" holds a blank, so the
// record shows it stays one argument, as [b c].
char* g_argv[] = {const_cast<char*>("/a"), const_cast<char*>("b c"), nullptr};
} // namespace

void Start(const Scenario& scenario)
{
    g_scenario = scenario;
    g_calls.clear();
}

const std::vector<std::string>& Calls()
{
    return g_calls;
}

} // namespace recording

using recording::g_calls;
using recording::g_scenario;

// The framework's process set-up and base initialisation, recorded instead of run.
void AfxWinInit() noexcept
{
    // Always the first line of a run's record.
    g_calls.push_back("limit DLL search");
}

// Returns TRUE, so the launcher's own InitInstance is not stopped by its base.
BOOL CWinApp::InitInstance()
{
    g_calls.push_back("base InitInstance");
    return TRUE;
}

namespace platform
{

bool InstanceMutexExists(const Char* name)
{
    g_calls.push_back(std::string("open ") + name);
    return g_scenario.mutexExists;
}

MutexCreation CreateInstanceMutex(const Char* name)
{
    g_calls.push_back(std::string("create ") + name);
    return g_scenario.creation;
}

void ReleaseInstanceMutex(MutexHandle hMutex)
{
    // The handle appears in decimal: the scenario's default creation gives 7, so "release 7".
    g_calls.push_back("release " + std::to_string(hMutex));
}

void InitCommonControlClasses(const CommonControlsRecord& record)
{
    // Both fields in decimal, e.g. "common controls size 8 classes 255".
    g_calls.push_back("common controls size " + std::to_string(record.dwSize) + " classes " +
                      std::to_string(record.dwICC));
}

Arguments CompanionArguments()
{
    g_calls.push_back("arguments");
    return Arguments{recording::g_argv};
}

bool ReadExecutablePath(kestrel::CPathBuffer<Char>& path)
{
    g_calls.push_back("executable path");
    const std::string& source = g_scenario.executablePath;
    // Assign is tried only when the scenario makes the path readable; a false from Assign also
    // gives false.
    return g_scenario.executablePathReadable && path.Assign(source.c_str(), source.size());
}

std::optional<FileFacts> ReadFileFacts(const Char* path)
{
    g_calls.push_back(std::string("facts ") + path);
    // A path missing from the scenario's files has no facts, the same as a file that cannot be
    // read.
    const auto known = g_scenario.files.find(path);
    if (known == g_scenario.files.end())
        return std::nullopt;
    return known->second;
}

std::optional<LongFileIdentity> ReadLongFileIdentity(const Char* path)
{
    g_calls.push_back(std::string("long identity ") + path);
    const auto known = g_scenario.longIdentities.find(path);
    if (known == g_scenario.longIdentities.end())
        return std::nullopt;
    return known->second;
}

bool NamesSameFileInFolder(const Char* path, const Char* otherPath)
{
    // Both paths appear in the order the launcher passes them.
    g_calls.push_back(std::string("same name ") + path + " " + otherPath);
    return g_scenario.namesSameFile;
}

// The companion path and arguments are ignored; the scenario alone decides the length and the
// limits.
CommandLineFit MeasureCompanionCommandLine(const Char*, const Arguments&)
{
    g_calls.push_back("measure");
    return g_scenario.commandLine;
}

namespace
{
// Builds "<way> <path> in <folder> with [arg] [arg]", walking argv up to its nullptr.
std::string StartCall(const char* way, const Char* companionPath, const Arguments& arguments, const Char* folder)
{
    std::string call = std::string(way) + " " + companionPath + " in " + folder + " with";
    for (char* const* argument = arguments.argv; *argument != nullptr; ++argument)
        call += std::string(" [") + *argument + "]";
    return call;
}
} // namespace

DirectStartBar ReadDirectStartBar(const Char* companionPath)
{
    g_calls.push_back(std::string("bar ") + companionPath);
    return g_scenario.directStartBar;
}

unsigned long StartCompanionDirectly(const Char* companionPath, const Arguments& arguments, const Char* folder)
{
    g_calls.push_back(StartCall("start directly", companionPath, arguments, folder));
    return g_scenario.directStartError;
}

kestrel::LaunchResult OpenCompanion(const Char* companionPath, const Arguments& arguments, const Char* folder,
                                    unsigned long* why)
{
    // Whether the launcher asked for the reason of a failure shows in the record.
    g_calls.push_back(StartCall("launch", companionPath, arguments, folder) + (why != nullptr ? " asking why" : ""));
    // The launch line is recorded before the throw, so the record shows how far the run got.
    if (g_scenario.openThrows)
        throw std::bad_alloc();
    // The error is written only when the caller asked for it and the result is a failure (32 or
    // less).
    if (why != nullptr && g_scenario.openResult <= kestrel::kLaunchSucceededAbove)
        *why = g_scenario.openError;
    return g_scenario.openResult;
}

void ReportLaunchResult(kestrel::LaunchResult result, const char* description)
{
    // The number comes first and then the text, e.g. "report 42 successful, returned a value
    // greater than 32".
    g_calls.push_back("report " + std::to_string(result) + " " + description);
}

} // namespace platform
