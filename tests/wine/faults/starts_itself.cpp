#include "FaultPlatform.h"

#include <cstdint>

namespace
{
// A file told by the spelling of its path rather than by the file itself: the launcher under the
// companion's name, started by another spelling of that name, opens itself.
class CStartsItself : public CShippedPlatform
{
    std::optional<platform::FileFacts> ReadFileFacts(const wchar_t* path) override
    {
        std::optional<platform::FileFacts> facts = CShippedPlatform::ReadFileFacts(path);
        if (facts)
        {
            std::uint64_t spelling = 14695981039346656037ull;
            for (const wchar_t* c = path; *c != L'\0'; ++c)
                spelling = (spelling ^ static_cast<std::uint64_t>(*c)) * 1099511628211ull;
            facts->identity = platform::FileIdentity{0, spelling};
        }
        return facts;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CStartsItself fault;
    return fault;
}
