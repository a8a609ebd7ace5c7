/* One timed launch and the order of a round, shared by the benchmark's Wine timer (timer.c, which
   `make bench` runs) and the check kit's KestrelBench.exe (run on Windows itself), so that a
   figure from Wine and one from Windows are taken by the same code. C and C++ alike. */
#pragma once

#include <windows.h>
#include <stdlib.h>

#include "start_in_job.h"

typedef struct
{
    double milliseconds; /* -1 where the program could not be started in its job at all */
    DWORD exitCode;      /* STILL_ACTIVE if it outlived the wait */
    DWORD processes;     /* the program and all it started */
    DWORD startError;    /* GetLastError of the failed start, else 0 */
} TimedLaunch;

/* A fresh order each round. In an order that only turned, each candidate would nearly always
   follow the same other one, and what that one leaves behind (a process still being torn down,
   the caches of its architecture's libraries) would weigh on it alone. */
static inline void ShuffleOrder(int* order, int count)
{
    for (int i = count - 1; i > 0; --i)
    {
        const int j = rand() % (i + 1);
        const int kept = order[i];
        order[i] = order[j];
        order[j] = kept;
    }
}

/* Times one whole launch: from just before the program's creation to its end, read from the
   performance counter. Whatever it started is left to finish, untimed, before this returns, so
   that it weighs on no later start; the job counts it. `directory` NULL: the caller's own. */
static inline TimedLaunch TimeLaunch(const wchar_t* program, const wchar_t* commandLine, const wchar_t* directory,
                                     LARGE_INTEGER frequency)
{
    PROCESS_INFORMATION process;
    HANDLE job = CreateJobForStartedPrograms();
    LARGE_INTEGER started, ended;
    TimedLaunch run = {-1.0, STILL_ACTIVE, 0, 0};

    /* A creation Wine refused says nothing of the program: the clock starts anew with each try. */
    StartOptions options;
    ZeroMemory(&options, sizeof(options));
    options.clock = &started;
    if (job == NULL || StartInJob(job, program, commandLine, directory, options, &process) != START_DONE)
    {
        run.startError = GetLastError();
        if (job != NULL)
            CloseHandle(job);
        return run;
    }
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, 30000);
    QueryPerformanceCounter(&ended);

    GetExitCodeProcess(process.hProcess, &run.exitCode);
    run.processes = WaitForEmptyJob(job, 30000, 1).TotalProcesses;
    run.milliseconds = (double)(ended.QuadPart - started.QuadPart) * 1000.0 / (double)frequency.QuadPart;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    return run;
}
