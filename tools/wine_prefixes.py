#!/usr/bin/python3
"""The Wine prefixes this checkout makes, and their servers: started, ended, asked after.

Every program and service run in a prefix is a client of the prefix's one Wine server, which Wine
finds by the prefix folder itself (its device and inode): `wineserver -p` starts it, `wineserver -k`
ends it and all its clients, `wineserver -w` waits for its end, and `wineserver -k0` finds whether
it runs, signalling nothing and starting none. So ending a prefix reaches what runs in that very
folder alone, never a prefix of another checkout or the user's own, whatever their paths.

    python3 tools/wine_prefixes.py end [BUILD_TREE]

ends what runs in the checkout's prefixes (`make clean` runs it before it removes the build
trees, whose files a running server still uses), or in those of BUILD_TREE's tests alone.
"""

import os
import pathlib
import subprocess
import sys

CHECKOUT = pathlib.Path(__file__).resolve().parent.parent
WINESERVER = "/usr/lib/wine/wineserver"
# The prefixes a native build tree's tests make, as tests/wine and tests/identity name them.
TEST_PREFIXES = ("tests/wine/prefix", "tests/identity/prefix")
BENCH_PREFIX = CHECKOUT / "build" / "bench" / "prefix"


def test_prefixes(build_tree):
    return [pathlib.Path(build_tree) / prefix for prefix in TEST_PREFIXES]


def checkout_prefixes():
    return test_prefixes(CHECKOUT / "build" / "native") + [BENCH_PREFIX]


def _wineserver(prefix, option):
    """wineserver started with `option` for `prefix`'s server; wait() gives its exit code."""
    return subprocess.Popen([WINESERVER, option], env=dict(os.environ, WINEPREFIX=str(prefix)),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def serve(prefix, linger_seconds):
    """Starts the server of `prefix` unless it runs already, to end on its own `linger_seconds`
    after the prefix's last program."""
    _wineserver(prefix, f"-p{linger_seconds}").wait(timeout=60)


def end(prefixes):
    """Ends every program and service of `prefixes` and their servers, all at once (a server takes
    up to 2 seconds to end), and waits for that; returns those whose server ran. A prefix not made
    (yet) has none."""
    made = [prefix for prefix in prefixes if os.path.isdir(prefix)]
    ending = [(prefix, _wineserver(prefix, "-k")) for prefix in made]
    found = [prefix for prefix, kill in ending if kill.wait(timeout=60) == 0]
    for prefix in made:
        _wineserver(prefix, "-w").wait(timeout=60)
    return found


def running(prefix):
    """Whether the server of `prefix` runs, and so anything of the prefix may."""
    return os.path.isdir(prefix) and _wineserver(prefix, "-k0").wait(timeout=60) == 0


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[1] != "end":
        print("usage: wine_prefixes.py end [BUILD_TREE]", file=sys.stderr)
        return 2
    for prefix in end(test_prefixes(sys.argv[2]) if len(sys.argv) == 3 else checkout_prefixes()):
        print("ended the Wine server of", prefix, "and everything it ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
