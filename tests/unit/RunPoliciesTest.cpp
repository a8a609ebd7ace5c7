// Explorer's run policies as the launcher reads them before a start past the shell: by what each
// hive (the user's, the machine's) was read to say, and against the program wherever anything of
// them could not be read.

#include "RunPolicies.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{

using kestrel::RunPolicyEntry;
using kestrel::RunPolicyHive;

const RunPolicyEntry kOff{};
const RunPolicyEntry kOnListed{true, true, false};
const RunPolicyEntry kOnNotListed{true, false, false};
const RunPolicyEntry kOnMaybeListed{true, false, true};
// A list that names the program while the hive's own value leaves the policy off.
const RunPolicyEntry kOffListed{false, true, false};
const RunPolicyEntry kOffMaybeListed{false, false, true};
const RunPolicyHive kNothing{};
const RunPolicyHive kUnreadable{false, kOff, kOff};

RunPolicyHive Hive(const RunPolicyEntry& restrictRun, const RunPolicyEntry& disallowRun)
{
    return RunPolicyHive{true, restrictRun, disallowRun};
}

struct PolicyCase
{
    const char* name;
    RunPolicyHive user;
    RunPolicyHive machine;
    bool allowed;
};

void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunPoliciesTest : public testing::TestWithParam<PolicyCase>
{
};

TEST_P(RunPoliciesTest, AllowOnlyWhatBothHivesAllowWithCertainty)
{
    const PolicyCase& c = GetParam();
    const RunPolicyHive hives[] = {c.user, c.machine};
    EXPECT_EQ(kestrel::RunPoliciesAllow(hives), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Hives, RunPoliciesTest,
    testing::Values(PolicyCase{"NeitherHiveSetsAny", kNothing, kNothing, true},
                    PolicyCase{"ListsWithoutThePolicyInForce", Hive(kOffListed, kOffListed), kNothing, true},
                    // DisallowRun: the program must not be on the list.
                    PolicyCase{"DisallowRunNamesItInTheUsersHive", Hive(kOff, kOnListed), kNothing, false},
                    PolicyCase{"DisallowRunNamesItInTheMachinesHive", kNothing, Hive(kOff, kOnListed), false},
                    PolicyCase{"DisallowRunNamesOthers", Hive(kOff, kOnNotListed), kNothing, true},
                    PolicyCase{"DisallowRunListThatCannotBeRead", Hive(kOff, kOnMaybeListed), kNothing, false},
                    // Set in one hive, listed in the other: the shell may read either list.
                    PolicyCase{"DisallowRunSetByTheMachineListedByTheUser", Hive(kOff, kOffListed),
                               Hive(kOff, kOnNotListed), false},
                    PolicyCase{"DisallowRunSetByTheUserListUnreadableInTheMachinesHive", Hive(kOff, kOnNotListed),
                               Hive(kOff, kOffMaybeListed), false},
                    // RestrictRun: the program must be on the list of each hive that sets it.
                    PolicyCase{"RestrictRunNamesIt", Hive(kOnListed, kOff), kNothing, true},
                    PolicyCase{"RestrictRunNamesOthers", Hive(kOnNotListed, kOff), kNothing, false},
                    PolicyCase{"RestrictRunListThatCannotBeRead", Hive(kOnMaybeListed, kOff), kNothing, false},
                    PolicyCase{"RestrictRunOfTheMachineNamesOthers", Hive(kOnListed, kOff), Hive(kOnNotListed, kOff),
                               false},
                    PolicyCase{"RestrictRunOfBothNamesIt", Hive(kOnListed, kOff), Hive(kOnListed, kOff), true},
                    PolicyCase{"RestrictRunNamesItAndDisallowRunToo", Hive(kOnListed, kOnListed), kNothing, false},
                    // A hive whose policies cannot be read at all counts against the start.
                    PolicyCase{"UsersHiveUnreadable", kUnreadable, kNothing, false},
                    PolicyCase{"MachinesHiveUnreadable", kNothing, kUnreadable, false}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

} // namespace
