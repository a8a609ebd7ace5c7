#include "FaultPlatform.h"

namespace
{
// The launcher's own path read into a buffer of MAX_PATH characters: from a longer path it is cut,
// and the launcher says the companion "was not found" although it lies beside it.
class COwnPathInAPathBuffer : public CShippedPlatform
{
    bool ReadExecutablePath(kestrel::CPathBuffer<wchar_t>& path) override
    {
        wchar_t buffer[MAX_PATH] = {};
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
        return length != 0 && length < MAX_PATH && path.Assign(buffer, length);
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static COwnPathInAPathBuffer fault;
    return fault;
}
