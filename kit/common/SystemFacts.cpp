/*
 * Gathers facts about the running Windows system for the check's report. These are its version and
 * product name, processor, WOW64 or emulation state, session, window station and elevation. It
 * also gives the KnownDLLs a process of a given machine gets. Functions some systems lack are
 * looked up at run time in modules that are already loaded, so a missing one only changes the
 * wording. Registry reads prefer the 64-bit view. The KnownDLLs come from the session manager's
 * object directory, with the registry's shorter list as the fallback.
 */
#include "SystemFacts.h"

#include "Handle.h"
#include "WhyNot.h"

#include <windows.h>
#include <winternl.h>

namespace
{
// Pointer types for functions that are found with GetProcAddress rather than linked, so the
// program still starts on systems without them.
typedef LONG(WINAPI* RtlGetVersionFunction)(OSVERSIONINFOEXW*);
typedef const char*(__cdecl* WineGetVersionFunction)(void);
typedef BOOL(WINAPI* IsWow64Process2Function)(HANDLE, USHORT*, USHORT*);
typedef BOOL(WINAPI* IsWow64ProcessFunction)(HANDLE, BOOL*);
typedef void(WINAPI* GetNativeSystemInfoFunction)(SYSTEM_INFO*);
// Not in the SDK's import libraries, though documented: found at run time.
typedef NTSTATUS(NTAPI* NtOpenDirectoryObjectFunction)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
typedef NTSTATUS(NTAPI* NtQueryDirectoryObjectFunction)(HANDLE, void*, ULONG, BOOLEAN, BOOLEAN, ULONG*, ULONG*);
// The layout of one entry that NtQueryDirectoryObject returns: the object's name, then its type's
// name.
struct ObjectDirectoryEntry
{
    UNICODE_STRING name;
    UNICODE_STRING typeName;
};
const ACCESS_MASK kDirectoryQuery = 0x0001;
// STATUS_NO_MORE_ENTRIES is a warning status, and as a signed NTSTATUS it is negative, so the
// `status < 0` test in the listing loop also ends on it.
const NTSTATUS kNoMoreEntries = static_cast<NTSTATUS>(0x8000001AUL);

template <class Function>
Function SystemFunction(const wchar_t* module, const char* name)
{
    // GetModuleHandleW never loads a module, so a module that is not loaded, or a name it does not
    // export, gives null.
    const HMODULE handle = GetModuleHandleW(module);
    return handle != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

// A key under HKEY_LOCAL_MACHINE, in the 64-bit view where there is one: the x86 kit's own view is
// redirected in part.
CRegistryKey OpenSystemKey(const wchar_t* key)
{
    CRegistryKey opened;
    // When the 64-bit view cannot be opened, the key is opened again in the process's default
    // view.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, opened.Put()) != ERROR_SUCCESS &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, opened.Put()) != ERROR_SUCCESS)
        return CRegistryKey();
    return opened;
}

// A text or number value of a key under HKEY_LOCAL_MACHINE, as text; empty where there is none.
std::wstring RegistryText(const wchar_t* key, const wchar_t* value)
{
    const CRegistryKey opened = OpenSystemKey(key);
    if (!opened)
        return std::wstring();
    wchar_t text[256] = {};
    // One character less than the buffer is offered, so a REG_SZ value stored without a terminator
    // still ends in a zero. A longer value fails the query and gives empty text.
    DWORD size = sizeof(text) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(opened.Get(), value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
        return std::wstring();
    if (type == REG_SZ)
        return text;
    // A DWORD is turned into decimal text only when exactly four bytes came back.
    if (type == REG_DWORD && size == sizeof(DWORD))
    {
        DWORD number = 0;
        CopyMemory(&number, text, sizeof(number));
        return std::to_wstring(number);
    }
    // Every other type, such as REG_EXPAND_SZ, REG_QWORD or REG_MULTI_SZ, gives empty text.
    return std::wstring();
}

std::wstring MachineName(unsigned short machine)
{
    switch (machine)
    {
    case IMAGE_FILE_MACHINE_I386: return L"x86";
    case IMAGE_FILE_MACHINE_AMD64: return L"x64";
    case IMAGE_FILE_MACHINE_ARM64: return L"ARM64";
    case IMAGE_FILE_MACHINE_ARMNT: return L"ARM";
    case IMAGE_FILE_MACHINE_UNKNOWN: return L"none";
    // An unlisted value is shown as its decimal number; for example, 1 reads "machine 1".
    default: return L"machine " + std::to_wstring(machine);
    }
}

std::wstring Widened(const char* text)
{
    std::wstring wide;
    // Each byte becomes one wide character, so only ASCII text comes through unchanged. A null
    // pointer gives empty text.
    for (; text != nullptr && *text != '\0'; ++text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

const wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t kFileSystem[] = L"SYSTEM\\CurrentControlSet\\Control\\FileSystem";
const wchar_t kKnownDlls[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs";

std::wstring UserObjectName(HANDLE object)
{
    wchar_t name[256] = {};
    DWORD size = 0;
    // The size is in bytes and leaves the last character zero. An object whose name cannot be read
    // is called "unnamed".
    return GetUserObjectInformationW(object, UOI_NAME, name, sizeof(name) - sizeof(wchar_t), &size) ? name : L"unnamed";
}

// The process's window station and desktop, and whether the station is interactive: a program
// with windows on one that is not gets a small desktop heap, and a process another user started
// there may not be let use it (it ends with STATUS_DLL_INIT_FAILED, 0xC0000142).
std::wstring WindowStation()
{
    const HWINSTA station = GetProcessWindowStation();
    if (station == nullptr)
        return L"none (error " + std::to_wstring(GetLastError()) + L")";
    USEROBJECTFLAGS flags = {};
    DWORD size = 0;
    // WSF_VISIBLE is the flag that marks an interactive station.
    const std::wstring interactive = !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &size)
                                         ? L"not known (error " + std::to_wstring(GetLastError()) + L")"
                                         : (flags.dwFlags & WSF_VISIBLE) != 0 ? L"interactive"
                                                                              : L"not interactive (no one sees its windows)";
    // The desktop is the calling thread's, which is the one this process's windows would use.
    const HDESK desktop = GetThreadDesktop(GetCurrentThreadId());
    return UserObjectName(station) + L", " + interactive + L"; desktop " + (desktop != nullptr ? UserObjectName(desktop) : L"none");
}
} // namespace

std::wstring LongPathsPolicy()
{
    const std::wstring value = RegistryText(kFileSystem, L"LongPathsEnabled");
    // For example, "LongPathsEnabled 1", or "LongPathsEnabled not set" when the value is absent or
    // has another type.
    return L"LongPathsEnabled " + (value.empty() ? std::wstring(L"not set") : value);
}

namespace
{
std::wstring Lowered(std::wstring name)
{
    // Only ASCII A to Z are lowered, which is enough for DLL names compared with each other.
    for (wchar_t& c : name)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c + 32);
    return name;
}

// The sections in an object directory of the session manager's (\KnownDlls, \KnownDlls32): the
// DLLs it mapped at start-up, the listed ones and what they depend on, into `names`; or why not,
// where the directory cannot be read.
WhyNot SectionsIn(const wchar_t* directory, std::vector<std::wstring>& names)
{
    const auto open = SystemFunction<NtOpenDirectoryObjectFunction>(L"ntdll.dll", "NtOpenDirectoryObject");
    const auto query = SystemFunction<NtQueryDirectoryObjectFunction>(L"ntdll.dll", "NtQueryDirectoryObject");
    if (open == nullptr || query == nullptr)
        return L"ntdll has no NtOpenDirectoryObject or NtQueryDirectoryObject";
    UNICODE_STRING name;
    name.Buffer = const_cast<wchar_t*>(directory);
    // UNICODE_STRING lengths are in bytes and count no terminator.
    name.Length = static_cast<USHORT>(wcslen(directory) * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    // OBJ_CASE_INSENSITIVE makes the directory's name match whatever its case in the object
    // namespace.
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    // A kernel handle like any other, which CloseHandle closes.
    CHandle handle;
    NTSTATUS status = open(handle.Put(), kDirectoryQuery, &attributes);
    if (status < 0)
    {
        wchar_t text[16];
        swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(status));
        return std::wstring(directory) + L" cannot be opened (" + text + L")";
    }
    // One entry a call: the buffer holds its name and type after the entry itself.
    std::vector<BYTE> buffer(4096);
    ULONG context = 0;
    // The first call restarts the scan at the start of the directory, and each later call
    // continues from the position kept in `context`.
    for (BOOLEAN restart = TRUE;; restart = FALSE)
    {
        ULONG length = 0;
        // TRUE asks for a single entry per call, so the buffer always begins with the one entry
        // read.
        status = query(handle.Get(), buffer.data(), static_cast<ULONG>(buffer.size()), TRUE, restart, &context, &length);
        if (status < 0) // STATUS_NO_MORE_ENTRIES at the end, or a failure
            break;
        const ObjectDirectoryEntry* entry = reinterpret_cast<const ObjectDirectoryEntry*>(buffer.data());
        // The lengths are in bytes, so they are divided by the character size; the buffers need
        // not end in a zero.
        const std::wstring type(entry->typeName.Buffer, entry->typeName.Length / sizeof(wchar_t));
        // Only sections are collected; entries of any other object type are skipped.
        if (type == L"Section")
            names.push_back(Lowered(std::wstring(entry->name.Buffer, entry->name.Length / sizeof(wchar_t))));
    }
    // Any stop other than the end of the list is reported with its status in hex, so the caller
    // falls back to the registry.
    if (status != kNoMoreEntries)
    {
        wchar_t text[16];
        swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(status));
        return std::wstring(directory) + L" cannot be listed (" + text + L")";
    }
    // An empty directory counts as a failure too, which also sends the caller to the registry.
    if (names.empty())
        return std::wstring(directory) + L" holds no DLL";
    return std::nullopt;
}

// The session manager's registry list: shorter than what it maps, which adds each listed DLL's
// dependencies.
std::vector<std::wstring> RegistryKnownDlls()
{
    std::vector<std::wstring> names;
    const CRegistryKey key = OpenSystemKey(kKnownDlls);
    if (!key)
        return names;
    // Values are enumerated by index until ERROR_NO_MORE_ITEMS. A failure at one index only skips
    // that value.
    for (DWORD index = 0;; ++index)
    {
        wchar_t valueName[256];
        DWORD nameLength = 256;
        wchar_t data[MAX_PATH + 1] = {};
        // The byte size leaves room for a terminating zero. Data longer than MAX_PATH characters
        // fails with ERROR_MORE_DATA and is skipped.
        DWORD size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = RegEnumValueW(key.Get(), index, valueName, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        // DllDirectory and DllDirectory32 name the folders, not DLLs; their type is REG_EXPAND_SZ.
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::wstring name = Lowered(data);
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}
} // namespace

KnownDllList KnownDlls(unsigned short machine)
{
    // A 32-bit process on a 64-bit system gets the 32-bit set, from \KnownDlls32.
    const wchar_t* directory = machine == IMAGE_FILE_MACHINE_I386 && NativeMachine() != IMAGE_FILE_MACHINE_I386 ? L"\\KnownDlls32"
                                                                                                               : L"\\KnownDlls";
    KnownDllList list;
    // When the object directory cannot be read, its reason ends up in `source` alongside the
    // registry fallback.
    if (const WhyNot why = SectionsIn(directory, list.names))
    {
        // Assignment replaces any names gathered before the listing failed, so the two sources are
        // never mixed.
        list.names = RegistryKnownDlls();
        list.source = L"the registry's list (" + *why + L")";
    }
    else
        list.source = std::wstring(L"the ") + directory + L" object directory";
    // Every process has ntdll mapped before any DLL is searched for: no folder can plant it.
    list.names.push_back(L"ntdll.dll");
    // ntdll.dll is added in both cases, so it may appear twice when the directory listed it too.
    return list;
}

std::wstring SystemName(unsigned long major, unsigned long minor, unsigned long build, bool workstation)
{
    // Major and minor versions become one number, so 10.0 is 1000 and 6.3 is 603.
    const unsigned long version = major * 100 + minor;
    if (version == 1000 && workstation)
        return build >= 22000 ? L"Windows 11" : L"Windows 10";
    if (version == 1000)
        return build >= 26100 ? L"Windows Server 2025" : build >= 20348 ? L"Windows Server 2022" : build >= 17763 ? L"Windows Server 2019"
               : build >= 14393 ? L"Windows Server 2016" : L"Windows Server";
    switch (version)
    {
    case 603: return workstation ? L"Windows 8.1" : L"Windows Server 2012 R2";
    case 602: return workstation ? L"Windows 8" : L"Windows Server 2012";
    case 601: return workstation ? L"Windows 7" : L"Windows Server 2008 R2";
    case 600: return workstation ? L"Windows Vista" : L"Windows Server 2008";
    case 502: return workstation ? L"Windows XP Professional x64" : L"Windows Server 2003";
    // Version 5.1 is named the same whatever the product type.
    case 501: return L"Windows XP";
    // Any other version is given as numbers; for example, 6.4 is "Windows 6.4", and a version that
    // was never read is "Windows 0.0".
    default: return L"Windows " + std::to_wstring(major) + L"." + std::to_wstring(minor);
    }
}

unsigned short NativeMachine()
{
    // IsWow64Process2 gives the native machine directly, even under emulation. Only where it is
    // absent or fails is the processor architecture used.
    if (const auto isWow64Process2 = SystemFunction<IsWow64Process2Function>(L"kernel32.dll", "IsWow64Process2"))
    {
        USHORT process = 0, native = 0;
        if (isWow64Process2(GetCurrentProcess(), &process, &native))
            return native;
    }
    SYSTEM_INFO info;
    ZeroMemory(&info, sizeof(info));
    // GetNativeSystemInfo reports the real architecture to a WOW64 process, which GetSystemInfo
    // would not.
    if (const auto getNativeSystemInfo = SystemFunction<GetNativeSystemInfoFunction>(L"kernel32.dll", "GetNativeSystemInfo"))
        getNativeSystemInfo(&info);
    else
        GetSystemInfo(&info);
    switch (info.wProcessorArchitecture)
    {
    case PROCESSOR_ARCHITECTURE_AMD64: return IMAGE_FILE_MACHINE_AMD64;
    case PROCESSOR_ARCHITECTURE_ARM64: return IMAGE_FILE_MACHINE_ARM64;
    // Every other architecture, Intel's and unknown ones included, is reported as x86.
    default: return IMAGE_FILE_MACHINE_I386;
    }
}

std::vector<std::wstring> DescribeSystem(const std::wstring& program)
{
    std::vector<std::wstring> lines;
    OSVERSIONINFOEXW version;
    ZeroMemory(&version, sizeof(version));
    // Where RtlGetVersion is missing, the zeroed fields stay, and the line reads "Windows 0.0
    // (0.0, build 0)".
    version.dwOSVersionInfoSize = sizeof(version);
    // RtlGetVersion tells the truth whatever the program's manifest says it knows of.
    if (const auto rtlGetVersion = SystemFunction<RtlGetVersionFunction>(L"ntdll.dll", "RtlGetVersion"))
        rtlGetVersion(&version);
    std::wstring line = L"system: " + SystemName(version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber,
                                                 version.wProductType == VER_NT_WORKSTATION) +
                        L" (" + std::to_wstring(version.dwMajorVersion) + L"." + std::to_wstring(version.dwMinorVersion) + L", build " +
                        std::to_wstring(version.dwBuildNumber);
    // The update revision (UBR) is appended to the build. For example, build 22631 with UBR 3007
    // reads "build 22631.3007".
    const std::wstring revision = RegistryText(kCurrentVersion, L"UBR");
    if (!revision.empty())
        line += L"." + revision;
    // szCSDVersion holds the service-pack text, where the system has one.
    if (version.szCSDVersion[0] != L'\0')
        line += std::wstring(L", ") + version.szCSDVersion;
    lines.push_back(line + L")");
    const std::wstring product = RegistryText(kCurrentVersion, L"ProductName");
    std::wstring release = RegistryText(kCurrentVersion, L"DisplayVersion");
    // DisplayVersion is tried first. ReleaseId is read only when it is absent.
    if (release.empty())
        release = RegistryText(kCurrentVersion, L"ReleaseId");
    // The registry's own words, which on Windows 11 still say "Windows 10".
    lines.push_back(L"product (registry): " + (product.empty() ? std::wstring(L"not named") : product) + (release.empty() ? L"" : L", " + release) +
                    (version.wProductType == VER_NT_WORKSTATION ? L" (workstation)" : L" (server)"));
    lines.push_back(L"long paths: " + LongPathsPolicy());
    // wine_get_version is exported only by Wine's ntdll, so finding it means the check runs under
    // Wine.
    if (const auto wineGetVersion = SystemFunction<WineGetVersionFunction>(L"ntdll.dll", "wine_get_version"))
        lines.push_back(L"Wine: " + Widened(wineGetVersion()));

    const std::wstring processor =
        RegistryText(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString");
    lines.push_back(L"processor: " + MachineName(NativeMachine()) + (processor.empty() ? L"" : L", " + processor));

    std::wstring emulation;
    if (const auto isWow64Process2 = SystemFunction<IsWow64Process2Function>(L"kernel32.dll", "IsWow64Process2"))
    {
        USHORT process = 0, native = 0;
        if (isWow64Process2(GetCurrentProcess(), &process, &native))
            emulation = L"IsWow64Process2: process " + MachineName(process) + L", native " + MachineName(native) +
                        (native == IMAGE_FILE_MACHINE_ARM64 ? L" (the check's x86 code is emulated)" : process == IMAGE_FILE_MACHINE_UNKNOWN ? L" (not under WOW64)" : L" (WOW64)");
    }
    // IsWow64Process is asked only when IsWow64Process2 gave no answer. When neither can answer,
    // the system is taken to be 32-bit.
    if (emulation.empty())
    {
        BOOL wow64 = FALSE;
        const auto isWow64Process = SystemFunction<IsWow64ProcessFunction>(L"kernel32.dll", "IsWow64Process");
        if (isWow64Process != nullptr && isWow64Process(GetCurrentProcess(), &wow64))
            emulation = std::wstring(L"IsWow64Process: ") + (wow64 ? L"WOW64" : L"not under WOW64") + L" (IsWow64Process2 is not there)";
        else
            emulation = L"neither IsWow64Process2 nor IsWow64Process is there: a 32-bit system";
    }
    // The process is always named x86 here, whatever its machine.
    lines.push_back(program + L" process: x86, " + emulation);

    DWORD session = 0;
    // Session 0 is marked because it is the services' session.
    lines.push_back(L"session: " + (ProcessIdToSessionId(GetCurrentProcessId(), &session)
                                        ? std::to_wstring(session) + (session == 0 ? L" (the services' session)" : L"")
                                        : L"not known (error " + std::to_wstring(GetLastError()) + L")"));
    lines.push_back(L"window station: " + WindowStation());

    CHandle token;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    // When the token cannot be opened or queried, no elevation line is written.
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()) &&
        GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &size))
        lines.push_back(std::wstring(L"elevated: ") + (elevation.TokenIsElevated ? L"yes (run it as a standard user to check what users see)" : L"no"));
    return lines;
}
