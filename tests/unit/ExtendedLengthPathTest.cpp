#include "ExtendedLengthPath.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <ostream>
#include <string>

namespace
{

struct ExtendedCase
{
    const wchar_t* path;
    const wchar_t* extended;
};

// Shown in the test's listing in place of the case's bytes.
void PrintTo(const ExtendedCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::wstring(c.path));
}

class ExtendedLengthPathTest : public testing::TestWithParam<ExtendedCase>
{
};

TEST_P(ExtendedLengthPathTest, GivesThePathsExtendedForm)
{
    kestrel::CPathBuffer<wchar_t> extended;
    ASSERT_TRUE(kestrel::MakeExtendedLengthPath(GetParam().path, std::wcslen(GetParam().path), extended));
    EXPECT_STREQ(extended.c_str(), GetParam().extended);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ExtendedLengthPathTest,
    testing::Values(ExtendedCase{LR"(C:\Apps\Quillmere.exe)", LR"(\\?\C:\Apps\Quillmere.exe)"},
                    ExtendedCase{LR"(C:\)", LR"(\\?\C:\)"},
                    // A share's path: the \\ of the server becomes \\?\UNC\, not \\?\\\.
                    ExtendedCase{LR"(\\server\share\Apps\Quillmere.exe)", LR"(\\?\UNC\server\share\Apps\Quillmere.exe)"},
                    // Already extended: kept as it stands.
                    ExtendedCase{LR"(\\?\C:\Apps\Quillmere.exe)", LR"(\\?\C:\Apps\Quillmere.exe)"},
                    ExtendedCase{LR"(\\?\UNC\server\share\a)", LR"(\\?\UNC\server\share\a)"},
                    ExtendedCase{LR"(\\server)", LR"(\\?\UNC\server)"}));

TEST(ExtendedLengthPathLimitTest, RefusesWhatExceedsTheLongestPath)
{
    // The prefix makes a path that filled the longest path four characters too long.
    const std::wstring longest = L"C:\\" + std::wstring(kestrel::kLongestPath - 3, L'n');
    kestrel::CPathBuffer<wchar_t> extended;
    EXPECT_FALSE(kestrel::MakeExtendedLengthPath(longest.c_str(), longest.size(), extended));
    const std::wstring fits = L"C:\\" + std::wstring(kestrel::kLongestPath - 7, L'n');
    ASSERT_TRUE(kestrel::MakeExtendedLengthPath(fits.c_str(), fits.size(), extended));
    EXPECT_EQ(extended.length(), kestrel::kLongestPath);
}

} // namespace
