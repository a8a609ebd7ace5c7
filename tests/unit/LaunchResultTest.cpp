/*
 * Checks the text DescribeLaunchResult gives for each shell launch result, and the count
 * placeholders of CLaunchDescription::Format. A result of 32 or less is a failure: the values the
 * table names get a fixed sentence, and any other gets a generic sentence that carries its number.
 * A result above 32 is a success. The last test fills a description past its capacity and expects
 * the text to be cut and still terminated.
 */
#include "LaunchResult.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstddef>
#include <string>

namespace
{

// The one text shared by every result above 32, whatever its value.
constexpr const char* kSuccess = "successful, returned a value greater than 32";

struct DescriptionCase
{
    kestrel::LaunchResult result;
    const char* description;
};

// Shown in the test's listing in place of the case's bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os)
{
    *os << c.result;
}

class LaunchResultTest : public testing::TestWithParam<DescriptionCase>
{
};

TEST_P(LaunchResultTest, DescribesTheResult)
{
    // A fresh description for each case: Format appends to what a description already holds, as
    // the truncation test below relies on.
    kestrel::CLaunchDescription description;
    EXPECT_STREQ(kestrel::DescribeLaunchResult(GetParam().result, description).c_str(), GetParam().description)
        << GetParam().result;
}

// Covers 0 and every named value from 2 to 32, some unnamed failures in between, and successes
// from 33 up to the largest positive value.
INSTANTIATE_TEST_SUITE_P(
    ShellResults, LaunchResultTest,
    testing::Values(
        DescriptionCase{0, "The operating system is out of memory or resources."},
        DescriptionCase{2, "The specified file was not found."},
        DescriptionCase{3, "The specified path was not found. "},
        DescriptionCase{5, "The operating system denied access to the specified file."},
        DescriptionCase{8, "There was not enough memory to complete the operation."},
        DescriptionCase{11, "The .exe file is invalid (non-Microsoft Win32 .exe or error in .exe image)."},
        DescriptionCase{26, "A sharing violation occurred."},
        DescriptionCase{27, "The file name association is incomplete or invalid."},
        DescriptionCase{28, "The DDE transaction could not be completed because the request timed out."},
        DescriptionCase{29, "The DDE transaction failed."},
        DescriptionCase{30, "The Dynamic Data Exchange (DDE) transaction could not be completed because other "
                            "DDE transactions were being processed."},
        DescriptionCase{31, "There is no application associated with the given file name extension. This error "
                            "will also be returned if you attempt to print a file that is not printable."},
        DescriptionCase{32, "The specified dynamic-link library (DLL) was not found."},
        // Failures the table does not name are failures still, told by their number.
        DescriptionCase{1, "The shell could not open the companion (result 1)."},
        DescriptionCase{4, "The shell could not open the companion (result 4)."},
        DescriptionCase{6, "The shell could not open the companion (result 6)."},
        DescriptionCase{7, "The shell could not open the companion (result 7)."},
        DescriptionCase{9, "The shell could not open the companion (result 9)."},
        DescriptionCase{10, "The shell could not open the companion (result 10)."},
        DescriptionCase{12, "The shell could not open the companion (result 12)."},
        DescriptionCase{25, "The shell could not open the companion (result 25)."},
        // Success.
        DescriptionCase{33, kSuccess},
        DescriptionCase{42, kSuccess}, DescriptionCase{0x7FFFFFFF, kSuccess},
        // Compared as unsigned: a "negative" handle value is far above 32.
        DescriptionCase{static_cast<kestrel::LaunchResult>(-2), kSuccess}));

// One count with its expected text under the grouping placeholder '#' and under the plain
// placeholder '%'.
struct CountCase
{
    std::size_t count;
    const char* grouped;
    const char* plain;
};

class LaunchDescriptionCountTest : public testing::TestWithParam<CountCase>
{
};

// The count is passed by address; with '#' it is grouped in thousands with commas, while '%'
// writes plain decimal, e.g. 6041 gives "n 6,041" and "n 6041".
TEST_P(LaunchDescriptionCountTest, GroupsThousandsOfCountsOnly)
{
    kestrel::CLaunchDescription grouped;
    EXPECT_STREQ(grouped.Format("n #", &GetParam().count).c_str(), GetParam().grouped);
    kestrel::CLaunchDescription plain;
    EXPECT_STREQ(plain.Format("n %", &GetParam().count).c_str(), GetParam().plain);
}

// 999 is the last count without a comma and 1000 the first with one; the last case is the largest
// unsigned 64-bit value, grouped in full.
INSTANTIATE_TEST_SUITE_P(Counts, LaunchDescriptionCountTest,
                         testing::Values(CountCase{0, "n 0", "n 0"}, CountCase{999, "n 999", "n 999"},
                                         CountCase{1000, "n 1,000", "n 1000"}, CountCase{6041, "n 6,041", "n 6041"},
                                         CountCase{32767, "n 32,767", "n 32767"},
                                         CountCase{1234567, "n 1,234,567", "n 1234567"},
                                         CountCase{18446744073709551615ull, "n 18,446,744,073,709,551,615",
                                                   "n 18446744073709551615"}));

// Each Format appends 15 characters, "0123456789" and "1,000", so 100 calls ask for 1500, more
// than the buffer takes.
TEST(LaunchDescriptionTest, CutsAtTheLinesEndAndStaysTerminated)
{
    kestrel::CLaunchDescription description;
    const std::size_t thousand = 1000;
    for (int i = 0; i < 100; ++i)
        description.Format("0123456789#", &thousand);
    const std::string text = description.c_str();
    // The text stops one short of the capacity, which leaves room for the terminator.
    EXPECT_EQ(text.size(), kestrel::CLaunchDescription::kCapacity - 1);
    // The first append survives intact, so the cut falls only on the later ones.
    EXPECT_EQ(text.substr(0, 15), "01234567891,000");
}

} // namespace
