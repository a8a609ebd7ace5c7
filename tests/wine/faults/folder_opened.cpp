#include "FaultPlatform.h"

namespace
{
// A folder under the companion's name taken for a program: the shell opens it.
class CFolderOpened : public CShippedPlatform
{
    std::optional<platform::FileFacts> ReadFileFacts(const wchar_t* path) override
    {
        std::optional<platform::FileFacts> facts = CShippedPlatform::ReadFileFacts(path);
        if (facts)
            facts->isFolder = false;
        return facts;
    }
};
} // namespace

CShippedPlatform& ThisBuildsFault()
{
    static CFolderOpened fault;
    return fault;
}
