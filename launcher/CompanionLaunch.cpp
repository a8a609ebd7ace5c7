#include "CompanionLaunch.h"

#include "LaunchFolder.h"
#include "Platform.h"

#include <optional>

namespace kestrel
{

const platform::Char kCompanionFileName[] = PLATFORM_TEXT("Quillmere.exe");

namespace
{

using Style = platform::PathStyle;
using PathBuffer = CPathBuffer<platform::Char>;

// A launcher renamed, copied or linked to the companion's name would open itself, and each one
// would give up the instance mutex before its successor tests for it: a chain without end.
constexpr char kCompanionIsLauncherDescription[] = "The companion is the launcher itself; it was not started.";

struct LaunchOutcome
{
    LaunchResult result;
    const char* description;
};

LaunchOutcome Described(LaunchResult result) noexcept
{
    return LaunchOutcome{result, DescribeLaunchResult(result)};
}

// Same only when both identities can be read and are equal. A companion whose identity is unknown
// (missing, unreadable, on a file system that numbers no files) is taken for another file, so the
// launch goes ahead and reports its own failure, if any, as it always has.
bool IsLauncherItself(const std::optional<platform::FileIdentity>& launcher, const platform::Char* companionPath)
{
    if (!launcher)
        return false;
    const std::optional<platform::FileIdentity> companion = platform::ReadFileIdentity(companionPath);
    return companion && *companion == *launcher;
}

LaunchOutcome OpenCompanionBesideLauncher(const platform::Arguments& arguments)
{
    PathBuffer folder;
    if (!platform::ReadExecutablePath(folder))
        return Described(kLaunchFileNotFound);
    const std::size_t folderLength = LaunchFolderLength<Style>(folder.c_str(), folder.length());
    if (folderLength == 0)
        return Described(kLaunchFileNotFound);
    // Read while the buffer still holds the executable's whole path.
    const std::optional<platform::FileIdentity> launcher = platform::ReadFileIdentity(folder.c_str());
    folder.Truncate(folderLength);

    // The companion is named by its full path in the folder, so that a missing one is never
    // looked for anywhere else (current directory, search path, registered application paths).
    const std::size_t nameLength = sizeof(kCompanionFileName) / sizeof(kCompanionFileName[0]) - 1;
    PathBuffer companionPath;
    if (!MakePathInFolder<Style>(folder, kCompanionFileName, nameLength, companionPath))
        return Described(kLaunchOutOfMemory);
    if (IsLauncherItself(launcher, companionPath.c_str()))
        return LaunchOutcome{kLaunchCompanionIsLauncher, kCompanionIsLauncherDescription};
    return Described(platform::OpenCompanion(companionPath.c_str(), arguments, folder.c_str()));
}

} // namespace

LaunchResult LaunchCompanion()
{
    const platform::Arguments arguments = platform::CompanionArguments();
    const LaunchOutcome outcome = OpenCompanionBesideLauncher(arguments);
    platform::ReportLaunchResult(outcome.result, outcome.description);
    return outcome.result;
}

} // namespace kestrel
