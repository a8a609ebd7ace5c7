// The launcher's platform functions on Windows: thin calls of the wide-character Win32 API.

#include "CommandLine.h"
#include "Platform.h"

#include <afxdll.h>
#include <shellapi.h>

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
class CFileHandle
{
public:
    explicit CFileHandle(HANDLE hFile) noexcept : m_hFile(hFile) {}
    ~CFileHandle()
    {
        if (IsOpen())
            ::CloseHandle(m_hFile);
    }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    bool IsOpen() const noexcept { return m_hFile != INVALID_HANDLE_VALUE; }
    HANDLE Get() const noexcept { return m_hFile; }

private:
    HANDLE m_hFile;
};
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
    const CFileHandle file(::CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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

kestrel::LaunchResult OpenCompanion(const wchar_t* companionPath, const Arguments& arguments, const wchar_t* folder)
{
    const auto pShellExecuteW = SystemFunction<decltype(&::ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
    if (pShellExecuteW == nullptr)
        return kestrel::kLaunchDllNotFound;
    const HWND hOwner = ::GetForegroundWindow();
    const HINSTANCE hResult = pShellExecuteW(hOwner, L"open", companionPath, arguments, folder, SW_SHOW);
    return reinterpret_cast<kestrel::LaunchResult>(hResult);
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
