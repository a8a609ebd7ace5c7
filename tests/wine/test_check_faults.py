"""Every case of the check kit shown failing for the fault it looks for: the kit under 32-bit Wine
against test builds of the launcher with one fault each (tests/wine/fixtures/launcher_faults.cpp,
never the shipped file), each run with `--case` for a few cases. Each selection fails exactly the
cases its fault touches, each with the line the table gives, passes the others (at least one
case that the fault leaves alone, so that a build that fails everything is not mistaken for the
fault being seen) and "nothing left behind", which always runs, and the kit exits with 1. A build
without a fault (WITHOUT_A_FAULT) passes every case it runs, and the kit exits with 0.

The fault builds are unsigned, so the signature case is never selected. Environment as for
test_check.py, whose run and reading of the kit this reuses; the fault builds lie in
KESTREL_FIXTURES/faults. Exits with 77 (skipped) where this machine cannot run x86 programs.
"""

import contextlib
import re
import time
import unittest

import winerun
from test_check import (ALL_PASSED, CASES, CHECK, CLOSING_LINE, FIXTURES, SKIPPED_UNDER_WINE, SOME_FAILED,
                        WORK, CheckRun, prefix)

FAULT_BUILDS = FIXTURES / "faults"
LEFT_BEHIND = "nothing left behind"
PASSES = None
# A text as the kit shows it in a finding: in double quotes, a long one cut with its length after it.
SHOWN = r'"[^"]*"(?: \(\d+ characters\))?'
LAUNCHED = re.escape('"successful, returned a value greater than 32"')
RAN_INSIDE = "planted DLLs that ran inside the launcher: expected none, saw "


# The faults whose run has a stand-in for Windows XP's shell in place of Wine's (winerun.xp_shell).
UNDER_XP_SHELL = {"no_direct_start"}
# The builds that take another way of the launcher's own rather than a fault, which every case
# must pass. Without the DLL-search limit, the launcher loads the shell and the common controls as
# it does on Windows XP, Vista and an unpatched 7, which Wine never makes it do: the kit plants
# beside it what a debugged launch of that build loaded, and on those systems users run the kit too.
# A crowd of which the machine stopped some launchers before they ran is judged by the others.
WITHOUT_A_FAULT = {"without_search_limit", "crowd_partly_stopped"}


def described(expected):
    return rf"description sent to the debugger: expected {expected} once, saw {LAUNCHED}"


# The fault (its build: kestrel_fault_<fault>.exe), the kit's options besides the cases, then each
# case the kit is to run against it: PASSES, or the pattern that the whole of the case's failure line
# after "failed: <case>: " must match.
FAULTS = [
    ("companion_hidden", (), {
        "typical run from a shortcut": r'companion\'s show state \(STARTUPINFO\): expected "5", saw "0"',
        "companion missing": PASSES,
    }),
    ("arguments_cut", (), {
        "typical run from a shortcut": PASSES,
        "command line: unquoted full path": r'companion\'s arguments: expected "/a b", saw " b"',
        "command line: relative path": r'companion\'s arguments: expected "/a b", saw ""',
        "command line: bare name from its folder": r'companion\'s arguments: expected "/a b", saw ""',
    }),
    ("arguments_in_a_path_buffer", (), {
        "command line: several thousand characters":
            r'companion\'s arguments: expected "[^"]*" \(\d+ characters\), saw "[^"]*" \(259 characters\)',
        "command line: arguments": PASSES,
    }),
    ("working_directory_inherited", (), {
        "typical run from a shortcut": rf"companion's working directory: expected {SHOWN}, saw {SHOWN}",
        # Started from its own folder, the one working directory that is also the right one.
        "command line: bare name from its folder": PASSES,
    }),
    ("mutex_not_looked_at", (), {
        "second launcher while the instance mutex is held":
            r"while held: processes: expected 1 \(the launcher alone\), saw 2; companion starts: expected 0, saw 1",
        "typical run from a shortcut": PASSES,
    }),
    ("companion_looked_for_elsewhere", (), {
        "companion missing": r"processes: expected 1 \(the launcher alone\), saw 2; companion starts: expected 0, saw 1; "
                             + described(re.escape('"The specified file was not found."')),
        "typical run from a shortcut": PASSES,
    }),
    # Wine 8's shell starts a file browser, still open when the launch is over; the kit ends it at its
    # deadline, here a short one (a launch under Wine takes well under a second). A shell that hands
    # the folder to a browser already running starts nothing in the job: the description still tells.
    ("folder_opened", ("--deadline", "10"), {
        "a folder named Quillmere.exe":
            r"(?:processes still running when the launch was over: expected none, saw \d+ at the deadline "
            r"\(ended by the check\); )?"
            r"(?:processes: expected 1 \(the launcher alone\), saw \d+; )?" + described(SHOWN),
        "companion missing": PASSES,
    }),
    ("starts_itself", (), {
        "launcher renamed to Quillmere.exe, started as QUILLMERE.EXE":
            r"processes: expected 1 \(launchers, each started once\), saw 2, 0 still running; "
            + described(re.escape('"The companion is the launcher itself; it was not started."')),
        # Started by the same spelling that the launcher gives the companion, it still knows itself.
        "launcher renamed to Quillmere.exe": PASSES,
    }),
    # The kit ends a chain of starts once it has run more processes than a launch makes.
    ("starts_itself_without_end", (), {
        "launcher renamed to Quillmere.exe":
            r"processes: expected 1 \(launchers, each started once\), saw \d+, \d+ still running; "
            + described(re.escape('"The companion is the launcher itself; it was not started."')),
        "launcher renamed to Kestrel Scan.exe": PASSES,
    }),
    ("dll_by_bare_name", (), {
        # Wine 8 loads its own code for the shell and the common controls whatever lies beside the
        # launcher, but its shell then loads shcore from the launcher's folder.
        "planted DLLs beside the launcher": RAN_INSIDE + r"[\w.-]+(?:, [\w.-]+)*",
        "typical run from a shortcut": PASSES,
    }),
    # Wine's shell loads no DLL by name that Wine lacks; the build loads one in its place (linkinfo,
    # which the kit plants), so that the working directory's place in the search shows.
    ("working_directory_in_dll_search", (), {
        "planted DLLs in its working directory": RAN_INSIDE + r"linkinfo\.dll",
        "typical run from a shortcut": PASSES,
    }),
    ("without_search_limit", (), {
        "typical run from a shortcut": PASSES,
        "launch under a debugger": PASSES,
        "planted DLLs beside the launcher": PASSES,
        "planted DLLs in its working directory": PASSES,
    }),
    ("wrong_description", (), {
        "companion missing": described(re.escape('"The specified file was not found."')),
        "a folder named Quillmere.exe": described(SHOWN),
        "typical run from a shortcut": PASSES,
    }),
    ("description_twice", (), {
        "typical run from a shortcut":
            rf"description sent to the debugger: expected {LAUNCHED} once, saw {LAUNCHED} \| {LAUNCHED}",
        "launch under a debugger": rf"what reached the debugger: expected {LAUNCHED} once, saw {LAUNCHED} \| {LAUNCHED}",
        "command line: arguments": PASSES,
    }),
    ("failure_in_exit_code", (), {
        "companion missing": r"launcher's exit code: expected 0, saw 2",
        "typical run from a shortcut": PASSES,
    }),
    ("process_left_running", (), {
        "typical run from a shortcut": r"processes: expected 2 \(the launcher and the companion\), saw 3",
        "50 launchers started together":
            r"processes: expected 50 launchers and \d+ companions, nothing else, saw \d+; "
            r"the next launcher: processes: expected 2 \(the launcher and the companion\), saw 3",
        "version strings": PASSES,
    }),
    # Run where the shell refuses command lines past 2,048 characters, as Windows XP's did (UNDER_XP_SHELL).
    ("no_direct_start", (), {
        "command line: a tail of 2,100 characters":
            r"processes: expected 2 \(the launcher and the companion\), saw 1; companion starts: expected 1, saw 0",
        "command line: a tail of 1,950 characters": PASSES,
    }),
    # Wine starts no program from a path of 260 characters or more; 259 is the longest it shows.
    ("own_path_one_short", (), {
        "install path of 259 characters":
            r"processes: expected 2 \(the launcher and the companion\), saw 1; companion starts: expected 1, saw 0",
        "typical run from a shortcut": PASSES,
    }),
    # Wine 8 starts no program from a path of 260 characters or more: there the long rows are
    # skipped with Wine's reason, and the fault shows only where a system starts the launcher.
    ("own_path_in_a_path_buffer", (), {
        **{f"install path of {length} characters":
           r"expected a launch as from a short path or a refusal of a path too long; as a launch: .+; as a refusal: "
           r"description sent to the debugger: expected one that says the path is too long, saw "
           + re.escape('"The specified file was not found."') for length in (260, 400)},
        "install path of 259 characters": PASSES,
    }),
    # Any crash of the launcher is its own, never the machine's: only the machine's table reads so.
    ("crashes_in_the_launch", (), {
        "typical run from a shortcut": r"launcher's exit code: expected 0, saw 3221225477; .+",
        "companion missing": r"launcher's exit code: expected 0, saw 3221225477; .+",
        "version strings": PASSES,
    }),
    # Every fifth launcher of the crowd ended by the machine (STATUS_DLL_INIT_FAILED): left out, the
    # others launched as they must.
    ("crowd_partly_stopped", (), {
        "50 launchers started together": PASSES,
        "typical run from a shortcut": PASSES,
    }),
    # The same, with a copy of the launcher left running: a finding about the others stays a failure.
    ("left_running_in_a_partly_stopped_crowd", (), {
        "50 launchers started together":
            r"processes: expected 50 launchers and \d+ companions, nothing else, saw \d+; "
            r"the next launcher: processes: expected 2 \(the launcher and the companion\), saw 3 "
            r"\(10 left out, stopped by this machine before they ran \(the first, launcher \d+ of the crowd: .+: ended with "
            r"0xC0000142, STATUS_DLL_INIT_FAILED: .+\)\)",
        "version strings": PASSES,
    }),
    # Built without the file's resources.
    ("no_version_block", (), {
        "version strings": r"the system reads no version block from the file \(error \d+\)",
        "typical run from a shortcut": PASSES,
    }),
]


class FaultTableTest(unittest.TestCase):
    """The table itself: a misspelt case would be refused by the kit, and a row of a fault without a
    case that passes, or without one that fails, would show nothing of its fault."""

    def test_each_row_names_known_cases_one_that_fails_and_one_that_passes(self):
        self.assertEqual(WITHOUT_A_FAULT - {fault for fault, _, _ in FAULTS}, set(), "builds without a fault that no row runs")
        for fault, _, cases in FAULTS:
            with self.subTest(fault):
                self.assertEqual([name for name in cases if name not in CASES], [], "cases the kit does not have")
                self.assertNotIn(LEFT_BEHIND, cases, "it always runs")
                self.assertIn(PASSES, cases.values(), "no case that must pass")
                failing = [name for name, pattern in cases.items() if pattern is not PASSES]
                if fault in WITHOUT_A_FAULT:
                    self.assertEqual(failing, [], "cases that must fail, against a build without a fault")
                else:
                    self.assertNotEqual(failing, [], "no case that must fail")


class FaultsTest(unittest.TestCase):
    def test_each_fault_fails_exactly_its_cases(self):
        for fault, options, cases in FAULTS:
            with self.subTest(fault):
                build = FAULT_BUILDS / f"kestrel_fault_{fault}.exe"
                self.assertTrue(build.exists(), f"{build} is not built (make builds it)")
                arguments = [*options, *(argument for name in cases for argument in ("--case", name))]
                started = time.monotonic()
                with (winerun.xp_shell(prefix, "x86", FIXTURES, "LauncherKestrel.exe") if fault in UNDER_XP_SHELL
                      else contextlib.nullcontext()):
                    run = CheckRun(build, *arguments, name=f"fault-{fault}")
                print(f"\n{fault} ({time.monotonic() - started:.1f} s):\n" + "\n".join(run.lines))
                self.assertRunFailsExactly(fault, run, cases)

    def assertRunFailsExactly(self, fault, run, cases):
        output = "\n".join(run.lines) or run.errors
        found, order = run.cases()
        expected_order = [name for name in CASES if name in cases or name == LEFT_BEHIND]
        self.assertEqual(order, expected_order, f"{fault}: the cases the kit ran\n{output}")
        for name, pattern in cases.items():
            verdict, detail = found[name]
            if verdict == "skipped" and name in SKIPPED_UNDER_WINE:
                # What this Wine cannot do, for the reason it gives: said, never passed over in silence.
                self.assertRegex(detail, SKIPPED_UNDER_WINE[name])
                if pattern is not PASSES:
                    print(f"{fault}: {name!r} not reached under this Wine: {detail}")
            elif pattern is PASSES:
                self.assertEqual(verdict, "passed", f"{fault}: {name!r} must pass, the fault leaves it alone: {detail}")
            else:
                self.assertEqual(verdict, "failed",
                                 f"{fault}: {name!r} must fail for this fault, but {verdict}: the kit did not see it")
                self.assertRegex(detail, f"^(?:{pattern})$", f"{fault}: {name!r} failed otherwise than for this fault")
        self.assertEqual(found[LEFT_BEHIND][0], "passed", f"{fault}: {found[LEFT_BEHIND][1]}")
        verdicts = [verdict for verdict, _ in found.values()]
        closing = CLOSING_LINE.fullmatch(run.lines[-1]) if run.lines else None
        self.assertIsNotNone(closing, f"{fault}: no closing count\n{output}")
        self.assertEqual(tuple(int(count or 0) for count in closing.groups()),
                         (verdicts.count("passed"), verdicts.count("failed"), verdicts.count("skipped"),
                          verdicts.count("could not run here")),
                         f"{fault}: the closing count, of the cases run alone")
        self.assertEqual(run.code, SOME_FAILED if "failed" in verdicts else ALL_PASSED, f"{fault}: the kit's exit code\n{output}")
        if fault not in WITHOUT_A_FAULT and "failed" not in verdicts:
            print(f"{fault}: no case of its fault reached under this Wine; only a system that runs them shows it")


if __name__ == "__main__":
    winerun.run_suite(prefix, WORK, "x86", CHECK, "the check kit against the fault builds")
