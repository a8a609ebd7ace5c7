/*
 * Checks how the launcher finds the folder of its own path and builds a file path inside it, for
 * both Windows and POSIX path styles. LaunchFolderLength returns only a length, so each case cuts
 * its path to that many units and compares the cut with the expected folder. Drive roots and the
 * extended form's drive root keep their closing backslash, because without it "C:" would mean the
 * drive's current folder. A share root or an ordinary folder ends without one. MakePathInFolder
 * then adds exactly one separator between such a folder and a file name.
 */
#include "LaunchFolder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace
{

// One Windows path and the folder expected from it; name also becomes the test's parameter name,
// so it must be unique and hold only letters, digits and underscores.
struct FolderCase
{
    const char* name;
    std::wstring path;
    // Empty where the path has no folder part: the returned length is then 0.
    std::wstring expectedFolder;
};

// Shown in the test's listing in place of the case's bytes.
void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowsLaunchFolderTest : public testing::TestWithParam<FolderCase>
{
};

// Example: "C:\\Apps\\LauncherKestrel.exe" gives 7, and substr(0, 7) is "C:\\Apps";
// "C:\\LauncherKestrel.exe" gives 3, keeping "C:\\".
TEST_P(WindowsLaunchFolderTest, CutsTheFileNameButKeepsTheRoot)
{
    const FolderCase& c = GetParam();
    const std::size_t length = kestrel::LaunchFolderLength<kestrel::WindowsPathStyle>(c.path.c_str(), c.path.size());
    EXPECT_EQ(c.path.substr(0, length), c.expectedFolder);
}

INSTANTIATE_TEST_SUITE_P(
    ModulePaths, WindowsLaunchFolderTest,
    testing::Values(
        FolderCase{"Folder", L"C:\\Apps\\LauncherKestrel.exe", L"C:\\Apps"},
        FolderCase{"NestedFolderWithBlanks", L"C:\\Program Files\\Kestrel Scan\\LauncherKestrel.exe",
                   L"C:\\Program Files\\Kestrel Scan"},
        FolderCase{"DriveRoot", L"C:\\LauncherKestrel.exe", L"C:\\"},
        FolderCase{"UncShare", L"\\\\server\\share\\LauncherKestrel.exe", L"\\\\server\\share"},
        FolderCase{"UncFolder", L"\\\\server\\share\\apps\\LauncherKestrel.exe", L"\\\\server\\share\\apps"},
        FolderCase{"LongPathPrefix", L"\\\\?\\C:\\Apps\\LauncherKestrel.exe", L"\\\\?\\C:\\Apps"},
        FolderCase{"LongPathPrefixRoot", L"\\\\?\\C:\\LauncherKestrel.exe", L"\\\\?\\C:\\"},
        FolderCase{"LongPathUnc", L"\\\\?\\UNC\\server\\share\\LauncherKestrel.exe", L"\\\\?\\UNC\\server\\share"},
        FolderCase{"RootOfCurrentDrive", L"\\LauncherKestrel.exe", L"\\"},
        FolderCase{"BareFileName", L"LauncherKestrel.exe", L""},
        FolderCase{"Empty", L"", L""}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// The POSIX style treats '/' alone as the separator, so "/LauncherKestrel" keeps "/" (length 1)
// and a bare name keeps nothing.
TEST(PosixLaunchFolderTest, CutsTheFileNameButKeepsTheRoot)
{
    const struct
    {
        std::string path;
        std::string folder;
    } cases[] = {{"/opt/kestrel/LauncherKestrel", "/opt/kestrel"}, {"/LauncherKestrel", "/"}, {"LauncherKestrel", ""}};
    for (const auto& c : cases)
    {
        const std::size_t length = kestrel::LaunchFolderLength<kestrel::PosixPathStyle>(c.path.c_str(), c.path.size());
        // Streaming the path names the failing case, since this loop is not parameterised.
        EXPECT_EQ(c.path.substr(0, length), c.folder) << c.path;
    }
}

// A folder that already ends in a separator, a drive root or an extended drive root, gets none
// added; any other folder gets one.
TEST(LaunchFolderTest, CompanionPathJoinsFolderAndNameWithOneSeparator)
{
    const struct
    {
        std::wstring folder;
        std::wstring path;
    } cases[] = {{L"C:\\Apps", L"C:\\Apps\\Quillmere.exe"},
                 {L"C:\\", L"C:\\Quillmere.exe"},
                 {L"\\\\server\\share", L"\\\\server\\share\\Quillmere.exe"},
                 {L"\\\\?\\C:\\", L"\\\\?\\C:\\Quillmere.exe"}};
    for (const auto& c : cases)
    {
        kestrel::CPathBuffer<wchar_t> path;
        // The name's length, 13 units, is passed rather than measured; ASSERT stops before an
        // unfilled buffer is read.
        ASSERT_TRUE(kestrel::MakePathInFolder<kestrel::WindowsPathStyle>(c.folder.c_str(), c.folder.size(),
                                                                          L"Quillmere.exe", 13, path));
        EXPECT_EQ(std::wstring(path.c_str()), c.path);
    }
}

} // namespace
