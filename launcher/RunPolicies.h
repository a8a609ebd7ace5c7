#pragma once
// Explorer's run policies, which the shell applies to every program it starts and a start of the
// program itself does not: RestrictRun (only the programs its list names run) and DisallowRun
// (none that its list names runs). Each is a value in the user's hive or the machine's, beside a
// list of program file names. The rule is the launcher's own, on what each hive was read to say.

namespace kestrel
{

// One policy as one hive sets it: in force (any value but a number 0, or one that cannot be read),
// and whether its list names the program, or may name it (an entry, or the list itself, that
// cannot be read).
struct RunPolicyEntry
{
    bool inForce = false;
    bool listed = false;
    bool maybeListed = false;
};

// Both policies of one hive (or one view of it, where the registry has two); `readable` false
// where the hive's policies could not be read at all.
struct RunPolicyHive
{
    bool readable = true;
    RunPolicyEntry restrictRun;
    RunPolicyEntry disallowRun;
};

// True where neither policy keeps the program from running, as far as the hives tell with
// certainty; anything that cannot be read counts against it. RestrictRun's list counts in each hive
// that sets it; DisallowRun's lists count from every hive wherever it is set, since the hive that
// sets it need not be the one that lists the program.
template <unsigned N>
bool RunPoliciesAllow(const RunPolicyHive (&hives)[N]) noexcept
{
    bool disallowInForce = false;
    bool disallowed = false;
    for (const RunPolicyHive& hive : hives)
    {
        if (!hive.readable || (hive.restrictRun.inForce && !hive.restrictRun.listed))
            return false;
        disallowInForce = disallowInForce || hive.disallowRun.inForce;
        disallowed = disallowed || hive.disallowRun.listed || hive.disallowRun.maybeListed;
    }
    return !(disallowInForce && disallowed);
}

} // namespace kestrel
