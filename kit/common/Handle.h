// The one owner of what the kit opens and must close: a handle, a registry key, a certificate, a
// mapped view. As WIL's unique_any: one class template, whose parameters are the function that
// closes the kind and the kind's invalid value (0, or -1 for INVALID_HANDLE_VALUE), and an alias
// for each kind the kit closes. What it holds is closed when the owner goes, on every way out of
// a function; closing a job ends whatever still runs in it.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>

template <class T, auto Close, std::intptr_t InvalidValue = 0>
class CUniqueAny
{
public:
    // The value that holds nothing, which is never closed.
    static T Invalid() noexcept { return reinterpret_cast<T>(InvalidValue); }

    CUniqueAny() noexcept = default;
    explicit CUniqueAny(T value) noexcept : m_value(value) {}
    ~CUniqueAny() { Reset(); }
    CUniqueAny(CUniqueAny&& other) noexcept : m_value(other.Release()) {}
    CUniqueAny& operator=(CUniqueAny&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    CUniqueAny(const CUniqueAny&) = delete;
    CUniqueAny& operator=(const CUniqueAny&) = delete;

    explicit operator bool() const noexcept { return m_value != Invalid(); }
    T Get() const noexcept { return m_value; }
    // Hands what it holds to the caller, who closes it from now on.
    T Release() noexcept
    {
        const T value = m_value;
        m_value = Invalid();
        return value;
    }
    // Closes what it holds, and holds `value` from now on.
    void Reset(T value = Invalid()) noexcept
    {
        const T closed = m_value;
        m_value = value;
        if (closed != Invalid())
            Close(closed);
    }
    // Where a function that hands back a new one through an out parameter stores it, as WIL's
    // put(). What was held is closed first: overwritten, it would never be. (WIL's addressof(),
    // which closes nothing, the kit has no use for.)
    T* Put() noexcept
    {
        Reset();
        return &m_value;
    }

private:
    T m_value = Invalid();
};

// A kernel object's handle (process, thread, job, mutex, event, file mapping, token, object
// directory): null where the call that makes it failed.
using CHandle = CUniqueAny<HANDLE, CloseHandle>;
// CreateFileW's handle: INVALID_HANDLE_VALUE where it failed.
using CFileHandle = CUniqueAny<HANDLE, CloseHandle, -1>;
// FindFirstFileW's search: INVALID_HANDLE_VALUE where it found nothing.
using CFindHandle = CUniqueAny<HANDLE, FindClose, -1>;
using CRegistryKey = CUniqueAny<HKEY, RegCloseKey>;
using CCertificateContext = CUniqueAny<PCCERT_CONTEXT, CertFreeCertificateContext>;
using CMappedView = CUniqueAny<const void*, UnmapViewOfFile>;
