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

// Why the companion at `companionPath` must not be opened, or null when it may. A companion that
// cannot be read (missing, unreadable) goes ahead, and the open request reports its own failure,
// if any, as it always has. Files are told apart by their identities where both have one, and
// otherwise by their names, as the file system tells them: a file system that numbers no files
// must not let the launcher under the companion's name open itself.
const char* WhyNotToOpen(const platform::Char* launcherPath, const std::optional<platform::FileFacts>& launcher,
                         const platform::Char* companionPath)
{
    const std::optional<platform::FileFacts> companion = platform::ReadFileFacts(companionPath);
    if (!companion)
        return nullptr;
    if (companion->isFolder)
        return kCompanionIsFolderDescription;
    const bool same = launcher && launcher->identity && companion->identity
                          ? *launcher->identity == *companion->identity
                          : platform::NamesSameFileInFolder(launcherPath, companionPath);
    return same ? kCompanionIsLauncherDescription : nullptr;
}

// Why a command line that the shell refused was not started directly either: a security check that
// only the shell makes, or the direct start's own failure.
const char* NotStartedPattern(platform::DirectStartBar bar) noexcept
{
    switch (bar)
    {
    case platform::DirectStartBar::MarkOfTheWeb:
        return "Not started: the shell refused a command line of # characters (result %), and a companion that "
               "carries the Mark of the Web is started through the shell alone.";
    case platform::DirectStartBar::NetworkPath:
        return "Not started: the shell refused a command line of # characters (result %), and a companion on a "
               "network path is started through the shell alone.";
    case platform::DirectStartBar::None: break;
    }
    return "Not started: the shell refused a command line of # characters (result %), and the direct start failed "
           "(error %).";
}

// The open request, and where it fails for a command line longer than it carries, a start of the
// companion itself. The shell's refusal may be a security decision (a download's zone, a network
// path), which a direct start would pass by: then the refusal stands. A command line that no way
// of starting carries whole is never handed on in part.
LaunchResult OpenOrStartCompanion(const platform::Char* companionPath, const platform::Arguments& arguments,
                                  const platform::Char* folder, CLaunchDescription& description)
{
    const platform::CommandLineFit fit = platform::MeasureCompanionCommandLine(companionPath, arguments);
    if (fit.length > fit.directStartCarries)
    {
        description.Format("A command line of # characters is longer than the system carries; the companion was not "
                           "started.",
                           &fit.length);
        return kLaunchCommandLineTooLong;
    }

    const LaunchResult opened = platform::OpenCompanion(companionPath, arguments, folder);
    if (opened > kLaunchSucceededAbove || fit.length <= fit.openRequestCarries)
    {
        DescribeLaunchResult(opened, description);
        return opened;
    }

    std::size_t numbers[] = {fit.length, opened, 0};
    const platform::DirectStartBar bar = platform::ReadDirectStartBar(companionPath);
    if (bar == platform::DirectStartBar::None)
    {
        numbers[2] = platform::StartCompanionDirectly(companionPath, arguments, folder);
        if (numbers[2] == 0)
        {
            description.Format("started directly: the shell refused a command line of # characters", numbers);
            return kLaunchStarted;
        }
    }
    description.Format(NotStartedPattern(bar), numbers);
    return opened;
}

LaunchResult OpenCompanionBesideLauncher(const platform::Arguments& arguments, CLaunchDescription& description)
{
    // The executable's path, which becomes the launch folder once the companion's path is made.
    PathBuffer path;
    PathBuffer companionPath;
    LaunchResult result = kLaunchFileNotFound;
    const std::size_t folderLength =
        platform::ReadExecutablePath(path) ? LaunchFolderLength<Style>(path.c_str(), path.length()) : 0;
    if (folderLength != 0)
    {
        // The companion is named by its full path in the folder, so that a missing one is never
        // looked for anywhere else (current directory, search path, registered application paths).
        const std::size_t nameLength = sizeof(kCompanionFileName) / sizeof(kCompanionFileName[0]) - 1;
        result = kLaunchOutOfMemory;
        if (MakePathInFolder<Style>(path.c_str(), folderLength, kCompanionFileName, nameLength, companionPath))
        {
            const std::optional<platform::FileFacts> launcher = platform::ReadFileFacts(path.c_str());
            if (const char* refusal = WhyNotToOpen(path.c_str(), launcher, companionPath.c_str()))
            {
                description.Append(refusal);
                return kLaunchCompanionRefused;
            }
            path.Truncate(folderLength);
            return OpenOrStartCompanion(companionPath.c_str(), arguments, path.c_str(), description);
        }
    }
    DescribeLaunchResult(result, description);
    return result;
}

} // namespace

LaunchResult LaunchCompanion()
{
    const platform::Arguments arguments = platform::CompanionArguments();
    CLaunchDescription description;
    const LaunchResult result = OpenCompanionBesideLauncher(arguments, description);
    platform::ReportLaunchResult(result, description.c_str());
    return result;
}

} // namespace kestrel
