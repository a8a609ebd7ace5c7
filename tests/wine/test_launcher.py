"""The launcher as a real Windows process under Wine: what the companion receives, and when the
launcher refuses to launch. The rows of the tables of cases (kit/cases) are the check kit's to
judge: wine_check_<arch> runs it against each architecture's launcher."""

import winerun
from launcher_case import (ARCH, DISALLOW_RUN_COMPANION, FIXTURES, MUTEX_NAME, LauncherTestCase, explorer_policies, main,
                           prefix, program_name_and_tail, windows)


# The launcher's name where a stand-in for Windows XP's shell takes the place of Wine's.
ON_XP_SHELL = "LauncherOnXpShell.exe"


def xp_shell(error=None):
    return winerun.xp_shell(prefix, ARCH, FIXTURES, ON_XP_SHELL, error)


# Test builds of the launcher with one fault each (declared in faults/fault_builds.py), built in the x86
# tree alone.
FAULTS = FIXTURES / "faults"
X86_FAULTS_ONLY = "the fault builds are made in the x86 tree alone"
ERROR_CANCELLED, ERROR_ACCESS_DISABLED_BY_POLICY = 1223, 1260


FOLDER = "Quillmere.exe beside the launcher is a folder, not a program; it was not started."
RACE_LOST = ("the companion started although another launcher created the instance mutex between the launcher's "
             "OpenMutexW and its CreateMutexW")


# The longest command line CreateProcessW takes: 32,767 characters with its terminating zero.
LONGEST_COMMAND_LINE = 32766
THROUGH_THE_SHELL = "successful, returned a value greater than 32"


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def dropped_files(length):
    """A tail of `length` characters as a hundred files dropped on a shortcut give one: quoted
    paths with blanks and letters outside ASCII (all in the BMP), cut where the length ends."""
    one = '"C:\\Users\\Zoë\\Scans 2026\\Scan 0001 – Beleg.tif" '
    return (one * (length // len(one) + 1))[:length]


def started_directly(length):
    return f"started directly: the shell refused a command line of {length:,} characters"


class LauncherTest(LauncherTestCase):
    # --- cases --------------------------------------------------------------------------------

    def test_launcher_in_a_drive_root(self):
        root = self.stage("DriveRoot")
        prefix.drive("y", root)
        launch = self.launch("Y:\\LauncherKestrel.exe", '"Y:\\LauncherKestrel.exe" /a', record_folder=root)
        self.assertEqual(launch.exit_code, 0)
        self.assertEqual(len(launch.records), 1)
        start = launch.records[0]
        self.assertEqual(program_name_and_tail(start.command_line), ('"Y:\\Quillmere.exe"', "/a"))
        self.assertEqual(start.working_directory, "Y:\\")

    def test_a_launcher_that_another_gets_ahead_of_starts_nothing(self):
        # The moment two launchers started together may share, made certain: the starter debugs the
        # launcher, holds it at the entry of its CreateMutexW, after its OpenMutexW found nothing,
        # and creates the instance mutex itself before it lets the launcher go on.
        folder = self.stage()
        launch = self.launch(folder / "LauncherKestrel.exe", self.quoted(folder) + " /a", racing_for=MUTEX_NAME)
        self.assertEqual(launch.reported["caught"], "1",
                         "the starter never held the launcher at its CreateMutexW of the instance mutex")
        self.assertEqual(launch.reported["created"], "1", "the instance mutex existed before the starter created it")
        if launch.records or launch.processes_run != 1:
            self.fail(f"{RACE_LOST} (companion starts recorded: {len(launch.records)}, "
                      f"processes run: {launch.processes_run})")
        self.assertEqual(launch.exit_code, 0)

    def test_other_kinds_of_object_under_the_name_do_not_block(self):
        # A mutex whose security descriptor refuses full access counts as none: the launcher can
        # neither open it nor create it, and launches.
        folder = self.stage()
        for kind in ("event", "semaphore", "mapping", "guarded-mutex"):
            with self.subTest(kind):
                self.hold(kind)
                # Released even when the case fails: the next kind needs the name free.
                try:
                    launch = self.launch(folder / "LauncherKestrel.exe", self.quoted(folder) + " /a")
                    self.assertLaunched(launch, folder, "/a")
                finally:
                    self.release_held()

    def test_without_the_shell_nothing_starts_and_the_failure_is_described(self):
        # Wine disables a DLL for the programs of one file name alone, so only this copy of the
        # launcher, under a name of its own, cannot have shell32.
        name = "LauncherWithoutShell.exe"
        overrides = f"HKCU\\Software\\Wine\\AppDefaults\\{name}\\DllOverrides"
        prefix.reg("add", overrides, "/v", "shell32", "/d", "", "/f")
        folder = self.stage()
        launcher = (folder / "LauncherKestrel.exe").rename(folder / name)
        launch = self.launch(launcher, f'"{windows(launcher)}" /a')
        self.assertNothingStarted(launch)
        self.assertIn("The specified dynamic-link library (DLL) was not found.", launch.debug_output)

    def test_a_link_to_a_folder_in_the_companions_place_is_never_opened(self):
        # The shell would open it in a file browser, which the job would count and find still
        # running when the launcher has ended. A plain folder there is the check kit's case; a
        # link to one is Wine's own (a Unix symbolic link, which Windows makes otherwise).
        folder = self.stage(companion=False)
        (folder / "Quillmere").mkdir()
        (folder / "Quillmere.exe").symlink_to("Quillmere")
        launch = self.launch(folder / "LauncherKestrel.exe", self.quoted(folder) + " /a")
        self.assertNothingStarted(launch)
        self.assertIn(FOLDER, launch.debug_output)

    # --- tails the shell will not take -----------------------------------------------------------

    def test_a_tail_the_shell_refuses_for_its_length_is_started_directly(self):
        # With a stand-in for Windows XP's shell, which refuses command lines past 2,048
        # characters: below that the shell starts the companion; past it the launcher does,
        # with each character of the tail; past the longest command line nobody does. The
        # launcher is named by one letter on its own command line, so that its tail can be as
        # long as the companion's longest, whose path is X:\Quillmere.exe.
        root = self.stage("DriveX")
        prefix.drive("x", root)
        (root / "LauncherKestrel.exe").rename(root / ON_XP_SHELL)
        program = utf16_length('"X:\\Quillmere.exe" ')
        longest = LONGEST_COMMAND_LINE - program
        rows = [(2000, THROUGH_THE_SHELL), (2100, started_directly(program + 2100)),
                (8000, started_directly(program + 8000)), (longest, started_directly(LONGEST_COMMAND_LINE)),
                (longest + 1, f"A command line of {LONGEST_COMMAND_LINE + 1:,} characters is longer than the "
                              "system carries; the companion was not started.")]
        with xp_shell():
            for length, description in rows:
                with self.subTest(tail=length):
                    tail = dropped_files(length)
                    launch = self.launch("X:\\" + ON_XP_SHELL, "L " + tail, record_folder=root)
                    if length > longest:
                        self.assertNothingStarted(launch)
                    else:
                        self.assertLaunched(launch, "X:\\", tail)
                    self.assertIn(description, launch.debug_output)

    def test_the_shells_security_checks_are_never_passed_by(self):
        # The shell's refusal may be the user's own answer to a security prompt, which a direct
        # start would never ask: a companion downloaded from the Internet (Wine keeps its
        # Zone.Identifier stream as a file of that name) or on another machine stays unstarted.
        tail = dropped_files(2100)
        marked = self.stage("Marked")
        (marked / "Quillmere.exe:Zone.Identifier").write_text("[ZoneTransfer]\r\nZoneId=3\r\n")
        # A drive that Wine reports as a network drive: its drive list says so, and its services
        # read that list when they start.
        on_network = self.stage("Share")
        prefix.drive("n", on_network)
        prefix.reg("add", "HKLM\\Software\\Wine\\Drives", "/v", "n:", "/d", "network", "/f")
        prefix.stop()
        prefix.start()
        # A stream that cannot be read (Wine: a link that leads to itself) says nothing of the mark:
        # it counts as one.
        unreadable = self.stage("UnreadableMark")
        (unreadable / "Quillmere.exe:Zone.Identifier").symlink_to("Quillmere.exe:Zone.Identifier")
        rows = [(marked, windows(marked), "a companion that carries the Mark of the Web is started through "
                                          "the shell alone."),
                (unreadable, windows(unreadable), "a companion that carries the Mark of the Web is started "
                                                  "through the shell alone."),
                (on_network, "N:", "a companion on a network path is started through the shell alone.")]
        with xp_shell():
            for folder, launch_folder, why in rows:
                with self.subTest(why):
                    (folder / "LauncherKestrel.exe").rename(folder / ON_XP_SHELL)
                    launcher = launch_folder + "\\" + ON_XP_SHELL
                    launch = self.launch(launcher, f'"{launcher}" {tail}', record_folder=folder)
                    self.assertNothingStarted(launch)
                    length = utf16_length(f'"{launch_folder}\\Quillmere.exe" ' + tail)
                    self.assertIn(f"Not started: the shell refused a command line of {length:,} characters "
                                  f"(result 5), and {why}", launch.debug_output)

    def test_an_unreadable_mark_passed_by_is_seen(self):
        # The unreadable stream's row above against a build that takes any failure to read the
        # stream for its absence.
        if ARCH != "x86":
            self.skipTest(X86_FAULTS_ONLY)
        folder = self.stage("UnreadableMarkFault", launcher=FAULTS / "kestrel_fault_unreadable_mark_as_none.exe")
        (folder / "Quillmere.exe:Zone.Identifier").symlink_to("Quillmere.exe:Zone.Identifier")
        (folder / "LauncherKestrel.exe").rename(folder / ON_XP_SHELL)
        launcher = windows(folder) + "\\" + ON_XP_SHELL
        with xp_shell():
            launch = self.launch(launcher, f'"{launcher}" {dropped_files(2100)}', record_folder=folder)
        self.assertEqual(len(launch.records), 1, "the fault build did not start the companion: the rule shows nothing")

    # --- the shell's reasons, and what only the shell checks ---------------------------------------

    def launch_long_tail(self, folder_name, launcher=None):
        """A launch with a tail the stand-in for XP's shell refuses, from a folder of its own (the
        launcher renamed to ON_XP_SHELL); the launch and its command line's length."""
        folder = self.stage(folder_name, **({"launcher": launcher} if launcher else {}))
        (folder / "LauncherKestrel.exe").rename(folder / ON_XP_SHELL)
        launcher_path = windows(folder) + "\\" + ON_XP_SHELL
        tail = dropped_files(2100)
        launch = self.launch(launcher_path, f'"{launcher_path}" {tail}', record_folder=folder)
        return launch, utf16_length(f'"{windows(folder)}\\Quillmere.exe" ' + tail)

    def test_a_long_tails_refusal_for_a_reason_stands(self):
        # A declined prompt and a policy's block leave their own last error with the shell's
        # result 5: nothing starts, and the description names both. The same refusal for the
        # length (ERROR_ACCESS_DENIED, as on Windows XP) is the direct start's own row above.
        for error in (ERROR_CANCELLED, ERROR_ACCESS_DISABLED_BY_POLICY):
            with self.subTest(error=error), xp_shell(error):
                launch, length = self.launch_long_tail(f"Refused{error}")
                self.assertNothingStarted(launch)
                self.assertIn(f"Not started: the shell refused a command line of {length:,} characters (result 5, "
                              f"error {error}).", launch.debug_output)

    def test_a_refusal_for_a_reason_passed_by_is_seen(self):
        # The rule above against a build that takes every refusal for one of the length.
        if ARCH != "x86":
            self.skipTest(X86_FAULTS_ONLY)
        with xp_shell(ERROR_CANCELLED):
            launch, _ = self.launch_long_tail("RefusedFault", FAULTS / "kestrel_fault_any_refusal_starts_directly.exe")
        self.assertEqual(len(launch.records), 1, "the fault build did not start the companion: the rule shows nothing")

    def test_explorers_run_policies_keep_a_long_tail_to_the_shell(self):
        # The shell applies RestrictRun and DisallowRun, CreateProcessW does not: a direct start
        # follows them by the companion's file name, in either hive.
        def policy(hive, name, *listed):
            return [(hive, "", name, "REG_DWORD", "1"),
                    *((hive, name, str(i + 1), "REG_SZ", entry) for i, entry in enumerate(listed))]
        kept = "and Explorer's run policies (RestrictRun, DisallowRun) keep the companion to the shell."
        rows = [
            ("DisallowRun names it", policy("HKCU", "DisallowRun", "notepad.exe", "Quillmere.exe"), False),
            ("DisallowRun of the machine, listed by the user in other letters",
             [("HKLM", "", "DisallowRun", "REG_DWORD", "1"), ("HKCU", "DisallowRun", "1", "REG_SZ", "QUILLMERE.EXE")],
             False),
            ("DisallowRun names others", policy("HKCU", "DisallowRun", "notepad.exe"), True),
            ("DisallowRun set to 0", [("HKCU", "", "DisallowRun", "REG_DWORD", "0"),
                                      ("HKCU", "DisallowRun", "1", "REG_SZ", "Quillmere.exe")], True),
            ("RestrictRun names it", policy("HKCU", "RestrictRun", "Quillmere.exe"), True),
            ("RestrictRun names others", policy("HKCU", "RestrictRun", "notepad.exe"), False),
            ("RestrictRun of the machine names others", policy("HKLM", "RestrictRun", "notepad.exe"), False),
        ]
        with xp_shell():
            for i, (name, values, starts) in enumerate(rows):
                with self.subTest(name), explorer_policies(*values):
                    launch, length = self.launch_long_tail(f"Policy{i}")
                    if starts:
                        self.assertEqual(len(launch.records), 1, "the companion was not started directly")
                        self.assertIn(started_directly(length), launch.debug_output)
                    else:
                        self.assertNothingStarted(launch)
                        self.assertIn(f"Not started: the shell refused a command line of {length:,} characters "
                                      f"(result 5), {kept}", launch.debug_output)

    def test_run_policies_passed_by_are_seen(self):
        # The rule above against a build that reads the policies and passes them by.
        if ARCH != "x86":
            self.skipTest(X86_FAULTS_ONLY)
        with xp_shell(), explorer_policies(*DISALLOW_RUN_COMPANION):
            launch, _ = self.launch_long_tail("PolicyFault", FAULTS / "kestrel_fault_run_policies_ignored.exe")
        self.assertEqual(len(launch.records), 1, "the fault build did not start the companion: the rule shows nothing")


if __name__ == "__main__":
    main()
