#include "KitStart.h"

#include "Handle.h"
#include "SystemFacts.h"

const wchar_t kInstanceMutexName[] = L"{7C3E91A4-2D6B-4f08-9A5E-C41B7D0E83F2}";

namespace
{
// The machine a file's PE header names, or 0 with `why` set when it is no Windows program.
WORD ProgramMachine(const std::wstring& path, std::wstring& why)
{
    std::string bytes;
    if (!ReadFileStart(path, 4096, bytes))
    {
        const DWORD error = GetLastError();
        why = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? L"no such file" : L"cannot be read (error " + std::to_wstring(error) + L")";
        return 0;
    }
    DWORD peOffset = 0;
    if (bytes.size() >= 0x40)
        CopyMemory(&peOffset, bytes.data() + 0x3C, sizeof(peOffset));
    if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0 || peOffset > bytes.size() - 24 ||
        bytes.compare(peOffset, 4, std::string("PE\0\0", 4)) != 0)
    {
        why = L"is not a Windows program";
        return 0;
    }
    WORD machine = 0, characteristics = 0;
    CopyMemory(&machine, bytes.data() + peOffset + 4, sizeof(machine));
    CopyMemory(&characteristics, bytes.data() + peOffset + 22, sizeof(characteristics));
    if ((characteristics & IMAGE_FILE_DLL) != 0 || (characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) == 0)
    {
        why = L"is not a Windows program (a DLL or an object)";
        return 0;
    }
    return machine;
}
} // namespace

bool ReadLauncherFile(const std::wstring& argument, LauncherFile& file, std::wstring& why)
{
    file.path = FullPath(argument);
    file.machine = ProgramMachine(file.path, why);
    if (file.machine == IMAGE_FILE_MACHINE_I386)
        file.architecture = L"x86";
    else if (file.machine == IMAGE_FILE_MACHINE_AMD64)
        file.architecture = L"x64";
    else if (file.machine != 0)
        why = L"a program for a processor the launcher is not built for (machine " + std::to_wstring(file.machine) + L")";
    if (file.machine == IMAGE_FILE_MACHINE_AMD64 && NativeMachine() == IMAGE_FILE_MACHINE_I386)
        why = L"an x64 program, which this 32-bit system cannot run";
    else if (!file.architecture.empty())
        return true;
    why = file.path + L": " + why;
    return false;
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

std::wstring MissingKitFile(const std::vector<std::wstring>& files)
{
    for (const std::wstring& file : files)
        if (!FileExists(file))
            return file + L" is missing: copy the whole windows-check folder";
    return std::wstring();
}

bool InstanceMutexHeld()
{
    return static_cast<bool>(CHandle(OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutexName)));
}

std::unique_ptr<CStagedFolder> MakeWorkFolder(const std::wstring& stem, std::wstring& why)
{
    wchar_t temporary[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, temporary) == 0)
    {
        why = L"the user's temporary folder is not known (error " + std::to_wstring(GetLastError()) + L")";
        return nullptr;
    }
    std::unique_ptr<CStagedFolder> work;
    for (int n = 0; n < 100 && !(work && work->Made()); ++n)
        work.reset(new CStagedFolder(JoinPath(FullPath(temporary), stem + L"-" + std::to_wstring(GetCurrentProcessId()) +
                                                                        (n == 0 ? L"" : L"-" + std::to_wstring(n)))));
    if (work->Made())
        return work;
    why = work->Path() + L": cannot be made (error " + std::to_wstring(GetLastError()) + L")";
    return nullptr;
}
