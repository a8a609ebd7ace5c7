"""The test builds of the launcher with one fault each, declared once. Each row is a fault: its
name, what its build changes (as the table in docs/windows-check.md says it), and the cases that
the check kit runs against it, with the line each must fail with or PASSES. Its code is
`<name>.cpp` beside this file (see FaultPlatform.h); the build makes `kestrel_fault_<name>.exe` of
every row (CMakeLists.txt, through `fault_builds.py --cmake`), and tests/wine/test_check_faults.py runs
the kit against each.

To add a fault: write `<name>.cpp` here, add its row below, and its row to the docs' table.
"""

import re
import sys
from typing import NamedTuple

PASSES = None
# A text as the kit shows it in a finding: in double quotes, a long one cut with its length after it.
SHOWN = r'"[^"]*"(?: \(\d+ characters\))?'
LAUNCHED = re.escape('"successful, returned a value greater than 32"')
RAN_INSIDE = "planted DLLs that ran inside the launcher: expected none, saw "


def described(expected):
    return rf"description sent to the debugger: expected {expected} once, saw {LAUNCHED}"


class Fault(NamedTuple):
    name: str
    # What the build changes, word for word as the docs' table gives it.
    build: str
    # Each case the kit is to run against the build: PASSES, or the pattern that the whole of the
    # case's failure line after "failed: <case>: " must match.
    cases: dict
    # The kit's options besides the cases.
    options: tuple = ()
    # False for a build that takes another way of the launcher's own rather than a fault, which every
    # case must pass.
    has_a_fault: bool = True
    # Run with a stand-in for Windows XP's shell in place of Wine's (winerun.xp_shell).
    under_xp_shell: bool = False
    # False for a build without the file's manifest, version block and icon.
    resources: bool = True
    # The Windows trees that build it: the kit runs against the x86 files alone under Wine, and the
    # planting and calls suites run some builds in the x64 tree too.
    trees: tuple = ("x86",)
    # Where no case of the kit can see the fault (it lies in why a machine's shell refused), the
    # Wine suite that shows it instead, as its file under tests/wine; its cases are then none.
    judged_by: str = None


FAULTS = [
    Fault("companion_hidden", "`SW_HIDE` for the companion", {
        "typical run from a shortcut": r'companion\'s show state \(STARTUPINFO\): expected "5", saw "0"',
        "companion missing": PASSES,
    }),
    Fault("arguments_cut", "the tail taken at the module path's length + 3, as if the path were always quoted", {
        "typical run from a shortcut": PASSES,
        "command line: unquoted full path": r'companion\'s arguments: expected "/a b", saw " b"',
        "command line: relative path": r'companion\'s arguments: expected "/a b", saw ""',
        "command line: bare name from its folder": r'companion\'s arguments: expected "/a b", saw ""',
    }),
    Fault("arguments_in_a_path_buffer", "the tail copied into a buffer of `MAX_PATH` characters", {
        "command line: several thousand characters":
            r'companion\'s arguments: expected "[^"]*" \(\d+ characters\), saw "[^"]*" \(259 characters\)',
        "command line: arguments": PASSES,
    }),
    Fault("working_directory_inherited", "no working directory handed to the shell", {
        "typical run from a shortcut": rf"companion's working directory: expected {SHOWN}, saw {SHOWN}",
        # Started from its own folder, the one working directory that is also the right one.
        "command line: bare name from its folder": PASSES,
    }),
    Fault("mutex_not_looked_at", "neither `OpenMutexW`'s answer nor `ERROR_ALREADY_EXISTS` looked at", {
        "second launcher while the instance mutex is held":
            r"while held: processes: expected 1 \(the launcher alone\), saw 2; companion starts: expected 0, saw 1",
        "typical run from a shortcut": PASSES,
    }),
    Fault("companion_looked_for_elsewhere", "the companion named by its bare name", {
        "companion missing": r"processes: expected 1 \(the launcher alone\), saw 2; companion starts: expected 0, saw 1; "
                             + described(re.escape('"The specified file was not found."')),
        "typical run from a shortcut": PASSES,
    }),
    # Wine 8's shell starts a file browser, still open when the launch is over; the kit ends it at its
    # deadline, here a short one (a launch under Wine takes well under a second). A shell that hands
    # the folder to a browser already running starts nothing in the job: the description still tells.
    Fault("folder_opened", "a folder taken for a program", {
        "a folder named Quillmere.exe":
            r"(?:processes still running when the launch was over: expected none, saw \d+ at the deadline "
            r"\(ended by the check\); )?"
            r"(?:processes: expected 1 \(the launcher alone\), saw \d+; )?" + described(SHOWN),
        "companion missing": PASSES,
    }, options=("--deadline", "10")),
    Fault("starts_itself", "a file told by the spelling of its path", {
        "launcher renamed to Quillmere.exe, started as QUILLMERE.EXE":
            r"processes: expected 1 \(launchers, each started once\), saw 2, 0 still running; "
            + described(re.escape('"The companion is the launcher itself; it was not started."')),
        # Started by the same spelling that the launcher gives the companion, it still knows itself.
        "launcher renamed to Quillmere.exe": PASSES,
    }),
    # The kit ends a chain of starts once it has run more processes than a launch makes.
    Fault("starts_itself_without_end", "no file told by its identity", {
        "launcher renamed to Quillmere.exe":
            r"processes: expected 1 \(launchers, each started once\), saw \d+, \d+ still running; "
            + described(re.escape('"The companion is the launcher itself; it was not started."')),
        "launcher renamed to Kestrel Scan.exe": PASSES,
    }),
    Fault("dll_by_bare_name",
          "no DLL-search limit; the shell and the common controls by `LoadLibraryW` and their bare names", {
              # Wine 8 loads its own code for the shell and the common controls whatever lies beside the
              # launcher, but its shell then loads shcore from the launcher's folder.
              "planted DLLs beside the launcher": RAN_INSIDE + r"[\w.-]+(?:, [\w.-]+)*",
              "typical run from a shortcut": PASSES,
          }),
    # Wine's shell loads no DLL by name that Wine lacks; the build loads one in its place (linkinfo,
    # which the kit plants), so that the working directory's place in the search shows.
    Fault("working_directory_in_dll_search",
          "no DLL-search limit, the working directory left in the search, and linkinfo.dll loaded by name in the "
          "place of what the Windows shell loads by name (Wine's shell loads no DLL that Wine lacks)", {
              "planted DLLs in its working directory": RAN_INSIDE + r"linkinfo\.dll",
              "typical run from a shortcut": PASSES,
          }),
    # Without the DLL-search limit, the launcher loads the shell and the common controls as it does on
    # Windows XP, Vista and an unpatched 7, which Wine never makes it do: the kit plants beside it what
    # a debugged launch of that build loaded, and on those systems users run the kit too.
    Fault("without_search_limit",
          "no fault: the lookup of `SetDefaultDllDirectories` finds nothing, as on Windows XP, Vista and an "
          "unpatched 7, so the shell and the common controls are loaded the way for those systems", {
              "typical run from a shortcut": PASSES,
              "launch under a debugger": PASSES,
              "planted DLLs beside the launcher": PASSES,
              "planted DLLs in its working directory": PASSES,
          }, has_a_fault=False, trees=("x86", "x64")),
    Fault("wrong_description", "every launch described as a success", {
        "companion missing": described(re.escape('"The specified file was not found."')),
        "a folder named Quillmere.exe": described(SHOWN),
        "typical run from a shortcut": PASSES,
    }),
    Fault("description_twice", "the description sent twice", {
        "typical run from a shortcut":
            rf"description sent to the debugger: expected {LAUNCHED} once, saw {LAUNCHED} \| {LAUNCHED}",
        "launch under a debugger": rf"what reached the debugger: expected {LAUNCHED} once, saw {LAUNCHED} \| {LAUNCHED}",
        "command line: arguments": PASSES,
    }),
    Fault("failure_in_exit_code", "a failed or refused launch ends the process with its result", {
        "companion missing": r"launcher's exit code: expected 0, saw 2",
        "typical run from a shortcut": PASSES,
    }),
    Fault("process_left_running", "a copy of itself left running two seconds past its end", {
        "typical run from a shortcut": r"processes: expected 2 \(the launcher and the companion\), saw 3",
        "50 launchers started together":
            r"processes: expected 50 launchers and \d+ companions, nothing else, saw \d+; "
            r"the next launcher: processes: expected 2 \(the launcher and the companion\), saw 3",
        "version strings": PASSES,
    }),
    Fault("no_direct_start",
          "the shell taken to carry a command line of any length: nothing starts the companion where it refuses a "
          "long one. Run with a stand-in for Windows XP's shell, which refuses command lines past 2,048 characters "
          "with result 5 and, as XP's did, `ERROR_ACCESS_DENIED` as its last error (`tests/wine/fixtures/xp_shell.c`)", {
              "command line: a tail of 2,100 characters":
                  r"processes: expected 2 \(the launcher and the companion\), saw 1; companion starts: expected 1, saw 0",
              "command line: a tail of 1,950 characters": PASSES,
          }, under_xp_shell=True),
    # Wine starts no program from a path of 260 characters or more; 259 is the longest it shows.
    Fault("own_path_one_short",
          "the launcher's own path read into a buffer of `MAX_PATH` characters, one that fills it but for its zero "
          "taken as cut off", {
              "install path of 259 characters":
                  r"processes: expected 2 \(the launcher and the companion\), saw 1; companion starts: expected 1, saw 0",
              "typical run from a shortcut": PASSES,
          }),
    # Wine 8 starts no program from a path of 260 characters or more: there the long rows are
    # skipped with Wine's reason, and the fault shows only where a system starts the launcher.
    Fault("own_path_in_a_path_buffer",
          "the launcher's own path read into a buffer of `MAX_PATH` characters: from a longer path it finds no folder "
          "and says \"The specified file was not found.\"", {
              **{f"install path of {length} characters":
                 r"expected a launch as from a short path or a refusal of a path too long; as a launch: .+; as a refusal: "
                 r"description sent to the debugger: expected one that says the path is too long, saw "
                 + re.escape('"The specified file was not found."') for length in (260, 400)},
              "install path of 259 characters": PASSES,
          }),
    # Any crash of the launcher is its own, never the machine's: only the machine's table reads so.
    Fault("crashes_in_the_launch", "an access violation as the launch begins (exit status 0xC0000005)", {
        "typical run from a shortcut": r"launcher's exit code: expected 0, saw 3221225477; .+",
        "companion missing": r"launcher's exit code: expected 0, saw 3221225477; .+",
        "version strings": PASSES,
    }),
    # Every fifth launcher of the crowd ended by the machine (STATUS_DLL_INIT_FAILED): left out, the
    # others launched as they must.
    Fault("crowd_partly_stopped",
          "no fault of the launcher: every fifth launcher of the crowd ended with 0xC0000142 before it runs a line, "
          "as the machine ends one on a spent desktop heap", {
              "50 launchers started together": PASSES,
              "typical run from a shortcut": PASSES,
          }, has_a_fault=False),
    # The same, with a copy of the launcher left running: a finding about the others stays a failure.
    Fault("left_running_in_a_partly_stopped_crowd",
          "the same, and a copy of the launcher left running (`process_left_running`)", {
              "50 launchers started together":
                  r"processes: expected 50 launchers and \d+ companions, nothing else, saw \d+; "
                  r"the next launcher: processes: expected 2 \(the launcher and the companion\), saw 3 "
                  r"\(10 left out, stopped by this machine before they ran \(the first, launcher \d+ of the crowd: .+: ended with "
                  r"0xC0000142, STATUS_DLL_INIT_FAILED: .+\)\)",
              "version strings": PASSES,
          }),
    # The kit cannot tell why a machine's shell refused a long tail: the launcher suite, which sets the
    # shell's reason, the run policies and the mark itself, shows these three starting the companion
    # where the shipped file starts nothing.
    Fault("any_refusal_starts_directly",
          "every refusal of a long command line taken for one of its length, whatever the shell gave as its reason",
          {}, judged_by="test_launcher.py"),
    Fault("run_policies_ignored", "Explorer's `RestrictRun` and `DisallowRun` read and passed by", {},
          judged_by="test_launcher.py"),
    Fault("unreadable_mark_as_none", "a `Zone.Identifier` stream that cannot be read taken for none", {},
          judged_by="test_launcher.py"),
    Fault("no_version_block", "built without the file's resources (manifest, version block, icon)", {
        "version strings": r"the system reads no version block from the file \(error \d+\)",
        "typical run from a shortcut": PASSES,
    }, resources=False),
]


def main(arguments):
    """`--cmake`: each build for the build to make, as a CMake list of `<name>,<trees>,<resources>`,
    the trees joined by `+` and resources 1 or 0."""
    if arguments != ["--cmake"]:
        sys.exit(f"fault_builds.py: expected --cmake, got {' '.join(arguments) or 'nothing'}")
    print(";".join(f"{fault.name},{'+'.join(fault.trees)},{int(fault.resources)}" for fault in FAULTS), end="")


if __name__ == "__main__":
    main(sys.argv[1:])
