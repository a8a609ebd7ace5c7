"""Every clean build of these sources links the same launcher bytes. reprotest, the
reproducible-builds project's tool, builds this working tree twice: a control build, and one that
varies everything reprotest can vary without another user or namespaces of its own (VARIATIONS).
Both must link the bytes of the first build, build/<arch>/unsigned/LauncherKestrel.exe.

The sources are a copy of the working tree without its history, so with its uncommitted changes,
in a folder whose name has a blank and a non-ASCII character; reprotest builds them in two
folders of different lengths. The first build's commit date reaches the configuration alone
(SOURCE_DATE_EPOCH), so the build must carry it to the linker. Each build links with a later date
first and then with that one: its bytes match only if a new date relinks the launcher.

reprotest's own folders may hold no blank (its test-bed protocol splits at blanks), so they lie in
the system's temporary folder. A difference is told in the PE format's terms (pe_differences),
and diffoscope's report is kept in KESTREL_WORK beside reprotest's log.

Environment: KESTREL_ARCH; KESTREL_SOURCE_DIR, the working tree; KESTREL_WINDOWS_BUILD_ROOT, the
first build's trees; KESTREL_WORK, where the logs go.
"""

import contextlib
import os
import pathlib
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import pefile

from release import pe_differences

ARCH = os.environ["KESTREL_ARCH"]
SOURCE = pathlib.Path(os.environ["KESTREL_SOURCE_DIR"])
FIRST_BUILD = pathlib.Path(os.environ["KESTREL_WINDOWS_BUILD_ROOT"]) / ARCH
WORK = pathlib.Path(os.environ["KESTREL_WORK"])
UNSIGNED = pathlib.Path("unsigned") / "LauncherKestrel.exe"
TREE = "Kestrel \u00e9 " + ARCH
# Outputs of the first build and the history, none of which a build of the sources reads.
NOT_SOURCES = {"build", "dist", ".git"}
# reprotest's variations, less user_group (it needs other users to build as) and domain_host (it
# needs a UTS namespace, through sudo or a user namespace).
VARIATIONS = ["environment", "build_path", "kernel", "aslr", "num_cpus", "time", "fileordering", "home",
              "locales", "exec_path", "timezone", "umask"]
# Well within CTest's limit, so that the test ends reprotest's session itself.
REPROTEST_SECONDS = 600
LEFT_OUT = {"user_group": "it needs other users to build as",
            "domain_host": "it needs a namespace of its own for the host and domain names"}


def why_file_order_cannot_vary(scratch):
    """None where disorderfs (a FUSE file system) can mount here, else why not: a root without
    /dev/fuse, or one where FUSE may not mount."""
    if not pathlib.Path("/dev/fuse").exists():
        return "there is no /dev/fuse for disorderfs"
    source, mount = scratch / "fuse-probe-source", scratch / "fuse-probe"
    source.mkdir()
    mount.mkdir()
    mounted = subprocess.run(["disorderfs", "-q", str(source), str(mount)], capture_output=True, text=True)
    if mounted.returncode != 0:
        return "disorderfs could not mount (%s)" % (mounted.stderr.strip() or "exit code %d" % mounted.returncode)
    subprocess.run(["fusermount", "-u", str(mount)], check=True)
    return None


def build_command(epoch):
    """The launcher alone, configured and built with the presets as `make` does."""
    configure = "cmake --preset %s -DKESTREL_BUILD_TESTS=OFF" % ARCH
    build = 'cmake --build --preset %s --target LauncherKestrel -j "$(nproc)"' % ARCH
    return " && ".join(["cd " + shlex.quote(TREE),
                        "SOURCE_DATE_EPOCH=%d %s" % (epoch + 1, configure), build,
                        "SOURCE_DATE_EPOCH=%d %s" % (epoch, configure), build])


def time_stamp(data):
    return pefile.PE(data=data, fast_load=True).FILE_HEADER.TimeDateStamp


class ReproducibleBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.first = (FIRST_BUILD / UNSIGNED).read_bytes()
        cls.epoch = int((FIRST_BUILD / "source-date-epoch").read_text())
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="kestrel-reprotest-%s-" % ARCH))
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        if any(character.isspace() for character in str(cls.scratch)):
            raise RuntimeError("reprotest cannot work in %s, whose path has a blank: set TMPDIR" % cls.scratch)
        started = time.monotonic()
        shutil.copytree(SOURCE, cls.scratch / "source" / TREE, symlinks=True,
                        ignore=lambda folder, names: NOT_SOURCES & set(names) if pathlib.Path(folder) == SOURCE else ())

        cls.left_out = dict(LEFT_OUT)
        reason = why_file_order_cannot_vary(cls.scratch)
        if reason:
            cls.left_out["fileordering"] = reason
        variations = [variation for variation in VARIATIONS if variation not in cls.left_out]

        # None of the outer make's settings, nor a date the build must find on its own.
        environment = {name: value for name, value in os.environ.items()
                       if not name.startswith("MAKE") and name not in ("MFLAGS", "SOURCE_DATE_EPOCH")}
        environment["TMPDIR"] = str(cls.scratch)
        cls.store = cls.scratch / "store"
        cls.log = WORK / ("reprotest-%s.log" % ARCH)
        WORK.mkdir(parents=True, exist_ok=True)
        with cls.log.open("w") as output:
            reprotest = subprocess.Popen(
                ["reprotest", "--verbosity", "1", "--variations=" + ",".join(["-all"] + variations),
                 "--store-dir", str(cls.store), "--build-command", build_command(cls.epoch),
                 str(cls.scratch / "source"), shlex.quote(str(pathlib.Path(TREE, "build", ARCH) / UNSIGNED))],
                env=environment, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                start_new_session=True)
            try:
                cls.returncode = reprotest.wait(timeout=REPROTEST_SECONDS)
            finally:
                # A reprotest that fails early leaves its test-bed server running: nothing of its
                # session may outlive it.
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(reprotest.pid, signal.SIGKILL)
        cls.seconds = time.monotonic() - started
        cls.variations = variations

    def artifact(self, build):
        path = self.store / build / "source-root" / TREE / "build" / ARCH / UNSIGNED
        return path.read_bytes() if path.exists() else None

    def test_varied_builds_link_the_first_build_s_bytes(self):
        self.assertEqual(time_stamp(self.first), self.epoch, "the link time stamp is not the commit date")
        control, experiment = self.artifact("control"), self.artifact("experiment-1")
        if self.returncode != 0:
            report = self.store / "experiment-1.diffoscope.out"
            if report.exists():
                shutil.copy(report, WORK / ("diffoscope-%s.txt" % ARCH))
            told = ["reprotest failed (exit code %d); its log: %s" % (self.returncode, self.log)]
            if control is not None and experiment is not None:
                told += ["the varied build differs from the control build (diffoscope's report: %s):"
                         % (WORK / ("diffoscope-%s.txt" % ARCH))]
                told += ["  " + line for line in pe_differences.report(control, experiment) or ["(the same bytes)"]]
            self.fail("\n".join(told + self.log.read_text(errors="replace").splitlines()[-20:]))
        differences = pe_differences.report(self.first, control)
        if differences:
            self.fail("reprotest's builds differ from the first one:\n  " + "\n  ".join(differences))
        print("%s: %d bytes, the same from '%s' and from reprotest's builds of a copy, varying %s (%.0f s); "
              "left out: %s" % (ARCH, len(self.first), SOURCE, ", ".join(self.variations), self.seconds,
                                "; ".join("%s, as %s" % item for item in self.left_out.items())),
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
