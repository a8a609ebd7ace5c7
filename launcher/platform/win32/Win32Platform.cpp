// The launcher's platform functions on Windows: thin calls of the wide-character Win32 API.

#include "CommandLine.h"
#include "ExtendedLengthPath.h"
#include "Platform.h"
#include "RunPolicies.h"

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
// letter that stands for a share (X:\, \\?\X:\). A drive the system cannot tell counts as one: a
// share mapped in the user's logon session has no root for an elevated process of the same user.
bool IsOnNetwork(const wchar_t* path) noexcept
{
    const bool share = path[0] == L'\\' && path[1] == L'\\';
    const wchar_t* const drive = share && path[2] == L'?' ? path + 4 : path;
    const wchar_t root[] = {drive[0], L':', L'\\', L'\0'};
    if (drive[0] == L'\0' || drive[1] != L':')
        return share;
    const UINT type = ::GetDriveTypeW(root);
    return type == DRIVE_REMOTE || type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR;
}

// An open registry key, closed when its scope ends through the function that opened it.
class CRegistryKey
{
public:
    explicit CRegistryKey(decltype(&::RegCloseKey) pClose) noexcept : m_pClose(pClose) {}
    ~CRegistryKey()
    {
        if (m_hKey != nullptr)
            m_pClose(m_hKey);
    }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    HKEY* Receive() noexcept { return &m_hKey; }
    HKEY Get() const noexcept { return m_hKey; }

private:
    decltype(&::RegCloseKey) m_pClose;
    HKEY m_hKey = nullptr;
};

// Explorer's run policies, which the shell applies to what it starts and CreateProcessW does not:
// RestrictRun (only the programs its list names run) and DisallowRun (none that its list names
// runs). Each is a value of this key, in the user's hive or the machine's, beside a subkey of the
// same name whose values are program file names. The machine's hive is read in both of its views
// on 64-bit Windows: the system's own (64-bit) Explorer reads one, the shell in this 32-bit
// process the other; 32-bit Windows ignores the view flags.
class CRunPolicies
{
public:
    CRunPolicies() noexcept
    {
        const HMODULE hAdvapi = AfxLoadSystemLibrary(L"advapi32.dll");
        m_pOpen = AfxGetProcAddress<decltype(&::RegOpenKeyExW)>(hAdvapi, "RegOpenKeyExW");
        m_pQuery = AfxGetProcAddress<decltype(&::RegQueryValueExW)>(hAdvapi, "RegQueryValueExW");
        m_pEnumerate = AfxGetProcAddress<decltype(&::RegEnumValueW)>(hAdvapi, "RegEnumValueW");
        m_pClose = AfxGetProcAddress<decltype(&::RegCloseKey)>(hAdvapi, "RegCloseKey");
    }

    // True where neither policy keeps the program of file name `name` from
    // running, by both hives (kestrel::RunPoliciesAllow); false where the registry's functions
    // cannot be had.
    bool Allow(const wchar_t* name) noexcept
    {
        if (m_pOpen == nullptr || m_pQuery == nullptr || m_pEnumerate == nullptr || m_pClose == nullptr)
            return false;
        static const HKEY kHives[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_LOCAL_MACHINE};
        static const REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_64KEY, KEY_WOW64_32KEY};
        kestrel::RunPolicyHive hives[3];
        for (int i = 0; i < 3; ++i)
            Read(kHives[i], kViews[i], name, hives[i]);
        return kestrel::RunPoliciesAllow(hives);
    }

private:
    // Both policies of one hive, in one view of it.
    void Read(HKEY hHive, REGSAM view, const wchar_t* name, kestrel::RunPolicyHive& hive) noexcept
    {
        CRegistryKey policies(m_pClose);
        const LONG opened = m_pOpen(hHive, L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer", 0,
                                    KEY_READ | view, policies.Receive());
        // No key: the hive sets no policy of Explorer's.
        hive.readable = opened == ERROR_SUCCESS || opened == ERROR_FILE_NOT_FOUND;
        if (opened != ERROR_SUCCESS)
            return;
        Read(policies.Get(), view, L"RestrictRun", name, hive.restrictRun);
        Read(policies.Get(), view, L"DisallowRun", name, hive.disallowRun);
    }

    // One policy: its value, and its list. Only four bytes of 0 (the number 0), or no value, leave
    // it out of force; any other value that stands there, or one that cannot be read, puts it in
    // force.
    void Read(HKEY hPolicies, REGSAM view, const wchar_t* policy, const wchar_t* name,
              kestrel::RunPolicyEntry& entry) noexcept
    {
        DWORD value = 0;
        DWORD size = sizeof(value);
        const LONG read = m_pQuery(hPolicies, policy, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        entry.inForce = read != ERROR_FILE_NOT_FOUND && !(read == ERROR_SUCCESS && size == sizeof(value) && value == 0);

        CRegistryKey list(m_pClose);
        const LONG opened = m_pOpen(hPolicies, policy, 0, KEY_READ | view, list.Receive());
        if (opened != ERROR_SUCCESS)
        {
            entry.maybeListed = opened != ERROR_FILE_NOT_FOUND;
            return;
        }
        for (DWORD index = 0;; ++index)
        {
            // A list's entries are named 1, 2, ...; an entry too long to read, by its name or its
            // data, counts as one that may name the program, and so does the rest of a list that
            // cannot be read on. Any entry's data is taken as a name, whatever its type.
            wchar_t valueName[64];
            wchar_t data[MAX_PATH + 1];
            DWORD nameLength = sizeof(valueName) / sizeof(valueName[0]);
            DWORD dataSize = sizeof(data) - sizeof(data[0]);
            const LONG found = m_pEnumerate(list.Get(), index, valueName, &nameLength, nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(data), &dataSize);
            if (found == ERROR_NO_MORE_ITEMS)
                return;
            if (found != ERROR_SUCCESS)
            {
                entry.maybeListed = true;
                if (found != ERROR_MORE_DATA)
                    return;
                continue;
            }
            // The data need not end with a zero of its own. Compared as the shell compares file
            // names, without regard to case.
            data[dataSize / sizeof(data[0])] = L'\0';
            entry.listed = entry.listed || ::lstrcmpiW(data, name) == 0;
        }
    }

    decltype(&::RegOpenKeyExW) m_pOpen;
    decltype(&::RegQueryValueExW) m_pQuery;
    decltype(&::RegEnumValueW) m_pEnumerate;
    decltype(&::RegCloseKey) m_pClose;
};

// Whether Explorer's run policies let the companion at `path` run, by its file name.
bool RunPoliciesAllow(const wchar_t* path) noexcept
{
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c)
        if (*c == L'\\')
            name = c + 1;
    return CRunPolicies().Allow(name);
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

// The file at `path` opened for its facts: the least access that reads them, and every kind of
// sharing, so that neither the running launcher's own file nor a file that another program holds
// open refuses the request. Backup semantics, because without them a folder cannot be opened at
// all; a junction or a symbolic link is followed to what it leads to.
HANDLE OpenForFacts(const wchar_t* path) noexcept
{
    PathBuffer extended;
    return ::CreateFileW(PathAtAnyLength(path, extended), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<FileFacts> ReadFileFacts(const wchar_t* path)
{
    const CFileOwner file(OpenForFacts(path));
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

std::optional<LongFileIdentity> ReadLongFileIdentity(const wchar_t* path)
{
    // Windows 8 on (FileIdInfo, 18); Vista's GetFileInformationByHandleEx refuses the class. Looked
    // up, not imported: an import that the system lacks would keep the launcher from starting.
    using GetFileInformationByHandleExFunction = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
    constexpr int kFileIdInfo = 18;
    const auto pGetFileInformationByHandleEx = AfxGetProcAddress<GetFileInformationByHandleExFunction>(
        ::GetModuleHandleW(L"kernel32.dll"), "GetFileInformationByHandleEx");
    if (pGetFileInformationByHandleEx == nullptr)
        return std::nullopt;
    const CFileOwner file(OpenForFacts(path));
    // FILE_ID_INFO: the volume's 64-bit serial number, then the file's 128-bit id.
    struct
    {
        std::uint64_t volume;
        std::uint64_t id[2];
    } information;
    if (!file.IsOpen() || !pGetFileInformationByHandleEx(file.Get(), kFileIdInfo, &information, sizeof(information)))
        return std::nullopt;
    // 0: the file system numbers no files (as some network shares give).
    if ((information.id[0] | information.id[1]) == 0)
        return std::nullopt;
    return LongFileIdentity{information.volume, information.id[1], information.id[0]};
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

kestrel::LaunchResult OpenCompanion(const wchar_t* companionPath, const Arguments& arguments, const wchar_t* folder,
                                    unsigned long* why)
{
    const auto pShellExecuteW = SystemFunction<decltype(&::ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
    kestrel::LaunchResult result = kestrel::kLaunchDllNotFound;
    if (pShellExecuteW != nullptr)
    {
        const HWND hOwner = ::GetForegroundWindow();
        result = reinterpret_cast<kestrel::LaunchResult>(
            pShellExecuteW(hOwner, L"open", companionPath, arguments, folder, SW_SHOW));
    }
    // The shell leaves its reason in the thread's last error, which the next call may change: read
    // at once, and only when asked for, so that a short command line costs no call more.
    if (why != nullptr && result <= kestrel::kLaunchSucceededAbove)
        *why = ::GetLastError();
    return result;
}

DirectStartBar ReadDirectStartBar(const wchar_t* companionPath)
{
    if (IsOnNetwork(companionPath))
        return DirectStartBar::NetworkPath;
    // The zone a download came from is kept in the file's Zone.Identifier stream. A stream name
    // too long to ask for is taken as a mark: nothing may pass a check that was not made. Only the
    // answers that say the stream is not there mean no mark: no such stream (NTFS, ReFS), or no
    // streams at all (FAT32, exFAT and ReFS v1 refuse the name); any other (access denied, a
    // sharing violation, a filter driver's error) says nothing of it.
    PathBuffer stream;
    if (!kestrel::MakeExtendedLengthPath(companionPath, ::lstrlenW(companionPath), stream) ||
        !stream.Append(L":Zone.Identifier", 16) || ::GetFileAttributesW(stream.c_str()) != INVALID_FILE_ATTRIBUTES)
        return DirectStartBar::MarkOfTheWeb;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_INVALID_NAME && error != ERROR_INVALID_PARAMETER)
        return DirectStartBar::MarkOfTheWeb;
    // Read last, and only here: the registry's DLL is loaded for a direct start alone.
    return RunPoliciesAllow(companionPath) ? DirectStartBar::None : DirectStartBar::RunPolicy;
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
