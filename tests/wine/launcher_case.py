"""What the Wine tests of the launcher share: staging a launcher folder, starting the launcher
with a command line of the test's choosing, and reading what its companion recorded.

Environment: KESTREL_ARCH (x64 or x86), KESTREL_LAUNCHER (the launcher to test), KESTREL_FIXTURES
(the folder of the Windows fixtures of the same architecture), KESTREL_WORK (a scratch folder),
KESTREL_WINE_PREFIX. Exits with 77 (skipped) when this machine cannot run the architecture.
"""

import collections
import contextlib
import os
import pathlib
import re
import shutil
import unittest

import winerun

ARCH = os.environ["KESTREL_ARCH"]
LAUNCHER = pathlib.Path(os.environ["KESTREL_LAUNCHER"])
FIXTURES = pathlib.Path(os.environ["KESTREL_FIXTURES"])
WORK = pathlib.Path(os.environ["KESTREL_WORK"])
MUTEX_NAME = "{7C3E91A4-2D6B-4f08-9A5E-C41B7D0E83F2}"
SW_SHOW = 5
EXPLORER_POLICIES = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer"

prefix = winerun.Prefix(os.environ["KESTREL_WINE_PREFIX"])
WINE = winerun.LOADERS[ARCH]

# Wine's record of process starts (its process channel): each request, with the thread that made
# it (its id leads the line) and the command line, and each request that gave a running process.
# Wine makes the new process, and so counts it in the job of the program that asked, before that
# process has run anything; now and then the process ends there (CreateProcess fails with
# ERROR_INTERNAL_ERROR, 1359) and Wine's shell asks once more, which starts the companion. The job
# then counts one process too many, one that never ran.
PROCESS_STARTS = "+process"
START_REQUESTED = re.compile(r"([0-9a-f:]+):trace:process:CreateProcessInternalW app .* cmdline (L\".*)")
START_SUCCEEDED = re.compile(r"([0-9a-f:]+):trace:process:CreateProcessInternalW started process ")


def companion_starts_asked_again(debug_output):
    """How many companion starts Wine refused and was asked for again, with the same command line
    from the same thread, by its record in `debug_output` (PROCESS_STARTS reporting)."""
    unanswered = {}  # thread: command line of its request that has not yet started a process
    repeated = 0
    for line in debug_output.splitlines():
        requested = START_REQUESTED.match(line)
        if requested:
            thread, command_line = requested.groups()
            if unanswered.get(thread) == command_line and "\\\\Quillmere.exe" in command_line:
                repeated += 1
            unanswered[thread] = command_line
        elif succeeded := START_SUCCEEDED.match(line):
            unanswered.pop(succeeded.group(1), None)
    return repeated


def windows(path):
    """A Unix path in Wine's spelling; a string is taken to be a Windows path already."""
    return path if isinstance(path, str) else winerun.windows_path(path)


def program_name_and_tail(command_line):
    """Splits a command line after its program name as Windows delimits it, and one blank."""
    if command_line.startswith('"'):
        end = command_line.find('"', 1)
        end = len(command_line) if end < 0 else end + 1
    else:
        end = len(command_line)
        for blank in " \t":
            found = command_line.find(blank)
            if 0 <= found < end:
                end = found
    name, rest = command_line[:end], command_line[end:]
    return name, rest[1:] if rest[:1] in (" ", "\t") else rest


# What the companion recorded of one start: its raw command line, its working directory, and the
# show state it was handed (STARTUPINFO's wShowWindow in decimal; "none" without STARTF_USESHOWWINDOW).
CompanionStart = collections.namedtuple("CompanionStart", "command_line working_directory show_state")


class Launch:
    def __init__(self, process_id, exit_code, processes_run, records, debug_output, reported):
        self.process_id = process_id  # the started program's, the launcher's
        self.exit_code = exit_code
        self.processes_run = processes_run  # the job's count, less the companion starts Wine refused
        self.records = records  # a CompanionStart per companion start
        self.debug_output = debug_output
        self.reported = reported  # every value of the starter's result line, as text


class LauncherTestCase(unittest.TestCase):
    def setUp(self):
        self.work = winerun.fresh_directory(WORK / self.id().rsplit(".", 1)[-1])
        self.holders = []

    def tearDown(self):
        while self.holders:
            self.release_held()

    # --- staging and running ------------------------------------------------------------------

    def stage(self, folder_name="Apps", companion=True, launcher=LAUNCHER):
        """A launcher folder: `launcher` as LauncherKestrel.exe, and the companion unless not."""
        folder = self.work / folder_name
        folder.mkdir(parents=True)
        shutil.copy(launcher, folder / "LauncherKestrel.exe")
        if companion:
            shutil.copy(FIXTURES / "Quillmere.exe", folder / "Quillmere.exe")
        return folder

    def launch(self, program, command_line, directory=None, record_folder=None, debug="", racing_for=None):
        """Starts `program` with exactly `command_line` in `directory` (Unix paths, or Windows
        ones as strings); waits for it and all it started. `debug` names Wine channels to report
        in the launch's debug output. With `racing_for`, a mutex's name, the starter runs the
        program under debugging and creates that mutex as the program's own CreateMutexW of it
        begins."""
        if isinstance(program, pathlib.Path):
            record_folder = record_folder or program.parent
        for stale in record_folder.glob("Quillmere.*.record"):
            stale.unlink()
        request = self.work / "request.bin"
        result = self.work / "result.txt"
        result.unlink(missing_ok=True)
        fields = [windows(program), command_line, windows(directory) if directory else ""]
        fields += [racing_for] if racing_for else []
        request.write_bytes("".join(f + "\0" for f in fields).encode("utf-16-le"))

        code, stderr = prefix.run([WINE, FIXTURES / "kestrel_starter.exe",
                                   winerun.windows_path(request), winerun.windows_path(result)],
                                  debug=",".join(filter(None, [PROCESS_STARTS, debug])))
        self.assertEqual(code, 0, f"the starter failed ({code})")
        values = dict(pair.split("=") for pair in result.read_text().split())
        self.assertEqual(values["active"], "0", "a process is still running")
        records = []
        for path in sorted(record_folder.glob("Quillmere.*.record")):
            fields = path.read_bytes().decode("utf-16-le", errors="surrogatepass").split("\0")
            records.append(CompanionStart(*fields[:3]))
        processes_run = int(values["total"]) - companion_starts_asked_again(stderr)
        return Launch(int(values["pid"]), int(values["exit"]), processes_run, records, stderr, values)

    def hold(self, kind):
        ready, stop = self.work / f"{kind}.ready", self.work / f"{kind}.stop"
        holder = prefix.spawn([WINE, FIXTURES / "kestrel_holder.exe", kind, MUTEX_NAME,
                               winerun.windows_path(ready), winerun.windows_path(stop)])
        self.holders.append((holder, stop))
        self.assertTrue(winerun.wait_for(ready.exists, 60), f"the {kind} holder did not start")
        return holder, stop

    def release_held(self):
        """Ends the holder started last and waits for it, so that its object is gone."""
        holder, stop = self.holders.pop()
        stop.touch()
        holder.wait(timeout=30)

    @staticmethod
    def quoted(folder):
        return '"' + winerun.windows_path(folder / "LauncherKestrel.exe") + '"'

    # --- checks -------------------------------------------------------------------------------

    def assertLaunched(self, launch, folder, expected_tail):
        """The companion in `folder` (a Unix path, or a Windows one as a string) started once,
        with `expected_tail`, in that folder, shown."""
        self.assertEqual(launch.exit_code, 0)
        self.assertEqual(launch.processes_run, 2, "launcher and companion, nothing else")
        self.assertEqual(len(launch.records), 1)
        start = launch.records[0]
        name, tail = program_name_and_tail(start.command_line)
        self.assertEqual(name.strip('"'), windows(folder).rstrip("\\") + "\\Quillmere.exe")
        self.assertEqual(tail, expected_tail)
        self.assertEqual(start.working_directory.rstrip("\\"), windows(folder).rstrip("\\"))
        self.assertEqual(start.show_state, str(SW_SHOW),
                         f"the companion was started with show state {start.show_state}, not SW_SHOW ({SW_SHOW})")

    def assertNothingStarted(self, launch):
        self.assertEqual(launch.exit_code, 0)
        self.assertEqual(launch.processes_run, 1, "the launcher alone")
        self.assertEqual(launch.records, [])


@contextlib.contextmanager
def explorer_policies(*values):
    """Explorer's run policies in the prefix's registry for the block: each of `values` is (hive,
    subkey under the policies key or "", value name, type, data); the policies keys of both hives
    removed afterwards (the prefix has none of its own)."""
    try:
        for hive, subkey, name, kind, data in values:
            key = "\\".join(filter(None, [hive, EXPLORER_POLICIES, subkey]))
            prefix.reg("add", key, "/v", name, "/t", kind, "/d", data, "/f")
        yield
    finally:
        for hive in ("HKCU", "HKLM"):
            prefix.run([winerun.WINE64, "reg", "delete", f"{hive}\\{EXPLORER_POLICIES}", "/f"])


# DisallowRun in the user's hive, with a list that names the companion.
DISALLOW_RUN_COMPANION = (("HKCU", "", "DisallowRun", "REG_DWORD", "1"), ("HKCU", "DisallowRun", "1", "REG_SZ", "Quillmere.exe"))


def main():
    """Runs the calling module's tests, or exits with 77 where the architecture cannot run."""
    winerun.run_suite(prefix, WORK, ARCH, FIXTURES / "kestrel_holder.exe", f"the {ARCH} launcher")
