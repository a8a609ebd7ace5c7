// KestrelCheck [--report FILE] path\to\LauncherKestrel.exe
//
// Checks a launcher file on the Windows it runs on, as that system starts it: in fresh install
// folders under the user's temporary folder, with the companion fixture beside it. One line a
// case, then "N passed, N failed" (", N skipped" when some were not applicable). Exit code 0 when
// none failed, 1 when one did, 2 when the check could not run (one line says why).

#include "CaseTable.h"
#include "CheckContext.h"
#include "Findings.h"
#include "Folders.h"
#include "SystemFacts.h"

#include <cstdio>
#include <memory>

namespace
{
const int kAllPassed = 0;
const int kSomeFailed = 1;
const int kCannotRun = 2;
const wchar_t kDefaultReport[] = L"KestrelCheck-report.txt";
const wchar_t* const kX86Fixtures[] = {L"Quillmere.exe", L"kestrel_planted.dll", L"kestrel_loader.exe", L"kestrel_crowd.exe"};

int CannotRun(const std::wstring& why)
{
    WriteLine(STD_ERROR_HANDLE, L"KestrelCheck: " + why);
    return kCannotRun;
}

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
    BYTE header[4096] = {};
    const DWORD read = static_cast<DWORD>(bytes.size());
    CopyMemory(header, bytes.data(), bytes.size());
    DWORD peOffset = 0;
    if (read >= 0x40)
        CopyMemory(&peOffset, header + 0x3C, sizeof(peOffset));
    if (read < 0x40 || header[0] != 'M' || header[1] != 'Z' || peOffset > read - 24 || header[peOffset] != 'P' || header[peOffset + 1] != 'E' ||
        header[peOffset + 2] != 0 || header[peOffset + 3] != 0)
    {
        why = L"is not a Windows program";
        return 0;
    }
    WORD machine = 0, characteristics = 0;
    CopyMemory(&machine, header + peOffset + 4, sizeof(machine));
    CopyMemory(&characteristics, header + peOffset + 22, sizeof(characteristics));
    if ((characteristics & IMAGE_FILE_DLL) != 0 || (characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) == 0)
    {
        why = L"is not a Windows program (a DLL or an object)";
        return 0;
    }
    return machine;
}

std::wstring OwnFolder()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length);
    return FolderOf(path);
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring reportPath = kDefaultReport;
    std::wstring launcherArgument;
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring argument = argv[i];
        if (argument == L"--report" && i + 1 < argc)
            reportPath = argv[++i];
        else if (argument.compare(0, 2, L"--") == 0 || !launcherArgument.empty())
            return CannotRun(L"usage: KestrelCheck.exe [--report FILE] path\\to\\LauncherKestrel.exe (" + CFindings::Shown(argument) +
                             L" is not one of these)");
        else
            launcherArgument = argument;
    }
    if (launcherArgument.empty())
        return CannotRun(L"usage: KestrelCheck.exe [--report FILE] path\\to\\LauncherKestrel.exe");

    CheckContext context;
    context.launcher = FullPath(launcherArgument);
    std::wstring why;
    context.machine = ProgramMachine(context.launcher, why);
    if (context.machine == 0)
        return CannotRun(context.launcher + L": " + why);
    if (context.machine == IMAGE_FILE_MACHINE_I386)
        context.architecture = L"x86";
    else if (context.machine == IMAGE_FILE_MACHINE_AMD64)
        context.architecture = L"x64";
    else
        return CannotRun(context.launcher + L": a program for a processor the launcher is not built for (machine " +
                         std::to_wstring(context.machine) + L")");
    if (context.machine == IMAGE_FILE_MACHINE_AMD64 && NativeMachine() == IMAGE_FILE_MACHINE_I386)
        return CannotRun(context.launcher + L": an x64 program, which this 32-bit system cannot run");

    context.fixtures = JoinPath(OwnFolder(), L"fixtures");
    for (const wchar_t* fixture : kX86Fixtures)
        if (!FileExists(context.Fixture(fixture)))
            return CannotRun(context.Fixture(fixture) + L" is missing: copy the whole windows-check folder");
    if (CommandLineCases().empty() || PlantedDllNames().empty() || LauncherNameCases().empty() || InstallPathLengths().empty() ||
        VersionStrings().empty())
        return CannotRun(L"the check's own tables of cases are missing or damaged");

    // A launcher at work, or any program that holds the instance mutex, would keep every
    // launcher of the check from launching.
    if (const HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutexName))
    {
        CloseHandle(held);
        return CannotRun(L"the instance mutex exists: a launcher or a program it started holds it; run the check once it has ended");
    }

    wchar_t temporary[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, temporary) == 0)
        return CannotRun(L"the user's temporary folder is not known (error " + std::to_wstring(GetLastError()) + L")");
    // A folder of its own, under a name no earlier run left behind.
    std::unique_ptr<CStagedFolder> work;
    for (int n = 0; n < 100 && !(work && work->Made()); ++n)
        work.reset(new CStagedFolder(JoinPath(FullPath(temporary), L"KestrelCheck-" + std::to_wstring(GetCurrentProcessId()) +
                                                                        (n == 0 ? L"" : L"-" + std::to_wstring(n)))));
    if (!work->Made())
        return CannotRun(work->Path() + L": cannot be made (error " + std::to_wstring(GetLastError()) + L")");
    context.work = work->Path();

    CReport report;
    if (!report.Open(reportPath))
        return CannotRun(reportPath + L": cannot be written (error " + std::to_wstring(GetLastError()) + L")");
    context.report = &report;
    CDebugMonitor monitor;
    monitor.Start();
    context.monitor = &monitor;

    report.Note(L"KestrelCheck: " + context.launcher + L" (" + context.architecture + L")");
    for (const std::wstring& line : DescribeSystem())
        report.Note(line);
    report.Note(L"install folders under " + context.work);
    report.Note(monitor.Unavailable().empty() ? L"debugger output: read as a debug monitor (DBWIN_BUFFER)"
                                              : L"debugger output: not read, " + monitor.Unavailable() +
                                                    L"; the launch descriptions are not checked");

    CheckVersionStrings(context);
    CheckSignature(context);
    CheckTypicalRun(context);
    const std::vector<std::wstring> loadedByALaunch = CheckUnderDebugger(context);
    CheckCommandLines(context);
    CheckInstanceMutex(context);
    CheckRefusals(context);
    CheckLauncherNames(context);
    CheckLongInstallPaths(context);
    CheckPlantedDlls(context, loadedByALaunch);
    CheckManyTogether(context);
    // Each case ended what it started and removed its folders; what is left now, it could not.
    const std::wstring left = work->Path();
    work.reset();
    if (GetFileAttributesW(Extended(left).c_str()) == INVALID_FILE_ATTRIBUTES)
        report.Case(L"nothing left behind", Verdict::kPassed);
    else
        report.Case(L"nothing left behind", Verdict::kFailed, L"the check could not remove " + CFindings::Shown(left) +
                                                                  L": a program it started may still hold a file there");
    report.Close();
    return report.Failed() == 0 ? kAllPassed : kSomeFailed;
}
