"""Every case of the check kit shown failing for the fault it looks for: the kit under 32-bit Wine
against test builds of the launcher with one fault each (declared in tests/wine/faults/fault_builds.py,
never the shipped file), each run with `--case` for a few cases. Each selection fails exactly the
cases its fault touches, each with the line the table gives, passes the others (at least one
case that the fault leaves alone, so that a build that fails everything is not mistaken for the
fault being seen) and "nothing left behind", which always runs, and the kit exits with 1. A build
without a fault passes every case it runs, and the kit exits with 0.

The fault builds are unsigned, so the signature case is never selected. Environment as for
test_check.py, whose run and reading of the kit this reuses; the fault builds lie in
KESTREL_FIXTURES/faults. Exits with 77 (skipped) where this machine cannot run x86 programs.
"""

import contextlib
import pathlib
import re
import time
import unittest

import fault_builds
import winerun
from fault_builds import FAULTS, PASSES
from test_check import (ALL_PASSED, CASES, CHECK, CLOSING_LINE, FIXTURES, SKIPPED_UNDER_WINE, SOME_FAILED,
                        WORK, CheckRun, prefix)

FAULT_BUILDS = FIXTURES / "faults"
LEFT_BEHIND = "nothing left behind"
FAULT_SOURCES = pathlib.Path(fault_builds.__file__).parent
DOCS = FAULT_SOURCES.parents[2] / "docs" / "windows-check.md"


def docs_rows(text):
    """The fault table of docs/windows-check.md as {fault: (the build, cases it fails, cases it
    passes)}, the cases being the backquoted names among CASES in their columns."""
    rows = {}
    for line in text.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split(" | ")]
        if len(cells) == 4 and re.fullmatch(r"`\w+`", cells[0]) and cells[0] != "`fault`":
            named = [{name for name in re.findall(r"`([^`]+)`", cell) if name in CASES} for cell in cells[2:]]
            rows[cells[0].strip("`")] = (cells[1], *named)
    return rows


class FaultTableTest(unittest.TestCase):
    """The declaration itself: a misspelt case would be refused by the kit, and a row of a fault
    without a case that passes, or without one that fails, would show nothing of its fault. Each row
    has its code and each fault's code its row (a build no row runs fails nothing), and the docs'
    table says what the rows say."""

    def test_each_row_names_known_cases_one_that_fails_and_one_that_passes(self):
        for fault in FAULTS:
            with self.subTest(fault.name):
                if fault.judged_by:
                    # Shown by another suite: no case of the kit, and that suite starts the build.
                    self.assertEqual(fault.cases, {}, f"cases of the kit, for a fault that {fault.judged_by} shows")
                    suite = (FAULT_SOURCES.parent / fault.judged_by).read_text()
                    self.assertTrue(f"kestrel_fault_{fault.name}.exe" in suite, f"{fault.judged_by} does not start the build")
                    continue
                self.assertEqual([name for name in fault.cases if name not in CASES], [], "cases the kit does not have")
                self.assertNotIn(LEFT_BEHIND, fault.cases, "it always runs")
                self.assertIn(PASSES, fault.cases.values(), "no case that must pass")
                failing = [name for name, pattern in fault.cases.items() if pattern is not PASSES]
                if fault.has_a_fault:
                    self.assertNotEqual(failing, [], "no case that must fail")
                else:
                    self.assertEqual(failing, [], "cases that must fail, against a build without a fault")

    def test_each_fault_has_its_code_and_each_code_its_row(self):
        sources = {path.stem for path in FAULT_SOURCES.glob("*.cpp")} - {"FaultPlatform"}
        names = [fault.name for fault in FAULTS]
        self.assertEqual(sorted(set(names)), sorted(names), "faults declared twice")
        self.assertEqual(sorted(sources - set(names)), [], f"fault code in {FAULT_SOURCES} that no row of fault_builds.py runs")
        self.assertEqual(sorted(set(names) - sources), [], f"rows of fault_builds.py without their <name>.cpp in {FAULT_SOURCES}")

    def test_the_docs_table_says_what_the_rows_say(self):
        documented = docs_rows(DOCS.read_text(encoding="utf-8"))
        self.assertEqual(list(documented), [fault.name for fault in FAULTS], f"the faults of {DOCS}'s table, in order")
        for fault in FAULTS:
            with self.subTest(fault.name):
                failing = {name for name, pattern in fault.cases.items() if pattern is not PASSES}
                self.assertEqual(documented[fault.name], (fault.build, failing, set(fault.cases) - failing),
                                 "the docs' row: the build, the cases it fails, the cases it passes")


class FaultsTest(unittest.TestCase):
    def test_each_fault_fails_exactly_its_cases(self):
        for fault in (fault for fault in FAULTS if not fault.judged_by):
            with self.subTest(fault.name):
                build = FAULT_BUILDS / f"kestrel_fault_{fault.name}.exe"
                self.assertTrue(build.exists(), f"{build} is not built (make test builds it)")
                arguments = [*fault.options, *(argument for name in fault.cases for argument in ("--case", name))]
                started = time.monotonic()
                with (winerun.xp_shell(prefix, "x86", FIXTURES, "LauncherKestrel.exe") if fault.under_xp_shell
                      else contextlib.nullcontext()):
                    run = CheckRun(build, *arguments, name=f"fault-{fault.name}")
                print(f"\n{fault.name} ({time.monotonic() - started:.1f} s):\n" + "\n".join(run.lines))
                self.assertRunFailsExactly(fault, run)

    def assertRunFailsExactly(self, fault, run):
        cases = fault.cases
        output = "\n".join(run.lines) or run.errors
        found, order = run.cases()
        expected_order = [name for name in CASES if name in cases or name == LEFT_BEHIND]
        self.assertEqual(order, expected_order, f"{fault.name}: the cases the kit ran\n{output}")
        for name, pattern in cases.items():
            verdict, detail = found[name]
            if verdict == "skipped" and name in SKIPPED_UNDER_WINE:
                # What this Wine cannot do, for the reason it gives: said, never passed over in silence.
                self.assertRegex(detail, SKIPPED_UNDER_WINE[name])
                if pattern is not PASSES:
                    print(f"{fault.name}: {name!r} not reached under this Wine: {detail}")
            elif pattern is PASSES:
                self.assertEqual(verdict, "passed", f"{fault.name}: {name!r} must pass, the fault leaves it alone: {detail}")
            else:
                self.assertEqual(verdict, "failed",
                                 f"{fault.name}: {name!r} must fail for this fault, but {verdict}: the kit did not see it")
                self.assertRegex(detail, f"^(?:{pattern})$", f"{fault.name}: {name!r} failed otherwise than for this fault")
        self.assertEqual(found[LEFT_BEHIND][0], "passed", f"{fault.name}: {found[LEFT_BEHIND][1]}")
        verdicts = [verdict for verdict, _ in found.values()]
        closing = CLOSING_LINE.fullmatch(run.lines[-1]) if run.lines else None
        self.assertIsNotNone(closing, f"{fault.name}: no closing count\n{output}")
        self.assertEqual(tuple(int(count or 0) for count in closing.groups()),
                         (verdicts.count("passed"), verdicts.count("failed"), verdicts.count("skipped"),
                          verdicts.count("could not run here")),
                         f"{fault.name}: the closing count, of the cases run alone")
        self.assertEqual(run.code, SOME_FAILED if "failed" in verdicts else ALL_PASSED,
                         f"{fault.name}: the kit's exit code\n{output}")
        if fault.has_a_fault and "failed" not in verdicts:
            print(f"{fault.name}: no case of its fault reached under this Wine; only a system that runs them shows it")


if __name__ == "__main__":
    winerun.run_suite(prefix, WORK, "x86", CHECK, "the check kit against the fault builds")
