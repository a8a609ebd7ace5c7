#!/usr/bin/python3
"""The Wine processes of a build tree, and ending them.

A process belongs to a folder when its Wine prefix, the WINEPREFIX it was started with, lies in
that folder. Wine hands the variable on to everything of the prefix: its server, the services the
server starts and every program run in it, also those that other programs started. Prefixes of
other checkouts and the user's own lie elsewhere, so nothing of theirs is ever named or ended.

    python3 tools/wine_processes.py end FOLDER...

ends every Wine process of the prefixes in those folders (`make clean` runs it before it removes
the build tree, whose files a running server still uses) and names what it ended.
"""

import collections
import os
import signal
import subprocess
import sys
import time

WINESERVER = "/usr/lib/wine/wineserver"

WineProcess = collections.namedtuple("WineProcess", "pid prefix command")


def _read(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as file:
            return file.read()
    except OSError:  # it ended meanwhile, or belongs to another user
        return b""


def _prefix(pid):
    """The process's Wine prefix as a resolved path, or None. A zombie reads as having none."""
    for variable in _read(pid, "environ").split(b"\0"):
        if variable.startswith(b"WINEPREFIX="):
            prefix = os.fsdecode(variable[len(b"WINEPREFIX="):])
            # Wine and its server refuse to start for a prefix that is not an absolute path.
            return os.path.realpath(prefix) if os.path.isabs(prefix) else None
    return None


def _lies_in(path, folder):
    return os.path.commonpath([path, folder]) == folder


def processes_in(folders):
    """The running processes, other than this one, whose Wine prefix lies in one of `folders`."""
    folders = [os.path.realpath(folder) for folder in folders]
    found = []
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        prefix = _prefix(entry.name)
        if prefix and any(_lies_in(prefix, folder) for folder in folders):
            command = _read(entry.name, "cmdline").replace(b"\0", b" ").decode(errors="replace").strip()
            found.append(WineProcess(int(entry.name), prefix, command))
    return found


def wait_until_gone(folders, timeout):
    """What is still running of the prefixes in `folders` after up to `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while (remaining := processes_in(folders)) and time.monotonic() < deadline:
        time.sleep(0.2)
    return remaining


def end_servers(folders):
    """Asks the server of each prefix in `folders` that has processes to end them all; returns
    those there were. Each server ends its programs and services and then itself, writing the
    registry out."""
    found = processes_in(folders)
    for prefix in sorted({process.prefix for process in found}):
        if os.path.isdir(prefix):
            environment = dict(os.environ, WINEPREFIX=prefix)
            for option in ("-k", "-w"):  # end everything, then wait for the server's own end
                subprocess.run([WINESERVER, option], env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)
    return found


def end(folders, patience=10):
    """Ends every process of the prefixes in `folders`; returns those there were. What still runs
    `patience` seconds after the servers' end (a prefix whose folder is gone already, so that its
    server cannot be reached by name) is killed."""
    found = end_servers(folders)
    remaining = wait_until_gone(folders, patience if found else 0)
    for process in remaining:
        try:
            os.kill(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if remaining:
        wait_until_gone(folders, patience)  # a killed process takes a moment to end
    return found


def describe(process):
    return f"{process.pid} {process.command or '?'} (prefix {process.prefix})"


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "end":
        print("usage: wine_processes.py end FOLDER...", file=sys.stderr)
        return 2
    for process in end(sys.argv[2:]):
        print("ended", describe(process))
    return 0


if __name__ == "__main__":
    sys.exit(main())
