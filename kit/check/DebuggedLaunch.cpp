#include "DebuggedLaunch.h"

#include "Folders.h"
#include "Handle.h"
#include "Launch.h"

#include "start_in_job.h"

#include <algorithm>

namespace
{
const DWORD kWx86Breakpoint = 0x4000001F; // STATUS_WX86_BREAKPOINT

typedef DWORD(WINAPI* GetFinalPathNameByHandleWFunction)(HANDLE, wchar_t*, DWORD, DWORD);

// A string of `length` characters (0: up to its zero, at most 1024) at `address` in `process`.
std::wstring ReadRemoteString(HANDLE process, const void* address, bool wide, std::size_t length)
{
    const std::size_t most = length != 0 ? length : 1024;
    std::wstring text;
    if (address == nullptr)
        return text;
    if (wide)
    {
        std::vector<wchar_t> buffer(most + 1, L'\0');
        SIZE_T read = 0;
        ReadProcessMemory(process, address, buffer.data(), most * sizeof(wchar_t), &read);
        text.assign(buffer.data(), read / sizeof(wchar_t));
    }
    else
    {
        std::vector<char> buffer(most + 1, '\0');
        SIZE_T read = 0;
        ReadProcessMemory(process, address, buffer.data(), most, &read);
        for (SIZE_T i = 0; i < read; ++i)
            text += static_cast<wchar_t>(static_cast<unsigned char>(buffer[i]));
    }
    const std::size_t zero = text.find(L'\0');
    return zero == std::wstring::npos ? text : text.substr(0, zero);
}

// The file name of a DLL the debuggee loaded: from its file handle where the system can name it
// (Vista on), else from the name the loader points the debugger to.
std::wstring ModuleName(HANDLE process, const LOAD_DLL_DEBUG_INFO& dll)
{
    static const auto getFinalPathNameByHandle = reinterpret_cast<GetFinalPathNameByHandleWFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    if (getFinalPathNameByHandle != nullptr && dll.hFile != nullptr)
    {
        wchar_t path[1024] = {};
        const DWORD length = getFinalPathNameByHandle(dll.hFile, path, 1024, 0);
        if (length > 0 && length < 1024)
            return LowerBaseName(path);
    }
    void* name = nullptr;
    SIZE_T read = 0;
    if (dll.lpImageName != nullptr && ReadProcessMemory(process, dll.lpImageName, &name, sizeof(name), &read) && read == sizeof(name))
        return LowerBaseName(ReadRemoteString(process, name, dll.fUnicode != 0, 0));
    return std::wstring();
}
// The file handle that a debug event hands the debugger, which is the debugger's to close; null
// for an event without one.
HANDLE EventFile(const DEBUG_EVENT& event)
{
    switch (event.dwDebugEventCode)
    {
    case CREATE_PROCESS_DEBUG_EVENT: return event.u.CreateProcessInfo.hFile;
    case LOAD_DLL_DEBUG_EVENT: return event.u.LoadDll.hFile;
    default: return nullptr;
    }
}

// Lets process `processId`, already ended or being ended, run through to its end under the
// debugger, so that none of its events waits for the next debugged launch. True when it ended.
bool DrainUntilExit(DWORD processId, DWORD waitMs)
{
    DEBUG_EVENT event;
    while (WaitForDebugEvent(&event, waitMs))
    {
        const CHandle eventFile(EventFile(event));
        const bool ended = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && event.dwProcessId == processId;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        if (ended)
            return true;
    }
    return false;
}
} // namespace

DebuggedLaunch RunUnderDebugger(const std::wstring& program, const std::wstring& commandLine, const std::wstring& directory,
                                DWORD creationFlags, DWORD deadlineMs)
{
    DebuggedLaunch launch;
    const CHandle job(CreateJobForStartedPrograms());
    if (!job)
    {
        launch.startError = GetLastError();
        return launch;
    }
    const STARTUPINFOW startup = StartupInfo(true);
    const StartOptions options = {FALSE, nullptr, &startup, DEBUG_ONLY_THIS_PROCESS | creationFlags};
    PROCESS_INFORMATION process;
    const StartResult result = StartInJob(job.Get(), program.c_str(), commandLine.c_str(), directory.empty() ? nullptr : directory.c_str(),
                                          options, &process);
    if (result != START_DONE)
    {
        launch.startError = GetLastError();
        // Created and ended unresumed: its events are still queued for this thread.
        if (result == START_NOT_IN_JOB)
            DrainUntilExit(process.dwProcessId, 5000);
        SetLastError(launch.startError);
        return launch;
    }
    launch.started = true;
    const CHandle thread(process.hThread);
    const CHandle debuggee(process.hProcess);
    ResumeThread(thread.Get());

    // One deadline for the whole launch, however many events come before it: a launcher that
    // sends events without end must not keep the wait going.
    const DWORD start = GetTickCount();
    DEBUG_EVENT event;
    bool ended = false;
    for (DWORD waited = 0; !ended && waited < deadlineMs && WaitForDebugEvent(&event, deadlineMs - waited);
         waited = GetTickCount() - start)
    {
        const CHandle eventFile(EventFile(event));
        DWORD continuation = DBG_CONTINUE;
        switch (event.dwDebugEventCode)
        {
        case LOAD_DLL_DEBUG_EVENT:
        {
            const std::wstring name = ModuleName(debuggee.Get(), event.u.LoadDll);
            if (!name.empty() && std::find(launch.modules.begin(), launch.modules.end(), name) == launch.modules.end())
                launch.modules.push_back(name);
            break;
        }
        case OUTPUT_DEBUG_STRING_EVENT:
        {
            const OUTPUT_DEBUG_STRING_INFO& text = event.u.DebugString;
            // The length counts the closing zero.
            launch.debugStrings.push_back(ReadRemoteString(debuggee.Get(), text.lpDebugStringData, text.fUnicode != 0,
                                                           text.nDebugStringLength));
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // The loader's first breakpoint is the debugger's; any other exception goes back to
            // the program, as it would without a debugger. Where x86 code is emulated (Windows on
            // ARM64) or runs under WOW64, the loader's breakpoint may come as
            // STATUS_WX86_BREAKPOINT, which handed back would end the launcher.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT &&
                event.u.Exception.ExceptionRecord.ExceptionCode != kWx86Breakpoint)
                continuation = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            // Only the launcher's own end ends the launch.
            if (event.dwProcessId == process.dwProcessId)
            {
                launch.exitCode = event.u.ExitProcess.dwExitCode;
                ended = true;
            }
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
    }
    // What the launcher started ends on its own; a launcher that has not ended by now is ended
    // with everything it started, and its end taken from the debugger's queue.
    if (ended)
        WaitForEmptyJob(job.Get(), deadlineMs, 20);
    TerminateJobObject(job.Get(), 1);
    if (!ended)
        DrainUntilExit(process.dwProcessId, 5000);
    return launch;
}
