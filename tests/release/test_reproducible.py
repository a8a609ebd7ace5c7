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


def build_launcher(epoch, log):
    """The launcher alone, configured and built with the presets as `make` does, output to log."""
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("MAKE") and name not in ("MFLAGS", "SOURCE_DATE_EPOCH")}
    # The date is given to the configuration alone: the build must carry it to the linker itself.
    configure_environment = dict(environment, SOURCE_DATE_EPOCH=str(epoch))
    with log.open("w") as output:
        for command, command_environment in (
                (["cmake", "--preset", ARCH, "-DKESTREL_BUILD_TESTS=OFF"], configure_environment),
                (["cmake", "--build", "--preset", ARCH, "--target", "LauncherKestrel", "-j", str(os.cpu_count())],
                 environment)):
            result = subprocess.run(command, cwd=SECOND_SOURCE, env=command_environment, stdin=subprocess.DEVNULL,
                                    stdout=output, stderr=subprocess.STDOUT, check=False)
            if result.returncode != 0:
                output.close()
                raise AssertionError("%s failed in %s:\n%s" % (" ".join(command), SECOND_SOURCE,
                                                               "\n".join(log.read_text().splitlines()[-30:])))
    return (SECOND_SOURCE / "build" / ARCH / UNSIGNED).read_bytes()


def time_stamp(data):
    return pefile.PE(data=data, fast_load=True).FILE_HEADER.TimeDateStamp


class ReproducibleBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.first = (FIRST_BUILD / UNSIGNED).read_bytes()
        cls.epoch = int((FIRST_BUILD / "source-date-epoch").read_text())
        started = time.monotonic()
        copy_working_tree()
        cls.second = build_launcher(cls.epoch, SECOND_SOURCE.parent / ("second-build-%s.log" % ARCH))
        cls.seconds = time.monotonic() - started

    def test_a_second_build_elsewhere_links_the_same_bytes(self):
        self.assertEqual(time_stamp(self.first), self.epoch, "the link time stamp is not the commit date")
        self.assertNotEqual(len(str(SECOND_SOURCE)), len(str(SOURCE)))
        differences = pe_differences.report(self.first, self.second)
        if differences:
            self.fail("the build in '%s' differs from the first one:\n  %s" % (SECOND_SOURCE, "\n  ".join(differences)))
        print("%s: %d bytes, the same from '%s' and '%s' (copy and second build %.0f s)"
              % (ARCH, len(self.first), SOURCE, SECOND_SOURCE, self.seconds), file=sys.stderr)

    def test_a_new_commit_date_relinks(self):
        # Nothing else changed: only the date can make the build link again.
        later = build_launcher(self.epoch + 1, SECOND_SOURCE.parent / ("later-build-%s.log" % ARCH))
        self.assertEqual(time_stamp(later), self.epoch + 1)


if __name__ == "__main__":
    unittest.main()
