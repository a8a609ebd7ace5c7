/*
 * Builds a platform that keeps the shipped bar, except a MarkOfTheWeb bar whose Zone.Identifier
 * stream GetFileAttributesW cannot see: that one becomes None.
 */
#include "FaultPlatform.h"

#include "ExtendedLengthPath.h"
#include "PathBuffer.h"

namespace
{
// Any failure to read the Zone.Identifier stream taken for its absence: the check fails open.
class CUnreadableMarkAsNone : public CShippedPlatform
{
    platform::DirectStartBar ReadDirectStartBar(const wchar_t* companionPath) override
    {
        const platform::DirectStartBar bar = CShippedPlatform::ReadDirectStartBar(companionPath);
        kestrel::CPathBuffer<wchar_t> stream;
        // 16 is the length of ":Zone.Identifier". If making the extended-length path or appending
        // fails, the shipped bar stands.
        if (bar == platform::DirectStartBar::MarkOfTheWeb &&
            kestrel::MakeExtendedLengthPath(companionPath, ::lstrlenW(companionPath), stream) &&
            stream.Append(L":Zone.Identifier", 16) && ::GetFileAttributesW(stream.c_str()) == INVALID_FILE_ATTRIBUTES)
            return platform::DirectStartBar::None;
        return bar;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CUnreadableMarkAsNone fault;
    return fault;
}
