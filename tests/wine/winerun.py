"""Runs Windows programs under Wine for the tests: one prefix of the tests' own, its server
started first (so no Wine process keeps a pipe of ours open), every output sent to files, and
nothing of the prefix left running once its users are done (tools/wine_prefixes.py ends it).
PYTHONPATH reaches tools/."""

import contextlib
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import unittest

import wine_prefixes

WINE_DIR = pathlib.Path("/usr/lib/wine")
WINE64 = WINE_DIR / "wine64"
# The loader for each architecture's programs; 32-bit ones need Debian's wine32 (and a kernel that
# runs 32-bit code), which many machines do not have.
LOADERS = {"x64": WINE64, "x86": WINE_DIR / "wine"}
# How long a prefix's server, and the services it started, outlive the prefix's last program: long
# enough that the next suite of a test run finds them running (starting them anew costs about a
# second), short enough that nothing is left a few seconds after the run. Wine's own default;
# Debian's wineserver script asks for 0, a server that ends at every pause between programs.
SERVER_LINGER_SECONDS = 3
# A suite's exit code when it leaves its tests out (CTest's SKIP_RETURN_CODE for the Wine suites).
SKIPPED = 77
# Besides Ctrl-C's SIGINT, the signals that end a run early: SIGTERM (kill, timeout) and SIGHUP
# (its terminal closed).
INTERRUPTING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)
# Where a prefix keeps version 6 of each architecture's common controls, side by side with the
# system folder's version 5.
COMMON_CONTROLS_6 = {
    "x86": "\\windows\\winsxs\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6.",
    "x64": "\\windows\\winsxs\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.",
}


def windows_path(path):
    """The Wine spelling of a Unix path: drive Z: is the Unix root."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class Prefix:
    def __init__(self, directory):
        self.directory = pathlib.Path(directory)
        self.logs = self.directory.parent / "wine-logs"
        self.env = dict(os.environ)
        self.env.update(
            WINEPREFIX=str(self.directory),
            WINEDEBUG="-all,warn+seh",  # warn+seh shows what programs send to the debugger
            WINEDLLOVERRIDES="mscoree=;mshtml=",  # no Mono or Gecko installers at first start
            WINEARCH="win64",
        )
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self._runs = 0

    def start(self):
        self.logs.mkdir(parents=True, exist_ok=True)
        if self.lacks_32_bit_windows():
            self.stop()
            shutil.rmtree(self.directory)
        first_start = not (self.directory / "system.reg").exists()
        # The folder first: no server starts for a folder that is not there, and the prefix's first
        # program would start one of its own, with the wineserver script's idea of how long to stay.
        self.directory.mkdir(parents=True, exist_ok=True)
        self._server()
        if first_start:
            self.run([WINE64, "wineboot", "-i"], timeout=300)
            self._server()

    def lacks_32_bit_windows(self):
        """True for a prefix made before 32-bit Wine was installed: its syswow64 folder has none
        of the 32-bit DLLs, and only a new prefix gets them."""
        return (LOADERS["x86"].exists() and (self.directory / "system.reg").exists()
                and not (self.directory / "drive_c/windows/syswow64/kernel32.dll").exists())

    def _server(self):
        """Starts the prefix's server unless it runs already."""
        wine_prefixes.serve(self.directory, SERVER_LINGER_SECONDS)

    def stop(self):
        """Ends every program and service of the prefix and its server, and waits for that."""
        wine_prefixes.end([self.directory])

    @contextlib.contextmanager
    def serving(self, stop_after=False):
        """The prefix started for the block. A block that ends as it should leaves the server to
        end on its own, SERVER_LINGER_SECONDS after the last program, or, with `stop_after`, ends
        it at once. Any other end of the block (a failure, an exception, Ctrl-C, SIGTERM or
        SIGHUP) ends every program of the prefix at once: one that lost its way, such as a holder
        waiting for its stop file, would keep the server and its services running."""
        previous = {signum: signal.getsignal(signum) for signum in (signal.SIGINT, *INTERRUPTING_SIGNALS)}
        for signum in INTERRUPTING_SIGNALS:
            signal.signal(signum, signal.default_int_handler)  # KeyboardInterrupt, as for Ctrl-C
        ended_as_it_should = False
        try:
            self.start()
            yield self
            ended_as_it_should = True
        except SystemExit as exit:
            ended_as_it_should = not exit.code
            raise
        finally:
            if stop_after or not ended_as_it_should:
                for signum in previous:  # a second Ctrl-C must not cut the ending short
                    signal.signal(signum, signal.SIG_IGN)
                self.stop()
            for signum, handler in previous.items():
                signal.signal(signum, handler)

    def drive(self, letter, target):
        """Maps a drive letter of the prefix onto a Unix folder."""
        link = self.directory / "dosdevices" / (letter.lower() + ":")
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(pathlib.Path(target).resolve())

    def run(self, argv, timeout=120, debug=""):
        """Runs a Wine command to its end, with Wine's `debug` channels (e.g. "+pid,+loaddll")
        reporting besides the usual ones; returns (exit code, stderr text)."""
        self._runs += 1
        out = self.logs / f"run{self._runs}.out"
        err = self.logs / f"run{self._runs}.err"
        env = dict(self.env, WINEDEBUG=f"{self.env['WINEDEBUG']},{debug}") if debug else self.env
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            completed = subprocess.run([str(a) for a in argv], env=env, stdin=subprocess.DEVNULL,
                                       stdout=stdout, stderr=stderr, timeout=timeout, check=False)
        return completed.returncode, err.read_text(errors="replace")

    def reg(self, *arguments):
        """Runs Wine's reg with `arguments`; raises RuntimeError when it fails."""
        code, _ = self.run([WINE64, "reg", *arguments])
        if code != 0:
            raise RuntimeError(f"reg {' '.join(arguments)} failed ({code})")

    def last_output(self):
        """What the last run wrote to its standard output."""
        return (self.logs / f"run{self._runs}.out").read_text(encoding="utf-8", errors="replace")

    def spawn(self, argv):
        """Starts a Wine command in the background."""
        self._runs += 1
        out = open(self.logs / f"run{self._runs}.out", "wb")
        err = open(self.logs / f"run{self._runs}.err", "wb")
        process = subprocess.Popen([str(a) for a in argv], env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err)
        out.close()
        err.close()
        return process


def run_suite(prefix, work, arch, program, what):
    """A Wine suite's main: runs the calling module's tests with the scratch folder `work` made and
    `prefix` serving them. Where this machine cannot run `arch` programs (`program` as in
    why_programs_cannot_run), it says so, "SKIPPED: `what` was not run: <reason>.", and exits with
    SKIPPED instead."""
    pathlib.Path(work).mkdir(parents=True, exist_ok=True)
    with prefix.serving():
        reason = why_programs_cannot_run(prefix, arch, program)
        if reason:
            print(f"SKIPPED: {what} was not run: {reason}.")
            sys.exit(SKIPPED)
        unittest.main(module="__main__", verbosity=2)


def why_programs_cannot_run(prefix, arch, program):
    """None where this machine runs `arch` programs under Wine, else the reason, which the caller
    prints as it leaves them out. `program` is one of the tests' own of that architecture that
    ends with exit code 2 when given no arguments.

    In CI on an amd64 machine, which runs both architectures once the project's packages are in,
    nothing may be left out: a skip there would pass the shipped file untested. There this ends
    the run as failed, saying why."""
    loader = LOADERS[arch]
    if not loader.exists():
        reason = f"there is no Wine loader for {arch} programs ({loader}; Debian's wine32 package)"
    else:
        code, _ = prefix.run([loader, program], timeout=60)
        if code == 2:  # it ran
            return None
        reason = f"Wine could not run an {arch} program here (exit code {code}; 32-bit code needs a kernel that runs it)"
    if os.environ.get("CI") == "true" and machine_architecture() == "amd64":
        raise SystemExit(f"FAILED: {reason}; with CI=true on amd64 the {arch} programs must run, not be skipped")
    return reason


def machine_architecture():
    """Debian's name for this machine's architecture (amd64, arm64, ...)."""
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


def wait_for(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


@contextlib.contextmanager
def held_by_holder(prefix, loader, holder, kind, name, folder):
    """The named object `name` held for the block by the holder fixture (`holder`, run by
    `loader`) as a `kind` (mutex, guarded-mutex, ...), its ready and stop files in `folder`; the
    holder told to stop, and waited for, however the block ends."""
    ready, stop = pathlib.Path(folder) / f"{kind}.ready", pathlib.Path(folder) / f"{kind}.stop"
    for path in (ready, stop):
        path.unlink(missing_ok=True)
    process = prefix.spawn([loader, holder, kind, name, windows_path(ready), windows_path(stop)])
    try:
        if not wait_for(ready.exists, 60):
            raise AssertionError(f"the {kind} holder did not start")
        yield
    finally:
        stop.touch()
        process.wait(timeout=30)


@contextlib.contextmanager
def xp_shell(prefix, arch, fixtures, program_name, error=None):
    """Windows XP's shell, as far as long command lines go (fixtures/xp_shell.c, from `fixtures`,
    the folder of the `arch` fixtures), in place of shell32.dll for the programs named
    `program_name` alone: the prefix's system folder holds it for the while, and a DLL override of
    that name prefers it to Wine's own. Its refusal leaves `error` as the thread's last error where
    that is given (1223, a declined prompt; 1260, a policy's block), else ERROR_ACCESS_DENIED, XP's
    answer to a command line too long for it."""
    system = prefix.directory / "drive_c" / "windows" / ("syswow64" if arch == "x86" else "system32")
    shell, saved = system / "shell32.dll", system / "shell32.dll.kestrel-saved"
    if not saved.exists():  # else an interrupted run left the stand-in in place, and this is Wine's
        shutil.copy2(shell, saved)
    overrides = f"HKCU\\Software\\Wine\\AppDefaults\\{program_name}\\DllOverrides"
    # Both undone, each only once made: with the override left, the program would find no
    # shell32 it can load.
    try:
        shutil.copy(pathlib.Path(fixtures) / "xp_shell" / "shell32.dll", shell)
        prefix.reg("add", overrides, "/v", "shell32", "/d", "native", "/f")
        if error is not None:
            prefix.env["KESTREL_XP_SHELL_ERROR"] = str(error)
        try:
            yield
        finally:
            prefix.env.pop("KESTREL_XP_SHELL_ERROR", None)
            prefix.reg("delete", overrides, "/f")
    finally:
        os.replace(saved, shell)


def fresh_directory(path):
    path = pathlib.Path(path)
    if path.exists():
        shutil.rmtree(path)
    path.mkdir(parents=True)
    return path
