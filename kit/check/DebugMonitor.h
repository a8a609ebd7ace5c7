// Reads what programs send to the debugger (OutputDebugString) as a debug monitor does, through
// the session's DBWIN_BUFFER: a program that no debugger attends to hands each string there, with
// its process id, whatever its architecture. There is one such monitor a session at a time.
#pragma once

#include "Handle.h"
#include "WhyNot.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class CDebugMonitor
{
public:
    CDebugMonitor() = default;
    ~CDebugMonitor();
    CDebugMonitor(const CDebugMonitor&) = delete;
    CDebugMonitor& operator=(const CDebugMonitor&) = delete;

    // Starts reading; or why the monitor cannot run, which Unavailable() says from then on.
    const WhyNot& Start();
    const WhyNot& Unavailable() const noexcept { return m_unavailable; }

    // The strings that process `processId` sent, all of them once it has ended; where the check
    // cannot tell that all are in, it waits up to `waitMs` for the first and then until no more
    // come for 200 ms. Taken, so that a later process with the same id starts afresh.
    std::vector<std::wstring> TakeMessagesOf(DWORD processId, DWORD waitMs);
    // Drops what has come in so far: a process that an earlier case ended may have sent a line
    // under an id that the system gives the next one.
    void Discard();

private:
    static DWORD WINAPI Read(void* self);
    void ReadUntilStopped();

    CHandle m_bufferReady;
    CHandle m_dataReady;
    CHandle m_buffer;
    CMappedView m_view;
    CHandle m_thread;
    volatile LONG m_stopping = 0;
    CRITICAL_SECTION m_lock;
    bool m_lockMade = false;
    std::vector<std::pair<DWORD, std::wstring>> m_messages;
    WhyNot m_unavailable;
};
