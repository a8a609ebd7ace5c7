/*
 * Gathers what the check needs before any case runs. It reads the launcher file's PE header to
 * learn its processor, and refuses a file this system cannot run. It also finds the kit's own path
 * and fixtures folder, tests for the named instance mutex, and makes a fresh work folder under the
 * temporary folder. Each failing step returns a one-line reason for the caller to report before
 * stopping.
 */
#include "KitStart.h"

#include "Handle.h"
#include "SystemFacts.h"

const wchar_t kInstanceMutexName[] = L"{7C3E91A4-2D6B-4f08-9A5E-C41B7D0E83F2}";

namespace
{
// The machine a file's PE header names, into `machine`; or why not, where it is no Windows program.
WhyNot ProgramMachine(const std::wstring& path, WORD& machine)
{
    machine = 0;
    std::string bytes;
    if (!ReadFileStart(path, 4096, bytes))
    {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? L"no such file" : L"cannot be read (error " + std::to_wstring(error) + L")";
    }
    DWORD peOffset = 0;
    if (bytes.size() >= 0x40)
        CopyMemory(&peOffset, bytes.data() + 0x3C, sizeof(peOffset));
    // The bytes read must hold the 0x40-byte DOS header, whose field at 0x3C gives the PE
    // signature's offset. At that offset they must hold the 4-byte signature plus the 20-byte file
    // header. For example, an offset of 0x80 needs at least 0x98 bytes.
    if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0 || peOffset > bytes.size() - 24 ||
        bytes.compare(peOffset, 4, std::string("PE\0\0", 4)) != 0)
        return L"is not a Windows program";
    WORD named = 0, characteristics = 0;
    // Machine follows the 4-byte signature. Characteristics is the file header's last field, 18
    // bytes into it.
    CopyMemory(&named, bytes.data() + peOffset + 4, sizeof(named));
    CopyMemory(&characteristics, bytes.data() + peOffset + 22, sizeof(characteristics));
    if ((characteristics & IMAGE_FILE_DLL) != 0 || (characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) == 0)
        return L"is not a Windows program (a DLL or an object)";
    machine = named;
    return std::nullopt;
}
} // namespace

WhyNot ReadLauncherFile(const std::wstring& argument, LauncherFile& file)
{
    file.path = FullPath(argument);
    WhyNot why = ProgramMachine(file.path, file.machine);
    if (file.machine == IMAGE_FILE_MACHINE_I386)
        file.architecture = L"x86";
    else if (file.machine == IMAGE_FILE_MACHINE_AMD64)
        file.architecture = L"x64";
    else if (!why)
        why = L"a program for a processor the launcher is not built for (machine " + std::to_wstring(file.machine) + L")";
    // An x64 file on an x86 system replaces any earlier reason, since no launch here could run it.
    if (file.machine == IMAGE_FILE_MACHINE_AMD64 && NativeMachine() == IMAGE_FILE_MACHINE_I386)
        why = L"an x64 program, which this 32-bit system cannot run";
    if (why)
        return file.path + L": " + *why;
    return std::nullopt;
}

std::wstring OwnPath()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

std::wstring KitFixturesFolder()
{
    return JoinPath(FolderOf(OwnPath()), L"fixtures");
}

WhyNot MissingKitFile(const std::vector<std::wstring>& files)
{
    for (const std::wstring& file : files)
        if (!FileExists(file))
            return file + L" is missing: copy the whole windows-check folder";
    return std::nullopt;
}

bool InstanceMutexHeld()
{
    return static_cast<bool>(CHandle(OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutexName)));
}

WhyNot MakeWorkFolder(const std::wstring& stem, std::unique_ptr<CStagedFolder>& work)
{
    wchar_t temporary[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, temporary) == 0)
        return L"the user's temporary folder is not known (error " + std::to_wstring(GetLastError()) + L")";
    // Up to 100 names are tried: first the process ID alone, then the same name with -1, -2 and so
    // on appended. Each failed CStagedFolder is replaced, and since it made nothing, its
    // destruction removes nothing.
    for (int n = 0; n < 100 && !(work && work->Made()); ++n)
        work.reset(new CStagedFolder(JoinPath(FullPath(temporary), stem + L"-" + std::to_wstring(GetCurrentProcessId()) +
                                                                        (n == 0 ? L"" : L"-" + std::to_wstring(n)))));
    if (work->Made())
        return std::nullopt;
    const WhyNot why = work->Path() + L": cannot be made (error " + std::to_wstring(GetLastError()) + L")";
    work.reset();
    return why;
}
