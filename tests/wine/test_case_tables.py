"""The reader of the tables that the Wine suites share with the check kit: each escape, and a
backslash that begins none, which the kit's own reader refuses too. Needs no Wine."""

import unittest

import case_tables


class EscapeTest(unittest.TestCase):
    def test_fields(self):
        cases = [
            ("plain", "a b", "a b"),
            ("tab, blank, backslash, nothing", r"\t\s\\\e", "\t \\"),
            ("a character repeated", r"x\[3]y", "xyyy"),
            ("an escaped backslash before a letter", r"\\q", "\\q"),
        ]
        for name, field, expected in cases:
            with self.subTest(name):
                self.assertEqual(case_tables.unescape(field, "here"), expected)

    def test_a_backslash_that_begins_no_escape(self):
        # Before a known escape, after one, and alone at the end.
        for field in (r"a\qb\t", r"\ta\q", "a\\"):
            with self.subTest(field):
                with self.assertRaisesRegex(case_tables.TableError, "an escape the tables do not know"):
                    case_tables.unescape(field, "here")

    def test_the_tables_read(self):
        self.assertTrue(case_tables.command_lines())
        self.assertTrue(case_tables.planted_dll_names())
        self.assertTrue(case_tables.launcher_names())
        self.assertTrue(case_tables.install_path_lengths())
        self.assertTrue(case_tables.version_strings())


if __name__ == "__main__":
    unittest.main()
