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

// Whether the launcher and the companion are one file. Files whose 64-bit identities differ are
// two: a file has one. Where they are equal (the file system may give two files one, as ReFS may),
// or either file has none, the 128-bit identity decides where both have one, else the 64-bit one,
// else the names, as the file system tells them. Only this case asks for more than the facts
// already read, so a launch beside another file costs no call more.
bool IsSameFile(const platform::Char* launcherPath, const std::optional<platform::FileFacts>& launcher,
                const platform::Char* companionPath, const platform::FileFacts& companion)
{
    const bool bothNumbered = launcher && launcher->identity && companion.identity;
    if (bothNumbered && !(*launcher->identity == *companion.identity))
        return false;
    const std::optional<platform::LongFileIdentity> launcherId = platform::ReadLongFileIdentity(launcherPath);
    const std::optional<platform::LongFileIdentity> companionId =
        launcherId ? platform::ReadLongFileIdentity(companionPath) : std::nullopt;
    if (launcherId && companionId)
        return *launcherId == *companionId;
    return bothNumbered || platform::NamesSameFileInFolder(launcherPath, companionPath);
}

// Why the companion at `companionPath` must not be opened, or null when it may. A companion that
// cannot be read (missing, unreadable) goes ahead, and the open request reports its own failure,
// if any, as it always has. A file system that numbers no files must not let the launcher under
// the companion's name open itself.
const char* WhyNotToOpen(const platform::Char* launcherPath, const std::optional<platform::FileFacts>& launcher,
                         const platform::Char* companionPath)
{
    const std::optional<platform::FileFacts> companion = platform::ReadFileFacts(companionPath);
    if (!companion)
        return nullptr;
    if (companion->isFolder)
        return kCompanionIsFolderDescription;
    return IsSameFile(launcherPath, launcher, companionPath, *companion) ? kCompanionIsLauncherDescription : nullptr;
}

// The errors that the shell gives with a refusal of a command line it has no room for (Windows'
// numbers, where the shell lives): ERROR_ACCESS_DENIED, Windows XP's answer, ERROR_INSUFFICIENT_BUFFER
// and ERROR_FILENAME_EXCED_RANGE. Any other is a decision that a direct start must not pass by: the
// user's declined prompt (ERROR_CANCELLED), a policy's block (ERROR_ACCESS_DISABLED_BY_POLICY and
// its kin), a program that asks for elevation (ERROR_ELEVATION_REQUIRED), or a reason not known here.
bool IsRefusalOfTheLength(unsigned long error) noexcept
{
    constexpr unsigned long kAccessDenied = 5;
    constexpr unsigned long kInsufficientBuffer = 122;
    constexpr unsigned long kFilenameExcedRange = 206;
    return error == kAccessDenied || error == kInsufficientBuffer || error == kFilenameExcedRange;
}

// Why a command line that the shell refused was not started directly either, after the common
// beginning (kNotStarted, whose result's parenthesis it closes): a security check that only the
// shell makes, or the direct start's own failure, whose error is its one number.
const char* WhyNotStartedDirectly(platform::DirectStartBar bar) noexcept
{
    switch (bar)
    {
    case platform::DirectStartBar::MarkOfTheWeb:
        return "), and a companion that carries the Mark of the Web is started through the shell alone.";
    case platform::DirectStartBar::NetworkPath: return "), and a companion on a network path is started through the shell alone.";
    case platform::DirectStartBar::RunPolicy:
        return "), and Explorer's run policies (RestrictRun, DisallowRun) keep the companion to the shell.";
    case platform::DirectStartBar::None: break;
    }
    return "), and the direct start failed (error %).";
}

constexpr char kNotStarted[] = "Not started: the shell refused a command line of # characters (result %";

// The open request, and where it fails for a command line longer than it carries, a start of the
// companion itself. Only a refusal of the length is taken past the shell: any other reason it gives
// (the user's answer to a prompt, a policy) stands, and so do the security checks that only the
// shell makes (a download's zone, a network path, Explorer's run policies). A command line that no
// way of starting carries whole is never handed on in part.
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

    // The shell's reason is asked for only where it may lead to a direct start: a command line the
    // shell carries costs no call more.
    const bool mayStartDirectly = fit.length > fit.openRequestCarries;
    unsigned long why = 0;
    const LaunchResult opened = platform::OpenCompanion(companionPath, arguments, folder, mayStartDirectly ? &why : nullptr);
    if (opened > kLaunchSucceededAbove || !mayStartDirectly)
    {
        DescribeLaunchResult(opened, description);
        return opened;
    }

    std::size_t numbers[] = {fit.length, opened, why};
    const char* whyNot = ", error %).";
    if (IsRefusalOfTheLength(why))
    {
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
        whyNot = WhyNotStartedDirectly(bar);
    }
    description.Format(kNotStarted, numbers).Format(whyNot, numbers + 2);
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
