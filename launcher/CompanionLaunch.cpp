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
// The shell opens a folder in a file-browser window, and calls that a success.
constexpr char kCompanionIsFolderDescription[] =
    "Quillmere.exe beside the launcher is a folder, not a program; it was not started.";

struct LaunchOutcome
{
    LaunchResult result;
    const char* description;
};

LaunchOutcome Described(LaunchResult result) noexcept
{
    return LaunchOutcome{result, DescribeLaunchResult(result)};
}

// Why the companion at `companionPath` must not be opened, or null when it may. A companion that
// cannot be read (missing, unreadable) goes ahead, and the open request reports its own failure,
// if any, as it always has. It is the launcher itself only when both identities can be read and
// are equal.
const char* WhyNotToOpen(const platform::FileIdentity* launcher, const platform::Char* companionPath)
{
    const std::optional<platform::FileFacts> companion = platform::ReadFileFacts(companionPath);
    if (!companion)
        return nullptr;
    if (companion->isFolder)
        return kCompanionIsFolderDescription;
    if (launcher && companion->identity == *launcher)
        return kCompanionIsLauncherDescription;
    return nullptr;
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
    const std::optional<platform::FileFacts> self = platform::ReadFileFacts(folder.c_str());
    // Pointed to, not copied: GCC 12 cannot follow a copy of an optional into the comparison and
    // warns that the copy may be uninitialised.
    const platform::FileIdentity* launcher = self && self->identity ? &*self->identity : nullptr;
    folder.Truncate(folderLength);

    // The companion is named by its full path in the folder, so that a missing one is never
    // looked for anywhere else (current directory, search path, registered application paths).
    const std::size_t nameLength = sizeof(kCompanionFileName) / sizeof(kCompanionFileName[0]) - 1;
    PathBuffer companionPath;
    if (!MakePathInFolder<Style>(folder, kCompanionFileName, nameLength, companionPath))
        return Described(kLaunchOutOfMemory);
    if (const char* refusal = WhyNotToOpen(launcher, companionPath.c_str()))
        return LaunchOutcome{kLaunchCompanionRefused, refusal};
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
