"""When a suite may leave an architecture's programs out: anywhere Wine cannot run them, except in
CI on amd64, where a skip would pass the shipped file untested and the run fails instead.

Runs no Wine: a stand-in prefix answers as Wine would. PYTHONPATH reaches tools/.
"""

import os
import pathlib
import unittest
from unittest import mock

import winerun

RAN = 2  # the exit code of a test program that ran, given no arguments
NOT_RUN = 53  # what Wine answers when it cannot start a program


class StandInPrefix:
    def __init__(self, exit_code):
        self.exit_code = exit_code

    def run(self, argv, timeout=120, debug=""):
        return self.exit_code, ""


class SkipRuleTest(unittest.TestCase):
    def check(self, ci, machine, loader_exists, exit_code):
        """winerun.why_programs_cannot_run's answer for x86 under these conditions: None, the
        reason, or the SystemExit it ends the run with."""
        loader = mock.Mock(spec=pathlib.Path)
        loader.exists.return_value = loader_exists
        environment = {"CI": ci} if ci is not None else {}
        with mock.patch.dict(os.environ, environment), \
                mock.patch.dict(winerun.LOADERS, {"x86": loader}), \
                mock.patch.object(winerun, "machine_architecture", return_value=machine):
            if ci is None:
                os.environ.pop("CI", None)
            try:
                return winerun.why_programs_cannot_run(StandInPrefix(exit_code), "x86", "holder.exe")
            except SystemExit as exit:
                return exit

    def test_runs_wherever_wine_runs_the_programs(self):
        for ci in (None, "true"):
            with self.subTest(ci=ci):
                self.assertIsNone(self.check(ci, "amd64", True, RAN))

    def test_skip_allowed_outside_ci_on_amd64(self):
        # (CI, machine): a developer's amd64 machine, any other CI value, CI on a machine that has
        # no 32-bit Wine to install
        cases = [(None, "amd64"), ("false", "amd64"), ("1", "amd64"), ("true", "arm64"), (None, "arm64")]
        for ci, machine in cases:
            for loader_exists, exit_code in ((False, RAN), (True, NOT_RUN)):
                with self.subTest(ci=ci, machine=machine, loader_exists=loader_exists):
                    reason = self.check(ci, machine, loader_exists, exit_code)
                    self.assertIsInstance(reason, str)
                    self.assertIn("x86", reason)

    def test_ci_on_amd64_fails_instead_of_skipping(self):
        for loader_exists, exit_code, why in ((False, RAN, "no Wine loader"), (True, NOT_RUN, "exit code 53")):
            with self.subTest(why):
                ended = self.check("true", "amd64", loader_exists, exit_code)
                self.assertIsInstance(ended, SystemExit)
                self.assertTrue(ended.code, "a failed run, not a passed one")
                self.assertIn(why, str(ended.code))
                self.assertIn("CI=true on amd64", str(ended.code))


if __name__ == "__main__":
    unittest.main()
