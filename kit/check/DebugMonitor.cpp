#include "DebugMonitor.h"

namespace
{
// The buffer's layout: the sender's process id, then its string (ANSI code page), zero-ended.
const DWORD kBufferSize = 4096;

// Creates one of the monitor's named objects; null, with `why` set, when it exists already (the
// session has a monitor) or cannot be made.
HANDLE CreateOwn(HANDLE object, const wchar_t* name, std::wstring& why)
{
    if (object == nullptr)
    {
        const DWORD error = GetLastError();
        why = std::wstring(L"the debug monitor's ") + name + L" cannot be made (error " + std::to_wstring(error) + L")";
        // In the services' session (0) the session's names are the global ones, and making one
        // there takes SeCreateGlobalPrivilege, which a standard user lacks.
        if (error == ERROR_ACCESS_DENIED)
            why += L": in session 0 a name is a global one, which only an account with SeCreateGlobalPrivilege may make";
        return nullptr;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        CloseHandle(object);
        why = std::wstring(L"another debug monitor runs in this session (") + name + L" exists)";
        return nullptr;
    }
    return object;
}
} // namespace

bool CDebugMonitor::Start()
{
    m_bufferReady = CreateOwn(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY"), L"DBWIN_BUFFER_READY", m_unavailable);
    if (m_bufferReady == nullptr)
        return false;
    m_dataReady = CreateOwn(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY"), L"DBWIN_DATA_READY", m_unavailable);
    if (m_dataReady == nullptr)
        return false;
    m_buffer = CreateOwn(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER"),
                         L"DBWIN_BUFFER", m_unavailable);
    if (m_buffer == nullptr)
        return false;
    m_view = static_cast<const BYTE*>(MapViewOfFile(m_buffer, FILE_MAP_READ, 0, 0, kBufferSize));
    if (m_view == nullptr)
    {
        m_unavailable = L"the debug monitor's buffer cannot be mapped (error " + std::to_wstring(GetLastError()) + L")";
        return false;
    }
    InitializeCriticalSection(&m_lock);
    m_lockMade = true;
    m_thread = CreateThread(nullptr, 0, &CDebugMonitor::Read, this, 0, nullptr);
    if (m_thread == nullptr)
    {
        m_unavailable = L"the debug monitor's thread cannot start (error " + std::to_wstring(GetLastError()) + L")";
        return false;
    }
    SetEvent(m_bufferReady);
    return true;
}

DWORD WINAPI CDebugMonitor::Read(void* self)
{
    static_cast<CDebugMonitor*>(self)->ReadUntilStopped();
    return 0;
}

void CDebugMonitor::ReadUntilStopped()
{
    while (WaitForSingleObject(m_dataReady, INFINITE) == WAIT_OBJECT_0 && InterlockedCompareExchange(&m_stopping, 0, 0) == 0)
    {
        DWORD processId = 0;
        CopyMemory(&processId, m_view, sizeof(processId));
        const char* text = reinterpret_cast<const char*>(m_view + sizeof(processId));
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
        SetEvent(m_bufferReady);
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
    if (m_thread != nullptr)
    {
        InterlockedExchange(&m_stopping, 1);
        SetEvent(m_dataReady);
        WaitForSingleObject(m_thread, 5000);
        CloseHandle(m_thread);
    }
    if (m_view != nullptr)
        UnmapViewOfFile(m_view);
    for (HANDLE object : {m_buffer, m_dataReady, m_bufferReady})
        if (object != nullptr)
            CloseHandle(object);
    if (m_lockMade)
        DeleteCriticalSection(&m_lock);
}
