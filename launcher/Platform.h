#pragma once
// The seam between the launcher's own logic and the operating system. Each platform provides
// PlatformTypes.h (found through the include path) and the functions below; the launcher's
// logic calls nothing else of the system.

#include "LaunchResult.h"
#include "PathBuffer.h"

#include <PlatformTypes.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform
{

// Single-instance guard: the named object whose existence marks a launcher at work.
struct MutexCreation
{
    MutexHandle hMutex;  // kNoMutex when the creation failed
    bool alreadyExisted; // the name already stood for such an object: it is not ours to own
};

// True when an instance object of this name exists that this process may open with full
// access. Never waits.
bool InstanceMutexExists(const Char* name);
// Creates the instance object, owned by the calling thread when it is new.
MutexCreation CreateInstanceMutex(const Char* name);
// Gives up ownership; the object itself lives on until the process ends.
void ReleaseInstanceMutex(MutexHandle hMutex);

// Start-up: registers the control classes named in the record (where the platform has them).
void InitCommonControlClasses(const CommonControlsRecord& record);

// Companion launch.
// The launcher's own arguments, as they are to be handed on.
Arguments CompanionArguments();
// The full path of the launcher's executable; false when it cannot be read.
bool ReadExecutablePath(kestrel::CPathBuffer<Char>& path);
// Which file a path names, whatever its spelling: case, short names, relative parts, hard and
// symbolic links all lead to the same identity. Where the file system numbers files with more than
// 64 bits (ReFS), two files may share this one; the long identity below tells them apart.
struct FileIdentity
{
    std::uint64_t volume; // the volume or device that holds the file
    std::uint64_t file;   // the file's own number on that volume
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b) noexcept
{
    return a.volume == b.volume && a.file == b.file;
}
// What a path names, read in one go, links and junctions followed to what they lead to.
struct FileFacts
{
    bool isFolder;
    std::optional<FileIdentity> identity; // empty on a file system that numbers no files
};
// The facts of the file at `path`, at any length of path; empty when it cannot be read at all (no
// such file, no access).
std::optional<FileFacts> ReadFileFacts(const Char* path);
// The 128-bit identity of the file at `path` (volume serial number and file id), at any length of
// path; empty where the system (before Windows 8) or the file system gives none, or it cannot be
// read. It costs calls of its own, so it is read only where the 64-bit identities cannot tell two
// files apart.
struct LongFileIdentity
{
    std::uint64_t volume;
    std::uint64_t high;
    std::uint64_t low;
};
inline bool operator==(const LongFileIdentity& a, const LongFileIdentity& b) noexcept
{
    // Without branches: three 64-bit comparisons take much code on a 32-bit processor.
    return ((a.volume ^ b.volume) | (a.high ^ b.high) | (a.low ^ b.low)) == 0;
}
std::optional<LongFileIdentity> ReadLongFileIdentity(const Char* path);
// True when two full paths in one folder name the same file by the file system's rule for names
// (on Windows: in their long form, without regard to case). For files that have no identity.
bool NamesSameFileInFolder(const Char* path, const Char* otherPath);

// The length in characters of the command line that the companion is started with (its path,
// quoted, then the arguments after one blank), and the longest that each way of starting it
// carries: the open request (the shell), and a start of the program itself.
struct CommandLineFit
{
    std::size_t length;
    std::size_t openRequestCarries;
    std::size_t directStartCarries;
};
CommandLineFit MeasureCompanionCommandLine(const Char* companionPath, const Arguments& arguments);
// Asks the system to open the companion without waiting for it; returns the launch result. Where
// `why` is given and the request fails, the error that the system gave with the failure is stored
// there: the result alone does not tell a refusal of the length from the user's or a policy's.
kestrel::LaunchResult OpenCompanion(const Char* companionPath, const Arguments& arguments, const Char* folder,
                                    unsigned long* why);
// What keeps the companion from being started past the open request, whose security checks (the
// zone of a downloaded file, of a network path, the administrator's list of programs) a direct
// start would not make. A check whose answer cannot be read counts as a bar.
enum class DirectStartBar
{
    None,
    MarkOfTheWeb, // the file came from another zone, as a download does
    NetworkPath,  // the file lies on another machine
    RunPolicy,    // the shell's run policies (Explorer's RestrictRun, DisallowRun) do not allow it
};
DirectStartBar ReadDirectStartBar(const Char* companionPath);
// Starts the companion itself, without waiting for it, with the same command line, folder and
// show state as the open request; 0 when it started, else the system's error number.
unsigned long StartCompanionDirectly(const Char* companionPath, const Arguments& arguments, const Char* folder);
// Hands the launch result's description to wherever this platform reports such things.
void ReportLaunchResult(kestrel::LaunchResult result, const char* description);

} // namespace platform
