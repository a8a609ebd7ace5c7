"""A second clean build of this working tree, in another folder and at another time, must link
the very bytes of the first build's launcher.

The copy's folder has a path of another length, with a blank and a non-ASCII character in it, and
holds no history: it builds with the commit date the first build used, and with the working
tree's uncommitted changes, which a checkout of the commit would not have.

Environment: KESTREL_ARCH; KESTREL_SOURCE_DIR, the working tree; KESTREL_WINDOWS_BUILD_ROOT, the
first build's trees; KESTREL_WORK, where the second build goes.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import time
import unittest

import pefile

import pe_differences

ARCH = os.environ["KESTREL_ARCH"]
SOURCE = pathlib.Path(os.environ["KESTREL_SOURCE_DIR"])
FIRST_BUILD = pathlib.Path(os.environ["KESTREL_WINDOWS_BUILD_ROOT"]) / ARCH
SECOND_SOURCE = pathlib.Path(os.environ["KESTREL_WORK"]) / ("second build \u00e9 " + ARCH)
UNSIGNED = pathlib.Path("unsigned") / "LauncherKestrel.exe"
# Outputs of the first build and the history, none of which a build of the sources reads.
NOT_SOURCES = {"build", "dist", ".git"}


def copy_working_tree():
    shutil.rmtree(SECOND_SOURCE, ignore_errors=True)
    shutil.copytree(SOURCE, SECOND_SOURCE, symlinks=True,
                    ignore=lambda folder, names: NOT_SOURCES & set(names) if pathlib.Path(folder) == SOURCE else ())


def build_launcher(epoch):
    """The launcher alone, configured and built with the presets as `make` does; the output goes
    to a log file beside the copy."""
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("MAKE") and name != "MFLAGS"}  # nothing of an outer make's jobs
    environment["SOURCE_DATE_EPOCH"] = str(epoch)
    log = SECOND_SOURCE.parent / ("second-build-%s.log" % ARCH)
    with log.open("w") as output:
        for command in (["cmake", "--preset", ARCH, "-DKESTREL_BUILD_TESTS=OFF"],
                        ["cmake", "--build", "--preset", ARCH, "--target", "LauncherKestrel",
                         "-j", str(os.cpu_count())]):
            result = subprocess.run(command, cwd=SECOND_SOURCE, env=environment, stdin=subprocess.DEVNULL,
                                    stdout=output, stderr=subprocess.STDOUT, check=False)
            if result.returncode != 0:
                output.close()
                raise AssertionError("%s failed in %s:\n%s" % (" ".join(command), SECOND_SOURCE,
                                                               "\n".join(log.read_text().splitlines()[-30:])))


class ReproducibleBuildTest(unittest.TestCase):
    def test_a_second_build_elsewhere_links_the_same_bytes(self):
        first = (FIRST_BUILD / UNSIGNED).read_bytes()
        epoch = int((FIRST_BUILD / "source-date-epoch").read_text())
        self.assertEqual(pefile.PE(data=first, fast_load=True).FILE_HEADER.TimeDateStamp, epoch,
                         "the link time stamp is not the commit date")
        self.assertNotEqual(len(str(SECOND_SOURCE)), len(str(SOURCE)))

        started = time.monotonic()
        copy_working_tree()
        build_launcher(epoch)
        seconds = time.monotonic() - started

        second = (SECOND_SOURCE / "build" / ARCH / UNSIGNED).read_bytes()
        differences = pe_differences.report(first, second)
        self.assertIsNone(differences, "the build in '%s' differs from the first one:\n  %s"
                          % (SECOND_SOURCE, "\n  ".join(differences or ())))
        print("%s: %d bytes, the same from '%s' and '%s' (second build %.0f s)"
              % (ARCH, len(first), SOURCE, SECOND_SOURCE, seconds), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
