#include "FaultPlatform.h"

namespace
{
// The guard never asks whether another launcher is at work, nor looks at what the creation says of
// a mutex that was there before.
class CMutexNotLookedAt : public CShippedPlatform
{
    bool InstanceMutexExists(const wchar_t*) override { return false; }

    platform::MutexCreation CreateInstanceMutex(const wchar_t* name) override
    {
        platform::MutexCreation created = CShippedPlatform::CreateInstanceMutex(name);
        created.alreadyExisted = false;
        return created;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CMutexNotLookedAt fault;
    return fault;
}
