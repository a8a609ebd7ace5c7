/*
 * Works out the creation flags the check's starts need in order to run in jobs of their own.
 * Outside a job, the answer is 0. Inside one, the probe is started suspended in a fresh job, first
 * with no flags and then with CREATE_BREAKAWAY_FROM_JOB; the first attempt that succeeds sets
 * `flags` and `note`, and the probe is terminated. If neither succeeds, the reason is returned.
 */
#include "JobStartFlags.h"

#include "Handle.h"

#include "start_in_job.h"

WhyNot JobStartFlags(const std::wstring& probe, DWORD& flags, std::wstring& note)
{
    flags = 0;
    note = L"jobs: what the check starts runs in jobs of its own";
    BOOL inJob = FALSE;
    // A failed query is treated the same as being outside a job: flags 0 and the default note.
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) || !inJob)
        return std::nullopt;
    std::wstring error;
    // Plain nesting is tried first, so breakaway is requested only when nesting fails.
    for (const DWORD tried : {DWORD{0}, DWORD{CREATE_BREAKAWAY_FROM_JOB}})
    {
        const CHandle job(CreateJobForStartedPrograms());
        const StartOptions options = {FALSE, nullptr, nullptr, tried};
        PROCESS_INFORMATION process;
        // A job that cannot be created counts as a failed attempt, with GetLastError giving its
        // error.
        const StartResult result = !job ? START_NOT_CREATED
                                        : StartInJob(job.Get(), probe.c_str(), (L"\"" + probe + L"\"").c_str(), nullptr, options, &process);
        if (result == START_DONE)
        {
            const CHandle thread(process.hThread);
            const CHandle started(process.hProcess);
            TerminateProcess(started.Get(), 0); // never resumed: it has done nothing
            flags = tried;
            note = flags != 0 ? L"jobs: the check runs in a job; what it starts breaks away from it into jobs of its own"
                              : L"jobs: the check runs in a job; what it starts runs in jobs of its own within it";
            return std::nullopt;
        }
        // Only the last attempt's error reaches the returned reason.
        error = L"error " + std::to_wstring(GetLastError());
    }
    return L"the check runs inside a job that lets it neither start programs in a job of its own nor break away from it (" + error +
           L"; a system before Windows 8 nests no jobs): run it from a plain command prompt";
}
