"""Nothing that the Wine tests start outlives them: no server of their prefixes, no Wine service,
no launcher and no fixture, whether a suite ends, fails or is interrupted. Every program and
service of a prefix is a client of its server, and the server ends them all before it ends; so
a prefix whose server no longer runs has nothing left running.

Environment: KESTREL_BUILD_TREE (the build tree whose tests' prefixes are watched) for
NothingLeftTest; for InterruptedSuiteTest the launcher suite's own (see launcher_case); KESTREL_WORK
for TreeProcessesTest. PYTHONPATH reaches tools/.
"""

import os
import pathlib
import signal
import subprocess
import sys
import time
import unittest

import wine_prefixes
import winerun

HERE = pathlib.Path(__file__).resolve().parent
# A server asked to end takes its programs and services with it at once; the rest is leeway for a
# busy machine.
ENDED_WITHIN_SECONDS = 5
# An interrupted suite ends its prefix's server before it ends itself. A server left to end on its
# own would still run: it outlives the last program by winerun.SERVER_LINGER_SECONDS, longer.
INTERRUPTED_WITHIN_SECONDS = 2


def still_running(prefixes, timeout):
    """Those of `prefixes` whose server still runs after up to `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while (remaining := [p for p in prefixes if wine_prefixes.running(p)]) and time.monotonic() < deadline:
        time.sleep(0.2)
    return remaining


def fail_if_left(test, remaining):
    """Fails naming the prefixes whose server still runs, after ending them so that a failed check
    leaves nothing either."""
    if remaining:
        wine_prefixes.end(remaining)
        test.fail("still running, now ended: the servers of " + ", ".join(map(str, remaining)))


def runs_in_group(group, text):
    """Whether a process of process group `group` has `text` in its command line."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.getpgid(int(pid)) == group and os.fsencode(text) in pathlib.Path("/proc", pid, "cmdline").read_bytes():
                return True
        except OSError:  # it ended meanwhile
            pass
    return False


class TreeProcessesTest(unittest.TestCase):
    """Ending a build tree's prefixes reaches their servers alone, also through a link to the
    checkout, and the check of the tree counts no other: stand-in servers, with no program, for
    prefixes of a checkout, of another checkout beside it whose name begins with its own, and of
    the user's own, all in a folder of their own."""

    def test_ends_the_tree_s_alone(self):
        root = winerun.fresh_directory(pathlib.Path(os.environ["KESTREL_WORK"]) / "tree-processes")
        (root / "link").symlink_to("kestrel")
        tree = wine_prefixes.test_prefixes(root / "kestrel" / "build" / "native")
        cases = [  # (what, the prefix its server is started for, whether it is the tree's)
            ("a prefix of the tree", tree[0], True),
            ("the tree's other prefix, through a link to the checkout",
             wine_prefixes.test_prefixes(root / "link" / "build" / "native")[1], True),
            ("another checkout's, whose name begins with the checkout's",
             wine_prefixes.test_prefixes(root / "kestrel-other" / "build" / "native")[0], False),
            ("the user's own", root / "home" / ".wine", False),
        ]
        for _, prefix, _ in cases:
            prefix.mkdir(parents=True, exist_ok=True)
            wine_prefixes.serve(prefix, 60)
        self.addCleanup(wine_prefixes.end, [prefix for _, prefix, _ in cases])

        self.assertEqual(still_running(tree, 0), tree)
        self.assertEqual(wine_prefixes.end(tree), tree)
        for what, prefix, inside in cases:
            with self.subTest(what):
                self.assertEqual(wine_prefixes.running(prefix), not inside)


class NothingLeftTest(unittest.TestCase):
    """The run's last step, after the Wine suites: it ends their prefixes' servers, and with them
    every service and program, and nothing of the tree may be left. A server left to linger ends
    on its own, but under load Wine has now and then taken far longer to end its services, or
    started them anew while it did; a run that is over does not wait for that."""

    def test_nothing_of_the_prefixes_keeps_running(self):
        prefixes = wine_prefixes.test_prefixes(os.environ["KESTREL_BUILD_TREE"])
        started = time.monotonic()
        ended = wine_prefixes.end(prefixes)
        remaining = still_running(prefixes, ENDED_WITHIN_SECONDS)
        print(f"\n{len(ended)} of the prefixes' servers ended, all gone within {time.monotonic() - started:.1f} s")
        fail_if_left(self, remaining)


class InterruptedSuiteTest(unittest.TestCase):
    """Ctrl-C in the middle of a suite, while a program of its own runs under Wine: the terminal
    sends SIGINT to the whole foreground process group, the suite's driver and its Wine programs."""

    def test_ctrl_c_mid_suite_leaves_nothing(self):
        prefix = pathlib.Path(os.environ["KESTREL_WINE_PREFIX"])
        fixtures = os.environ["KESTREL_FIXTURES"]
        log = pathlib.Path(os.environ["KESTREL_WORK"]) / "interrupted-suite.log"
        log.parent.mkdir(parents=True, exist_ok=True)
        with open(log, "wb") as output:
            suite = subprocess.Popen([sys.executable, HERE / "test_launcher.py"],
                                     stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                                     start_new_session=True)
        try:
            self.assertTrue(winerun.wait_for(lambda: b" ... ok" in log.read_bytes() or suite.poll() is not None, 300),
                            "no test of the suite ended")
            self.assertTrue(winerun.wait_for(lambda: suite.poll() is not None or runs_in_group(suite.pid, fixtures), 60),
                            "no fixture of the suite ran")
            self.assertIsNone(suite.poll(), "the suite ended before it could be interrupted")
            os.killpg(suite.pid, signal.SIGINT)
            suite.wait(timeout=120)
        finally:
            if suite.poll() is None:
                os.killpg(suite.pid, signal.SIGKILL)
                suite.wait()
        self.assertNotEqual(suite.returncode, 0, "the suite ran to its end")
        # At once, not after the server's linger: the run is over.
        fail_if_left(self, still_running([prefix], INTERRUPTED_WITHIN_SECONDS))


if __name__ == "__main__":
    unittest.main()
