#include "FaultPlatform.h"

namespace
{
// The launcher's own path read into a buffer of MAX_PATH characters, and one that fills it but for
// its zero taken as cut off: a launcher 259 characters deep finds no folder of its own.
class COwnPathOneShort : public CShippedPlatform
{
    bool ReadExecutablePath(kestrel::CPathBuffer<wchar_t>& path) override
    {
        wchar_t buffer[MAX_PATH] = {};
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
        return length != 0 && length < MAX_PATH - 1 && path.Assign(buffer, length);
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static COwnPathOneShort fault;
    return fault;
}
