/* Times whole-process launches, interleaved:
     KestrelBenchTimer <request file> <result file>
   The request file is UTF-16LE: the number of rounds, then for each candidate its name, program,
   command line and working directory (empty for the timer's own), each ending in a zero. Each
   round starts every candidate once, in an order shuffled afresh, and times it from
   just before its creation to its end; whatever it started is left to finish, untimed, before
   the next start. The result file gets a line a run:
     <candidate name> <milliseconds> <exit code> <processes ever in its job>
   so that a run which failed, hung or started nothing is seen as such, not counted as a time;
   the milliseconds are -1 where the candidate could not be started in its job at all. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

#include "fixture.h"
#include "launch_timing.h"

#define MOST_CANDIDATES 8

typedef struct
{
    wchar_t* name;
    wchar_t* program;
    wchar_t* commandLine;
    wchar_t* directory;
} Candidate;

static wchar_t g_request[65536];

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR tail, int show)
{
    (void)instance; (void)previous; (void)tail; (void)show;
    wchar_t** argv;
    wchar_t* end;
    const int unreadable = ReadRequest(&argv, g_request, sizeof(g_request) / sizeof(g_request[0]), &end);
    if (unreadable != 0)
        return unreadable;

    const int rounds = _wtoi(g_request);
    Candidate candidates[MOST_CANDIDATES];
    int count = 0;
    for (wchar_t* field = NextField(g_request, end); field && field < end && count < MOST_CANDIDATES; ++count)
    {
        Candidate* c = &candidates[count];
        c->name = field;
        c->program = NextField(field, end);
        c->commandLine = c->program ? NextField(c->program, end) : NULL;
        c->directory = c->commandLine ? NextField(c->commandLine, end) : NULL;
        if (c->directory == NULL)
            return 102;
        field = NextField(c->directory, end);
    }
    if (rounds < 1 || count < 1)
        return 103;

    GetDesktopWindow(); /* Wine's desktop process starts now, not inside a timed run */
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    FILE* result = _wfopen(argv[2], L"w");
    if (result == NULL)
        return 104;
    int order[MOST_CANDIDATES];
    for (int i = 0; i < count; ++i)
        order[i] = i;
    srand(1); /* the same orders every time */
    for (int round = 0; round < rounds; ++round)
    {
        ShuffleOrder(order, count);
        for (int i = 0; i < count; ++i)
        {
            const Candidate* candidate = &candidates[order[i]];
            const TimedLaunch run = TimeLaunch(candidate->program, candidate->commandLine,
                                               *candidate->directory ? candidate->directory : NULL, frequency);
            fwprintf(result, L"%ls %.3f %lu %lu\n", candidate->name, run.milliseconds, run.exitCode, run.processes);
        }
    }
    fclose(result);
    return 0;
}
