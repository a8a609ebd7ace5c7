#include "DebugMonitor.h"

namespace
{
// The buffer's layout: the sender's process id, then its string (ANSI code page), zero-ended.
const DWORD kBufferSize = 4096;

// One of the monitor's named objects, just created, into `object`; or why not, where it existed
// already (the session has a monitor) or could not be made.
WhyNot CreateOwn(HANDLE created, const wchar_t* name, CHandle& object)
{
    // The creation's error, also where it succeeded: ERROR_ALREADY_EXISTS for an object that was there.
    const DWORD error = GetLastError();
    CHandle made(created);
    if (!made)
    {
        std::wstring why = std::wstring(L"the debug monitor's ") + name + L" cannot be made (error " + std::to_wstring(error) + L")";
        // In the services' session (0) the session's names are the global ones, and making one
        // there takes SeCreateGlobalPrivilege, which a standard user lacks.
        if (error == ERROR_ACCESS_DENIED)
            why += L": in session 0 a name is a global one, which only an account with SeCreateGlobalPrivilege may make";
        return why;
    }
    if (error == ERROR_ALREADY_EXISTS)
        return std::wstring(L"another debug monitor runs in this session (") + name + L" exists)";
    object = std::move(made);
    return std::nullopt;
}
} // namespace

const WhyNot& CDebugMonitor::Start()
{
    m_unavailable = CreateOwn(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY"), L"DBWIN_BUFFER_READY", m_bufferReady);
    if (m_unavailable)
        return m_unavailable;
    m_unavailable = CreateOwn(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY"), L"DBWIN_DATA_READY", m_dataReady);
    if (m_unavailable)
        return m_unavailable;
    m_unavailable = CreateOwn(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER"),
                              L"DBWIN_BUFFER", m_buffer);
    if (m_unavailable)
        return m_unavailable;
    m_view.Reset(MapViewOfFile(m_buffer.Get(), FILE_MAP_READ, 0, 0, kBufferSize));
    if (!m_view)
    {
        m_unavailable = L"the debug monitor's buffer cannot be mapped (error " + std::to_wstring(GetLastError()) + L")";
        return m_unavailable;
    }
    InitializeCriticalSection(&m_lock);
    m_lockMade = true;
    m_thread.Reset(CreateThread(nullptr, 0, &CDebugMonitor::Read, this, 0, nullptr));
    if (!m_thread)
    {
        m_unavailable = L"the debug monitor's thread cannot start (error " + std::to_wstring(GetLastError()) + L")";
        return m_unavailable;
    }
    SetEvent(m_bufferReady.Get());
    return m_unavailable;
}

DWORD WINAPI CDebugMonitor::Read(void* self)
{
    static_cast<CDebugMonitor*>(self)->ReadUntilStopped();
    return 0;
}

void CDebugMonitor::ReadUntilStopped()
{
    const BYTE* buffer = static_cast<const BYTE*>(m_view.Get());
    while (WaitForSingleObject(m_dataReady.Get(), INFINITE) == WAIT_OBJECT_0 && InterlockedCompareExchange(&m_stopping, 0, 0) == 0)
    {
        DWORD processId = 0;
        CopyMemory(&processId, buffer, sizeof(processId));
        const char* text = reinterpret_cast<const char*>(buffer + sizeof(processId));
        std::size_t length = 0;
        while (length < kBufferSize - sizeof(processId) && text[length] != '\0')
            ++length;
        std::wstring message;
        if (length > 0)
        {
            const int size = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
            message.resize(static_cast<std::size_t>(size));
            MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), &message[0], size);
        }
        EnterCriticalSection(&m_lock);
        m_messages.emplace_back(processId, message);
        LeaveCriticalSection(&m_lock);
        SetEvent(m_bufferReady.Get());
    }
}

std::vector<std::wstring> CDebugMonitor::TakeMessagesOf(DWORD processId, DWORD waitMs)
{
    // The buffer holds one line at a time, so the lines of a process reach the reader one by one.
    // A line of the check's own, sent now, comes after every line that an ended process sent:
    // once it is in, nothing of that process is still on its way. Where it never comes (the
    // check itself runs under a debugger, which takes it), the taking ends when no line has come
    // for a while.
    const DWORD kQuietMs = 200;
    static LONG sent = 0;
    const std::wstring endOfLines = L"KestrelCheck: end of lines " + std::to_wstring(InterlockedIncrement(&sent));
    const DWORD ownId = GetCurrentProcessId();
    std::vector<std::wstring> found;
    if (!m_lockMade)
        return found;
    OutputDebugStringW(endOfLines.c_str());
    DWORD quiet = 0;
    for (DWORD waited = 0;; waited += 20, quiet += 20)
    {
        bool ended = false;
        EnterCriticalSection(&m_lock);
        for (auto message = m_messages.begin(); message != m_messages.end();)
        {
            if (message->first == processId)
            {
                found.push_back(message->second);
                message = m_messages.erase(message);
                quiet = 0;
            }
            else if (message->first == ownId)
            {
                ended = ended || message->second == endOfLines;
                message = m_messages.erase(message);
            }
            else
                ++message;
        }
        LeaveCriticalSection(&m_lock);
        if (ended || (found.empty() ? waited >= waitMs : quiet >= kQuietMs))
            return found;
        Sleep(20);
    }
}

void CDebugMonitor::Discard()
{
    if (!m_lockMade)
        return;
    EnterCriticalSection(&m_lock);
    m_messages.clear();
    LeaveCriticalSection(&m_lock);
}

CDebugMonitor::~CDebugMonitor()
{
    // The reader stops before what it reads goes (the owners close it after this body).
    if (m_thread)
    {
        InterlockedExchange(&m_stopping, 1);
        SetEvent(m_dataReady.Get());
        WaitForSingleObject(m_thread.Get(), 5000);
    }
    if (m_lockMade)
        DeleteCriticalSection(&m_lock);
}
