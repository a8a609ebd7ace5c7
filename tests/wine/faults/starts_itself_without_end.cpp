#include "FaultPlatform.h"

namespace
{
// No file told by its identity at all (neither the 64-bit one nor the 128-bit one), as on a volume
// that numbers no files, nor by its name: the
// launcher under the companion's name opens itself, and each copy the next, without end.
class CStartsItselfWithoutEnd : public CShippedPlatform
{
    std::optional<platform::FileFacts> ReadFileFacts(const wchar_t* path) override
    {
        std::optional<platform::FileFacts> facts = CShippedPlatform::ReadFileFacts(path);
        if (facts)
            facts->identity = std::nullopt;
        return facts;
    }

    std::optional<platform::LongFileIdentity> ReadLongFileIdentity(const wchar_t*) override { return std::nullopt; }

    bool NamesSameFileInFolder(const wchar_t*, const wchar_t*) override { return false; }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CStartsItselfWithoutEnd fault;
    return fault;
}
