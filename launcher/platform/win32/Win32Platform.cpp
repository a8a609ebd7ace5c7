// The launcher's platform functions on Windows: thin calls of the wide-character Win32 API.

#include "CommandLine.h"
#include "ExtendedLengthPath.h"
#include "Platform.h"

#include <afxdll.h>
#include <shellapi.h>

#include <cwchar>

namespace platform
{

namespace
{
// A function of a system DLL, the DLL loaded only now, so that a launcher that finds another at
// work maps neither the shell nor the common controls. The DLL is never freed: the process ends
// moments later, and the shell may still be at work on its threads.
template <class Function>
Function SystemFunction(const wchar_t* library, const char* name) noexcept
{
    return AfxGetProcAddress<Function>(AfxLoadSystemLibrary(library), name);
}

// An open file handle, closed when its scope ends.
class CFileOwner
{
public:
    explicit CFileOwner(HANDLE hFile) noexcept : m_hFile(hFile) {}
    ~CFileOwner()
    {
        if (IsOpen())
            ::CloseHandle(m_hFile);
    }
    CFileOwner(const CFileOwner&) = delete;
    CFileOwner& operator=(const CFileOwner&) = delete;

    bool IsOpen() const noexcept { return m_hFile != INVALID_HANDLE_VALUE; }
    HANDLE Get() const noexcept { return m_hFile; }

private:
    HANDLE m_hFile;
};

using PathBuffer = kestrel::CPathBuffer<wchar_t>;

// The longest command line the shell's open request is known to carry. Its internal buffer holds
// INTERNET_MAX_URL_LENGTH (2,084) characters from shell32 4.71 on, and the shells of Windows XP
// and Vista were measured refusing command lines from about 2,080 characters; past 2,048
// (INTERNET_MAX_PATH_LENGTH) a refusal may be for the length alone.
constexpr std::size_t kOpenRequestCarries = 2048;
// CreateProcessW takes a command line of at most 32,767 characters with its terminating zero.
constexpr std::size_t kDirectStartCarries = 32766;

// `path` as the file functions take it at any length: as it stands below MAX_PATH, which keeps a
// short path's calls as they always were, else in its \\?\ form.
const wchar_t* PathAtAnyLength(const wchar_t* path, PathBuffer& extended) noexcept
{
    const std::size_t length = ::lstrlenW(path);
    if (length < MAX_PATH)
        return path;
    return kestrel::MakeExtendedLengthPath(path, length, extended) ? extended.c_str() : path;
}

// True for a path on another machine: a UNC path (\\server\share, \\?\UNC\server\share) or a drive
// letter that stands for a share (X:\, \\?\X:\).
bool IsOnNetwork(const wchar_t* path) noexcept
{
    const bool share = path[0] == L'\\' && path[1] == L'\\';
    const wchar_t* const drive = share && path[2] == L'?' ? path + 4 : path;
    const wchar_t root[] = {drive[0], L':', L'\\', L'\0'};
    return drive[0] != L'\0' && drive[1] == L':' ? ::GetDriveTypeW(root) == DRIVE_REMOTE : share;
}

// The companion's command line, in an empty buffer: its path in double quotes, one blank, and the
// tail as the launcher received it. False when it is longer than the longest path buffer.
bool MakeCompanionCommandLine(const wchar_t* companionPath, const wchar_t* tail, PathBuffer& commandLine) noexcept
{
    return commandLine.Append(L'"') && commandLine.Append(companionPath, ::lstrlenW(companionPath)) &&
           commandLine.Append(L"\" ", 2) && commandLine.Append(tail, ::lstrlenW(tail));
}
} // namespace

static_assert(sizeof(INITCOMMONCONTROLSEX) == 8, "the common-controls record is two 32-bit fields");

bool InstanceMutexExists(const wchar_t* name)
{
    // A handle that comes back is left open: the process ends moments later.
    return ::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name) != nullptr;
}

MutexCreation CreateInstanceMutex(const wchar_t* name)
{
    const HANDLE hMutex = ::CreateMutexW(nullptr, TRUE, name);
    // When the object existed before, the request for initial ownership is ignored.
    return MutexCreation{hMutex, hMutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS};
}

void ReleaseInstanceMutex(HANDLE hMutex)
{
    ::ReleaseMutex(hMutex);
}

void InitCommonControlClasses(const INITCOMMONCONTROLSEX& record)
{
    // Version 6, as the manifest asks: the process's activation context redirects the name to the
    // side-by-side assembly before any folder is searched. Without the library there is nothing to
    // register, and the result would not be looked at anyway.
    const auto pInitCommonControlsEx =
        SystemFunction<decltype(&::InitCommonControlsEx)>(L"comctl32.dll", "InitCommonControlsEx");
    if (pInitCommonControlsEx == nullptr)
        return;
    INITCOMMONCONTROLSEX request = record;
    pInitCommonControlsEx(&request);
}

Arguments CompanionArguments()
{
    return kestrel::ArgumentTail(::GetCommandLineW());
}

bool ReadExecutablePath(kestrel::CPathBuffer<wchar_t>& path)
{
    const HMODULE hSelf = ::GetModuleHandleW(nullptr);
    // GetModuleFileNameW cuts a long path off silently, and on Windows XP leaves the buffer
    // unterminated when it does; the buffer treats a full buffer as cut off and grows.
    return path.ReadFrom([hSelf](wchar_t* buffer, std::size_t capacity) {
        return static_cast<std::size_t>(::GetModuleFileNameW(hSelf, buffer, static_cast<DWORD>(capacity)));
    });
}

std::optional<FileFacts> ReadFileFacts(const wchar_t* path)
{
    // The least access that reads the facts, and every kind of sharing, so that neither the
    // running launcher's own file nor a file that another program holds open refuses the request.
    // Backup semantics, because without them a folder cannot be opened at all; a junction or a
    // symbolic link is followed to what it leads to.
    PathBuffer extended;
    const CFileOwner file(::CreateFileW(PathAtAnyLength(path, extended), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (!file.IsOpen() || !::GetFileInformationByHandle(file.Get(), &information))
        return std::nullopt;
    FileFacts facts{(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, std::nullopt};
    const std::uint64_t index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    // 0: the file system keeps no 64-bit file numbers. All ones: it cannot give this file a unique
    // one (ReFS, whose numbers have 128 bits). Either would make different files look the same.
    constexpr std::uint64_t kNoUniqueIndex = ~std::uint64_t{0};
    if (index != 0 && index != kNoUniqueIndex)
        facts.identity = FileIdentity{information.dwVolumeSerialNumber, index};
    return facts;
}

bool NamesSameFileInFolder(const wchar_t* path, const wchar_t* otherPath)
{
    // The folder is the same; the names are compared in their long form (a short 8.3 name is
    // another spelling of the same name), which the search reports, in upper case by the
    // system's table, as the file system compares them. A file that cannot be found is no match.
    WIN32_FIND_DATAW found[2];
    const wchar_t* const paths[2] = {path, otherPath};
    for (int i = 0; i < 2; ++i)
    {
        PathBuffer extended;
        const HANDLE hFind = kestrel::MakeExtendedLengthPath(paths[i], ::lstrlenW(paths[i]), extended)
                                 ? ::FindFirstFileW(extended.c_str(), &found[i])
                                 : INVALID_HANDLE_VALUE;
        if (hFind == INVALID_HANDLE_VALUE)
            return false;
        ::FindClose(hFind);
        ::CharUpperW(found[i].cFileName);
    }
    return std::wcscmp(found[0].cFileName, found[1].cFileName) == 0;
}

CommandLineFit MeasureCompanionCommandLine(const wchar_t* companionPath, const Arguments& arguments)
{
    const std::size_t length = 3 + ::lstrlenW(companionPath) + ::lstrlenW(arguments);
    return CommandLineFit{length, kOpenRequestCarries, kDirectStartCarries};
}

kestrel::LaunchResult OpenCompanion(const wchar_t* companionPath, const Arguments& arguments, const wchar_t* folder)
{
    const auto pShellExecuteW = SystemFunction<decltype(&::ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
    if (pShellExecuteW == nullptr)
        return kestrel::kLaunchDllNotFound;
    const HWND hOwner = ::GetForegroundWindow();
    const HINSTANCE hResult = pShellExecuteW(hOwner, L"open", companionPath, arguments, folder, SW_SHOW);
    return reinterpret_cast<kestrel::LaunchResult>(hResult);
}

DirectStartBar ReadDirectStartBar(const wchar_t* companionPath)
{
    if (IsOnNetwork(companionPath))
        return DirectStartBar::NetworkPath;
    // The zone a download came from is kept in the file's Zone.Identifier stream. A stream name
    // too long to ask for is taken as a mark: nothing may pass a check that was not made.
    PathBuffer stream;
    if (!kestrel::MakeExtendedLengthPath(companionPath, ::lstrlenW(companionPath), stream) ||
        !stream.Append(L":Zone.Identifier", 16) || ::GetFileAttributesW(stream.c_str()) != INVALID_FILE_ATTRIBUTES)
        return DirectStartBar::MarkOfTheWeb;
    return DirectStartBar::None;
}

unsigned long StartCompanionDirectly(const wchar_t* companionPath, const Arguments& arguments, const wchar_t* folder)
{
    PathBuffer commandLine;
    if (!MakeCompanionCommandLine(companionPath, arguments, commandLine))
        return ERROR_FILENAME_EXCED_RANGE;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started;
    // CreateProcessW may write into the command line; the buffer is the launcher's own.
    if (!::CreateProcessW(companionPath, const_cast<wchar_t*>(commandLine.c_str()), nullptr, nullptr, FALSE, 0, nullptr,
                          folder, &startup, &started))
        return ::GetLastError();
    // Nothing waits for the companion: both handles go at once.
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return 0;
}

void ReportLaunchResult(kestrel::LaunchResult, const char* description)
{
    // The descriptions are plain ASCII; widening them is a copy.
    wchar_t line[256];
    std::size_t i = 0;
    for (; description[i] != '\0' && i + 1 < sizeof(line) / sizeof(line[0]); ++i)
        line[i] = static_cast<unsigned char>(description[i]);
    line[i] = L'\0';
    ::OutputDebugStringW(line);
}

} // namespace platform
