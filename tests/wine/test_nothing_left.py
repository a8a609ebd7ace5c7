"""Nothing that the Wine tests start outlives them: no server of their prefixes, no Wine service,
no launcher and no fixture, whether a suite ends, fails or is interrupted.

Environment: KESTREL_BUILD_TREE (the build tree whose prefixes are watched) for NothingLeftTest;
for InterruptedSuiteTest the launcher suite's own (see launcher_case). PYTHONPATH reaches tools/.
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import wine_processes
import winerun

HERE = pathlib.Path(__file__).resolve().parent
# A server asked to end takes its programs and services with it at once; the rest is leeway for a
# busy machine.
ENDED_WITHIN_SECONDS = 5
# An interrupted suite ends its prefix's server before it ends itself; the Wine processes that
# lose their server end in a moment.
INTERRUPTED_WITHIN_SECONDS = 2


def described(processes):
    return "\n".join(wine_processes.describe(process) for process in processes)


def fail_if_left(test, folder, remaining):
    """Fails naming what is still running in `folder`, after ending it so that a failed check
    leaves nothing either."""
    if remaining:
        wine_processes.end([folder])
        test.fail(f"still running, now ended:\n{described(remaining)}")


class TreeProcessesTest(unittest.TestCase):
    """Which processes count as a tree's, and that ending them touches no other: stand-ins that
    carry nothing of Wine but the variable, in a folder outside the watched build tree."""

    def setUp(self):
        root = pathlib.Path(tempfile.mkdtemp(prefix="kestrel-tree-"))
        self.addCleanup(shutil.rmtree, root)
        self.tree = root / "build"
        for folder in (self.tree / "tests" / "prefix", root / "build-other" / "prefix", root / "elsewhere"):
            folder.mkdir(parents=True)
        (root / "link").symlink_to(self.tree)
        cases = [  # (what, WINEPREFIX, whether it lies in the tree)
            ("a prefix in the tree", self.tree / "tests" / "prefix", True),
            ("the tree itself", self.tree, True),
            ("the tree through a link", root / "link" / "tests" / "prefix", True),
            ("a sibling whose name begins with the tree's", root / "build-other" / "prefix", False),
            ("a path leading out of the tree", self.tree / ".." / "elsewhere", False),
            ("a relative path", "build/tests/prefix", False),
            ("no prefix", None, False),
        ]
        self.inside, self.outside = {}, {}
        for what, prefix, inside in cases:
            (self.inside if inside else self.outside)[self.stand_in(prefix)] = what

    def stand_in(self, prefix):
        environment = {key: value for key, value in os.environ.items() if key != "WINEPREFIX"}
        if prefix is not None:
            environment["WINEPREFIX"] = str(prefix)
        process = subprocess.Popen(["sleep", "120"], env=environment)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process.pid

    def found(self):
        stand_ins = self.inside.keys() | self.outside.keys()
        return {process.pid for process in wine_processes.processes_in([self.tree]) if process.pid in stand_ins}

    def test_finds_the_prefixes_that_lie_in_the_tree(self):
        found = self.found()
        for pid, what in {**self.inside, **self.outside}.items():
            with self.subTest(what):
                self.assertEqual(pid in found, pid in self.inside)

    def test_ends_those_alone(self):
        ended = {process.pid for process in wine_processes.end([self.tree], patience=1)}
        self.assertEqual(ended, set(self.inside))
        self.assertEqual(self.found(), set())
        for pid, what in self.outside.items():
            with self.subTest(what):
                os.kill(pid, 0)  # still running


class NothingLeftTest(unittest.TestCase):
    """The run's last step, after the Wine suites: it ends their prefixes' servers, and with them
    every service and program, and nothing of the tree may be left. A server left to linger ends
    on its own, but under load Wine has now and then taken far longer to end its services, or
    started them anew while it did; a run that is over does not wait for that."""

    def test_nothing_of_the_prefixes_keeps_running(self):
        tree = os.environ["KESTREL_BUILD_TREE"]
        started = time.monotonic()
        ended = wine_processes.end_servers([tree])
        remaining = wine_processes.wait_until_gone([tree], ENDED_WITHIN_SECONDS)
        print(f"\n{len(ended)} processes of the prefixes, all gone within {time.monotonic() - started:.1f} s")
        fail_if_left(self, tree, remaining)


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
            self.assertTrue(winerun.wait_for(
                lambda: suite.poll() is not None or any(fixtures in process.command
                                                        for process in wine_processes.processes_in([prefix])), 60),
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
        fail_if_left(self, prefix, wine_processes.wait_until_gone([prefix], INTERRUPTED_WITHIN_SECONDS))


if __name__ == "__main__":
    unittest.main()
