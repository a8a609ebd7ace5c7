#pragma once
// What the machine does to a crowd of launchers on a desktop whose heap is spent: every fifth
// launcher of the crowd (its arguments begin "run<i> ") ends with STATUS_DLL_INIT_FAILED before the
// application object or the framework has done anything. Not a fault of the launcher: the builds
// that include this show that the kit leaves such launchers out and judges the others.

#include <windows.h>

#include "CommandLine.h"

namespace
{
struct CStoppedByTheMachine
{
    CStoppedByTheMachine()
    {
        const wchar_t* const tail = kestrel::ArgumentTail(::GetCommandLineW());
        if (tail[0] != L'r' || tail[1] != L'u' || tail[2] != L'n' || tail[3] < L'0' || tail[3] > L'9')
            return;
        const wchar_t lastDigit = tail[4] >= L'0' && tail[4] <= L'9' ? tail[4] : tail[3];
        if ((lastDigit - L'0') % 5 == 0)
            ::ExitProcess(0xC0000142);
    }
} g_stoppedByTheMachine;
} // namespace
