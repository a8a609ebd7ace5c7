"""The file as the system's own calls read it, under Wine: the icons Explorer shows, the strings
of the properties page, and the activation context the loader builds from the manifest.

Environment: KESTREL_EXECUTABLE, KESTREL_ARCH (x86 or x64, the executable's), KESTREL_PROBE (the
probe program of the same architecture), KESTREL_WINE_PREFIX, and PYTHONPATH reaching the Wine
helpers. Run as a program, it exits with 77 (skipped) where this machine cannot run the probe.
"""

import os
import pathlib
import sys
import unittest

import winerun

import shipped_file
import test_version_block

ARCH = os.environ["KESTREL_ARCH"]
PROBE = pathlib.Path(os.environ["KESTREL_PROBE"])
ACTCTX_RUN_LEVEL_AS_INVOKER = "1"
ASSEMBLY_ARCHITECTURE = {"x86": "x86", "x64": "amd64"}[ARCH]
SKIPPED = 77

prefix = winerun.Prefix(os.environ["KESTREL_WINE_PREFIX"])
readings = {}


def setUpModule():
    result = prefix.directory.parent / f"shell-view-{ARCH}.txt"
    result.unlink(missing_ok=True)
    code, stderr = prefix.run([winerun.LOADERS[ARCH], PROBE, winerun.windows_path(shipped_file.path()), ARCH,
                               winerun.windows_path(result)])
    if code != 0 or not result.exists():
        raise RuntimeError(f"the probe failed ({code}): {stderr}")
    readings.update(line.split("=", 1) for line in result.read_text(encoding="utf-8").splitlines())


def reading(key):
    value = readings.get(key)
    if value is None or value.startswith("error:"):
        raise AssertionError(f"{key}: {value}")
    return value


class ShellIconTest(unittest.TestCase):
    def test_one_icon_in_large_and_small_views(self):
        cases = [("icon_groups", "1"), ("large_icon", "32x32"), ("small_icon", "16x16")]
        for key, expected in cases:
            with self.subTest(key):
                self.assertEqual(reading(key), expected)


class PropertiesPageTest(unittest.TestCase):
    def test_version_found_through_the_translation(self):
        self.assertEqual(reading("translation"), test_version_block.STRING_TABLE_KEY.decode())
        self.assertEqual(reading("fixed_file_version"), "1.0.0.1")
        # Each rule's loop below checks the strings of version_strings.txt that the rule selects.
        for rule, selected in (("is", test_version_block.FIXED_STRINGS), ("given", test_version_block.GIVEN_STRINGS),
                               ("same as", test_version_block.SAME_STRINGS)):
            self.assertTrue(selected, f"version_strings.txt has no string of the rule {rule!r}: nothing would be checked")
        for key, expected in test_version_block.FIXED_STRINGS.items():
            with self.subTest(key.decode()):
                self.assertEqual(reading("version." + key.decode()), expected.decode())
        for key in test_version_block.GIVEN_STRINGS:
            with self.subTest(key.decode()):
                self.assertTrue(reading("version." + key.decode()).strip())
        for key, same_as in test_version_block.SAME_STRINGS.items():
            with self.subTest(key.decode()):
                self.assertEqual(reading("version." + key.decode()), reading("version." + same_as.decode()))


class ActivationContextTest(unittest.TestCase):
    def test_loader_accepts_the_manifest(self):
        self.assertEqual(reading("manifest"), "accepted")

    def test_runs_as_invoker_and_dpi_aware(self):
        cases = [("run_level", ACTCTX_RUN_LEVEL_AS_INVOKER), ("ui_access", "0"), ("dpi_aware", "true")]
        for key, expected in cases:
            with self.subTest(key):
                self.assertEqual(reading(key), expected)

    def test_resolves_common_controls_6_of_the_file_architecture(self):
        (identity,) = [value for key, value in readings.items() if key.startswith("assembly.")]
        name, *attributes = identity.split(",")
        attributes = dict(attribute.split("=", 1) for attribute in attributes)
        self.assertEqual(name, "Microsoft.Windows.Common-Controls")
        self.assertEqual(attributes["processorArchitecture"], f'"{ASSEMBLY_ARCHITECTURE}"')
        self.assertEqual(attributes["publicKeyToken"], '"6595b64144ccf1df"')
        self.assertRegex(attributes["version"], r'^"6\.')

    def test_loads_the_side_by_side_common_controls(self):
        # The library of that assembly, not the system folder's version 5 of the same name.
        self.assertIn(winerun.COMMON_CONTROLS_6[ARCH], reading("common_controls").lower())


def main():
    with prefix.serving():
        reason = winerun.why_programs_cannot_run(prefix, ARCH, PROBE)
        if reason:
            print(f"SKIPPED: the {ARCH} file was not read through the system's calls: {reason}.")
            sys.exit(SKIPPED)
        unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
