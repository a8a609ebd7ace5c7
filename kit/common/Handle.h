// A handle closed when its owner goes; closing a job ends whatever still runs in it.
#pragma once

#include <windows.h>

class CHandle
{
public:
    explicit CHandle(HANDLE handle = nullptr) noexcept : m_handle(handle) {}
    ~CHandle()
    {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const noexcept { return m_handle; }

private:
    HANDLE m_handle;
};
