"""The check kit's benchmark (dist/windows-check/KestrelBench.exe) under 32-bit Wine, in a few
rounds: the form of what it prints and keeps, its figures read back against each other, and the
ways it ends without a figure. The times themselves are not judged: the program only measures.

Environment: KESTREL_BENCH (the kit's program), KESTREL_LAUNCHER, KESTREL_ARCH (the launcher's),
KESTREL_FIXTURES (the Wine suites' fixtures of that architecture), KESTREL_WORK,
KESTREL_WINE_PREFIX; PYTHONPATH reaching tools/. Exits with 77 (skipped) where this machine cannot
run x86 programs.
"""

import os
import pathlib
import re
import shutil
import unittest

import winerun
from launcher_case import ARCH, FIXTURES, LAUNCHER, MUTEX_NAME, WORK, prefix

BENCH = pathlib.Path(os.environ["KESTREL_BENCH"])
MEASURED, LAUNCH_FAILED, CANNOT_RUN = 0, 1, 2
WINE = winerun.LOADERS["x86"]  # the kit is x86 whatever the launcher is
ROUNDS = 3
NUMBER = r"(\d+\.\d{3})"
ROW = re.compile(rf"\| (launcher|floor) \| (\d+) \| {NUMBER} \| {NUMBER} \| {NUMBER} \| {NUMBER}x \|")


class BenchRun:
    """One run of the benchmark: its exit code, console lines, standard error and report."""

    def __init__(self, launcher, *arguments, name="bench", bench=BENCH):
        report = WORK / f"{name}.txt"
        report.unlink(missing_ok=True)
        argv = [WINE, bench, "--report", winerun.windows_path(report), *arguments]
        if launcher is not None:
            argv.append(winerun.windows_path(launcher))
        self.code, self.errors = prefix.run(argv, timeout=300)
        self.errors = self.errors.replace("\r", "")
        self.lines = prefix.last_output().splitlines()
        self.report = report.read_text(encoding="utf-8-sig").splitlines() if report.exists() else None


def staged_folders_left():
    """The benchmark's folders left in the prefix's temporary folders; fails where there is no
    temporary folder to look in, so that an empty answer means something."""
    temporaries = [path for pattern in ("drive_c/users/*/AppData/Local/Temp", "drive_c/users/*/Temp")
                   for path in prefix.directory.glob(pattern) if path.is_dir()]
    if not temporaries:
        raise AssertionError(f"no temporary folder under {prefix.directory}/drive_c/users")
    return sorted(str(found) for temporary in temporaries for found in temporary.glob("KestrelBench-*"))


class TrialRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = BenchRun(LAUNCHER, "--rounds", str(ROUNDS), "--warm-up", "1")
        print(f"\nthe benchmark against {LAUNCHER} ({ARCH}):\n" + "\n".join(cls.bench.lines) + cls.bench.errors)

    def test_it_measures_and_says_on_what(self):
        self.assertEqual(self.bench.code, MEASURED, "\n".join(self.bench.lines) + self.bench.errors)
        expected = [
            r"KestrelBench: whole launches, from just before the creation to the end with the companion started",
            rf"launcher: .*LauncherKestrel\.exe \({ARCH}\)",
            r"system: Windows .+ \(\d+\.\d+, build \d+.*\)",
            r"product \(registry\): .*",
            r"long paths: LongPathsEnabled (\d+|not set)",
            r"Wine: .+",
            r"processor: x64(, .*)?",
            r"bench process: x86, IsWow64Process2: process x86, native x64 \(WOW64\)",
            r"session: \d+( \(the services' session\))?",
            r"window station: .+, (interactive|not interactive \(.*\)|not known \(.*\)); desktop .+",
            r"elevated: (no|yes \(.*\))",
            r"logical processors: \d+",
            r"hypervisor: (present \(.*\)|none reported by the processor|not known \(.*\))",
            r"timer: QueryPerformanceCounter, [1-9]\d* counts a second",
            rf"rounds: {ROUNDS} of each, interleaved in a fresh order each round, after 1 untimed warm-up runs of each",
            re.escape("| candidate | runs | min ms | median ms | max ms | vs floor |"),
            re.escape("| --- | ---: | ---: | ---: | ---: | ---: |"),
            ROW.pattern, ROW.pattern,
            rf"ratio of the medians, launcher to floor: {NUMBER}",
            r"fewer than 30 rounds: a trial of the benchmark, not a figure",
        ]
        self.assertEqual(len(self.bench.lines), len(expected), "\n".join(self.bench.lines))
        for line, pattern in zip(self.bench.lines, expected):
            with self.subTest(pattern):
                self.assertRegex(line, f"^{pattern}$")

    def test_the_figures_agree(self):
        rows = {match.group(1): [float(value) for value in match.groups()[2:]]
                for match in map(ROW.fullmatch, self.bench.lines) if match}
        self.assertEqual(sorted(rows), ["floor", "launcher"], "\n".join(self.bench.lines))
        for name, (least, median, most, _) in rows.items():
            with self.subTest(name):
                self.assertTrue(0 < least <= median <= most, rows[name])
        self.assertEqual(rows["floor"][3], 1.0)
        ratio = float(re.search(rf"ratio of the medians, launcher to floor: {NUMBER}", "\n".join(self.bench.lines)).group(1))
        self.assertAlmostEqual(ratio, rows["launcher"][1] / rows["floor"][1], delta=0.002)
        self.assertAlmostEqual(ratio, rows["launcher"][3], delta=0.001)
        self.assertIn(f"| launcher | {ROUNDS} |", "\n".join(self.bench.lines))

    def test_the_report_holds_what_it_printed(self):
        self.assertEqual(self.bench.report, self.bench.lines)

    def test_nothing_is_left_behind(self):
        self.assertEqual(staged_folders_left(), [])


@unittest.skipUnless(ARCH == "x86", "which program each row timed is the program's own doing, whatever the launcher")
class EachRowTimesWhatItNamesTest(unittest.TestCase):
    """The floor slowed by 300 ms stands in for one candidate at a time, the floor itself for the
    other: the row that names the slowed one is slower than the other by most of the slowing. A
    benchmark that timed one program for both rows, or swapped them, fails one of the two runs.
    Each row is the other's control, timed in the same rounds: a loaded machine slows both, and
    no time is held to a bound of its own. Medians, since a loaded machine's fastest run of a
    few is luck."""

    SLOWED_MS = 300

    def rows(self, run):
        self.assertEqual(run.code, MEASURED, "\n".join(run.lines) + run.errors)
        return {match.group(1): float(match.group(4)) for match in map(ROW.fullmatch, run.lines) if match}

    def test_each_row_times_what_it_names(self):
        floor, slowed = BENCH.parent / "fixtures" / "x86" / "kestrel_bench_floor.exe", FIXTURES / "kestrel_bench_floor_slowed.exe"
        # A copy of the kit whose floor is the slowed one.
        kit = winerun.fresh_directory(WORK / "slowed-floor kit")
        (kit / "fixtures" / "x86").mkdir(parents=True)
        shutil.copy(BENCH, kit / BENCH.name)
        shutil.copy(BENCH.parent / "fixtures" / "x86" / "kestrel_bench_companion.exe", kit / "fixtures" / "x86")
        shutil.copy(slowed, kit / "fixtures" / "x86" / "kestrel_bench_floor.exe")
        for slowed_row, bench, launcher in (("launcher", BENCH, slowed), ("floor", kit / BENCH.name, floor)):
            with self.subTest(slowed=slowed_row):
                medians = self.rows(BenchRun(launcher, "--rounds", "5", "--warm-up", "0", name=f"slowed-{slowed_row}", bench=bench))
                other = "floor" if slowed_row == "launcher" else "launcher"
                self.assertGreater(medians[slowed_row] - medians[other], self.SLOWED_MS / 2, medians)


@unittest.skipUnless(ARCH == "x86", "the refusals are the program's own, whatever the launcher; once is enough")
class WithoutAFigureTest(unittest.TestCase):
    def test_a_launch_that_starts_no_companion_fails_the_run(self):
        # The bench's own companion stands in for the launcher: it ends at once and starts nothing.
        run = BenchRun(BENCH.parent / "fixtures" / "x86" / "kestrel_bench_companion.exe", "--rounds", "2", name="failed")
        self.assertEqual(run.code, LAUNCH_FAILED, "\n".join(run.lines) + run.errors)
        self.assertEqual(run.lines[-1], "failed: launcher, warm-up run 1: 1 processes ran in its job, not 2 (itself and the companion)")
        self.assertFalse(any(ROW.fullmatch(line) for line in run.lines), "a time of a run that did not launch was shown")
        self.assertEqual(run.report, run.lines)
        self.assertEqual(staged_folders_left(), [])

    def test_refusals(self):
        missing = WORK / "no such folder" / "LauncherKestrel.exe"
        not_a_program = WORK / "not a program.exe"
        not_a_program.write_text("MZ, but no more\n")
        usage = re.escape(r"usage: KestrelBench.exe [--rounds N] [--warm-up N] [--report FILE] path\to\LauncherKestrel.exe")
        cases = [
            ("no file named", None, (), usage),
            ("an unknown option", LAUNCHER, ("--fast",), usage + r' \("--fast" is not one of these\)'),
            ("an option without its value", None, ("--report",), usage + r" \(--report needs a value\)"),
            ("no rounds", LAUNCHER, ("--rounds", "0"), r'--rounds "0": not a number of rounds from 1 to 100000'),
            ("rounds that are no number", LAUNCHER, ("--rounds", "3x"), r'--rounds "3x": not a number of rounds from 1 to 100000'),
            ("a warm-up below zero", LAUNCHER, ("--warm-up", "-1"), r'--warm-up "-1": not a number of runs from 0 to 100000'),
            ("a missing file", missing, (), re.escape(winerun.windows_path(missing)) + ": no such file"),
            ("not a program", not_a_program, (), re.escape(winerun.windows_path(not_a_program)) + ": is not a Windows program"),
            ("a DLL", FIXTURES / "kestrel_planted.dll", (), r".*kestrel_planted\.dll: is not a Windows program \(a DLL or an object\)"),
        ]
        for name, launcher, arguments, expected in cases:
            with self.subTest(name):
                run = BenchRun(launcher, *arguments, name="refused")
                self.assertEqual(run.code, CANNOT_RUN, "\n".join(run.lines) + run.errors)
                self.assertEqual(run.lines, [])
                self.assertRegex(run.errors, rf"(?m)^KestrelBench: {expected}$")
                self.assertIsNone(run.report, "a report was written")

    def test_a_launcher_at_work(self):
        with winerun.held_by_holder(prefix, winerun.LOADERS[ARCH], FIXTURES / "kestrel_holder.exe", "mutex", MUTEX_NAME, WORK):
            run = BenchRun(LAUNCHER, name="refused")
        self.assertEqual(run.code, CANNOT_RUN, "\n".join(run.lines) + run.errors)
        self.assertRegex(run.errors, r"(?m)^KestrelBench: the instance mutex exists: .*$")
        self.assertIsNone(run.report, "a report was written")
        self.assertEqual(staged_folders_left(), [])


if __name__ == "__main__":
    winerun.run_suite(prefix, WORK, "x86", BENCH, "the kit's benchmark")
