"""The reader of the tables of cases (kit/cases/case_tables.py), which the Wine suites import and
the kit's build runs: the texts it accepts, with the rows it reads, and the texts it refuses, each
at its line; the command the build runs, which stops at a malformed table with one line and writes
no header; and the header it writes, compiled, holding what the reader read. Needs no Wine.

Environment: KESTREL_CXX, a C++ compiler for this machine; KESTREL_WORK, a folder of this test's
own; PYTHONPATH reaching kit/cases."""

import collections
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest

import case_tables

SOURCE = pathlib.Path(__file__).resolve().parents[2]
READER = SOURCE / "kit" / "cases" / "case_tables.py"
DUMP = pathlib.Path(__file__).resolve().parent / "case_table_dump.cpp"
WORK = pathlib.Path(os.environ["KESTREL_WORK"])
C = case_tables.CommandLineCase
L = case_tables.LauncherNameCase
V = case_tables.VersionString
# A refusal: how its message, raised for a text read as `here`, begins (where, then what is wrong).
Refused = collections.namedtuple("Refused", "message")
ROW = "one\tquoted\t\\s/a\t/a"
# What Python's str.splitlines() ends a line at, besides the line feed and the carriage return;
# the kit keeps each in its field.
OTHER_LINE_BREAKS = {"vertical tab": "\v", "form feed": "\f", "file separator": "\x1c", "group separator": "\x1d",
                     "record separator": "\x1e", "next line (U+0085)": "\x85", "line separator (U+2028)": "\u2028",
                     "paragraph separator (U+2029)": "\u2029"}

# table, name, text (str, or bytes as they stand), the rows read or how the refusal begins
CASES = [
    ("command_lines.txt", "a row, its line ended by a line feed", ROW + "\n", [C("one", "quoted", " /a", "/a")]),
    ("command_lines.txt", "lines ended by a carriage return and a line feed, a comment among them",
     "# cases\r\n" + ROW + "\r\ntwo\tbare\t\\e\t\\e\r\n", [C("one", "quoted", " /a", "/a"), C("two", "bare", "", "")]),
    ("command_lines.txt", "the last line without its line feed", ROW, [C("one", "quoted", " /a", "/a")]),
    ("command_lines.txt", "a carriage return alone ends no line: two rows on one line, 7 fields",
     ROW + "\r" + ROW + "\n", Refused("here:1: 7 fields, not 4")),
    ("command_lines.txt", "a carriage return alone inside a name", "a\rb\tquoted\t\\e\t\\e\n",
     [C("a\rb", "quoted", "", "")]),
    *(("command_lines.txt", f"a {name} inside a name", f"a{character}b\tquoted\t\\e\t\\e\n",
       [C(f"a{character}b", "quoted", "", "")]) for name, character in OTHER_LINE_BREAKS.items()),
    ("command_lines.txt", "each spelling the kit starts a launcher by",
     "".join(f"{spelling} row\t{spelling}\t\\e\t\\e\n" for spelling in case_tables.SPELLINGS),
     [C(f"{spelling} row", spelling, "", "") for spelling in case_tables.SPELLINGS]),
    ("command_lines.txt", "an unknown spelling", "one\tQuoted\t\\e\t\\e\n", Refused("here:1: no spelling 'Quoted'")),
    ("command_lines.txt", "an unknown spelling after a good row", ROW + "\ntwo\tdouble-quoted\t\\e\t\\e\n",
     Refused("here:2: no spelling 'double-quoted'")),
    ("command_lines.txt", "an escape the tables do not know", "a\\qb\tquoted\t\\e\t\\e\n",
     Refused("here:1: an escape the tables do not know in 'a\\\\qb'")),
    ("command_lines.txt", "a backslash at a field's end", "a\\\tquoted\t\\e\t\\e\n",
     Refused("here:1: an escape the tables do not know")),
    ("command_lines.txt", "characters repeated, one outside the BMP, none at all",
     "\\[3]x\tquoted\t\\[2]😀\t\\[0]y\\\\\n", [C("xxx", "quoted", "😀😀", "\\")]),
    ("command_lines.txt", "a repeat count in digits other than ASCII ones", "\\[٣]x\tquoted\t\\e\t\\e\n",
     Refused("here:1: an escape the tables do not know")),
    ("command_lines.txt", "a repeat count of six digits", "\\[100000]x\tquoted\t\\e\t\\e\n",
     Refused("here:1: an escape the tables do not know")),
    ("command_lines.txt", "a repeat count without its character", "one\tquoted\t\\e\tx\\[3]\n",
     Refused("here:1: an escape the tables do not know")),
    ("command_lines.txt", "a NUL character, which would end the kit's text there", "one\tquoted\t\\e\ta\0b\n",
     Refused("here:1: a NUL character")),
    ("command_lines.txt", "three fields", "one\tquoted\t\\e\n", Refused("here:1: 3 fields, not 4")),
    ("command_lines.txt", "five fields: a trailing tab", ROW + "\t\n", Refused("here:1: 5 fields, not 4")),
    ("command_lines.txt", "comments and empty lines alone", "# cases\n\n# none\n", Refused("here: no row")),
    ("command_lines.txt", "no text at all", "", Refused("here: no row")),
    ("command_lines.txt", "a byte-order mark before the first comment", "\ufeff# cases\n" + ROW + "\n",
     Refused("here:1: 1 fields, not 4")),
    ("command_lines.txt", "bytes that are not UTF-8, after a comment", b"# cases\none\tquoted\t\\e\tcaf\xe9\n",
     Refused("here:2: not UTF-8")),
    ("launcher_names.txt", "a row", "copied\tQuillmere.exe\tcopied\tLauncherKestrel.exe\t2\t0\t\\e\n",
     [L("copied", "Quillmere.exe", True, "LauncherKestrel.exe", 2, 0, "")]),
    ("launcher_names.txt", "neither moved nor copied", "x\tQuillmere.exe\tlinked\tQuillmere.exe\t1\t0\t\\e\n",
     Refused("here:1: no placement 'linked'")),
    ("launcher_names.txt", "a count in digits other than ASCII ones",
     "x\tQuillmere.exe\tmoved\tQuillmere.exe\t²\t0\t\\e\n", Refused("here:1: '²' is not a count")),
    ("launcher_names.txt", "a count of six digits", "x\tQuillmere.exe\tmoved\tQuillmere.exe\t100000\t0\t\\e\n",
     Refused("here:1: '100000' is not a count")),
    ("install_path_lengths.txt", "two lengths", "259\r\n0260\n", [259, 260]),
    ("install_path_lengths.txt", "a length with a blank in it", "25 9\n", Refused("here:1: '25 9' is not a count")),
    ("install_path_lengths.txt", "a negative length", "-1\n", Refused("here:1: '-1' is not a count")),
    ("planted_dll_names.txt", "names", "shell32\nlpk\n", ["shell32.dll", "lpk.dll"]),
    ("planted_dll_names.txt", "a name with an escape", "a\\sb\n", ["a b.dll"]),
    ("planted_dll_names.txt", "a name that is nothing", "\\e\n", Refused("here:1: an empty DLL name")),
    ("planted_dll_names.txt", "a name with an escape the tables do not know", "a\\qb\n",
     Refused("here:1: an escape the tables do not know")),
    ("version_strings.txt", "each rule", "A\tis\t1.0\nB\tgiven\t\\e\nC\tsame as\tB\n",
     [V("A", "is", "1.0"), V("B", "given", ""), V("C", "same as", "B")]),
    ("version_strings.txt", "same as a key the table does not have", "A\tis\t1.0\nC\tsame as\tB\n",
     Refused("here:2: C is the same as 'B'")),
    ("version_strings.txt", "a rule the tables do not know", "A\tmatches\t1.*\n", Refused("here:1: no rule 'matches'")),
]

# Texts that a C++ literal must spell with care, one row for each spelling: outside the BMP, a hex
# digit right after a character spelt as a hex escape, control characters, line breaks of other
# readers, quotes, backslashes, question marks, a long repeat, empty fields, a tab.
EDGE_COMMAND_LINES = "".join(f"{row}\n" for row in [
    "accents, CJK, outside the BMP, hex digits after\tquoted\t\\scafé Größe 漢字 😀abc\t😀F\\[2]😀1",
    "control characters, hex digits after\tunquoted\t\v\f\x1c\x7fbad\x85e\u2028f\tA\rb",
    "quotes, backslashes, question marks\trelative\t\"\\\\\"\\\\\\\\ ??=??/ ?\t\\t\\s?",
    "thousands of characters\tbare\t\\s\\[3000]x \"with blanks\" \\[3000]y\t\\[3000]x \"with blanks\" \\[3000]y",
    "empty fields\tshort\t\\e\t\\e",
    "a tab\tshort-unquoted\t\\t/a\t/a",
])


def units(text):
    """The text's UTF-16 units as the dump writes them."""
    return text.encode("utf-16-be").hex()


def rows_read(folder):
    """The reader's rows of the tables of `folder`, as the dump of the compiled header writes them."""
    return [
        *(f"command_lines.txt\t{units(case.name)}\t{case.spelling}\t{units(case.after_name)}\t{units(case.tail)}"
          for case in case_tables.read("command_lines.txt", folder)),
        *(f"planted_dll_names.txt\t{units(name)}" for name in case_tables.read("planted_dll_names.txt", folder)),
        *(f"launcher_names.txt\t{units(case.name)}\t{units(case.placed_as)}\t{'copied' if case.copied else 'moved'}\t"
          f"{units(case.started_as)}\t{case.processes}\t{case.companion_starts}\t{units(case.description)}"
          for case in case_tables.read("launcher_names.txt", folder)),
        *(f"install_path_lengths.txt\t{length}" for length in case_tables.read("install_path_lengths.txt", folder)),
        *(f"version_strings.txt\t{units(entry.key)}\t{entry.rule}\t{units(entry.value)}"
          for entry in case_tables.read("version_strings.txt", folder)),
    ]


def copy_of_tables(name):
    """A folder of this test's own holding the tables as they stand."""
    folder = WORK / name
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(case_tables.TABLES, folder, ignore=shutil.ignore_patterns("*.py", "__pycache__"))
    return folder


def run_reader(*arguments):
    return subprocess.run([sys.executable, READER, *map(str, arguments)], capture_output=True, text=True, timeout=60)


class ReaderTest(unittest.TestCase):
    def test_the_cases(self):
        for table, name, text, expected in CASES:
            with self.subTest(f"{table}: {name}"):
                data = text if isinstance(text, bytes) else text.encode("utf-8")
                if isinstance(expected, Refused):
                    with self.assertRaises(case_tables.TableError) as refusal:
                        case_tables.parse(table, data, "here")
                    self.assertTrue(str(refusal.exception).startswith(expected.message), str(refusal.exception))
                else:
                    self.assertEqual(case_tables.parse(table, data, "here"), expected)

    def test_the_tables_read(self):
        for table in case_tables.READERS:
            with self.subTest(table):
                self.assertTrue(case_tables.read(table))


class BuildCommandTest(unittest.TestCase):
    """The command the kit's build runs: case_tables.py TABLES HEADER."""

    def test_the_header_holds_what_the_reader_read(self):
        edges = copy_of_tables("edges")
        (edges / "command_lines.txt").write_text(EDGE_COMMAND_LINES, encoding="utf-8")
        for name, folder in [("the tables as they stand", case_tables.TABLES), ("texts of every kind", edges)]:
            with self.subTest(name):
                out = WORK / f"header {folder.name}"
                shutil.rmtree(out, ignore_errors=True)
                run = run_reader(folder, out / "CaseTableData.h")
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                # As the kit's own code does, with the warnings that a missing enumerator raises.
                compiled = subprocess.run(
                    [os.environ["KESTREL_CXX"], "-std=c++17", "-Wall", "-Wextra", "-Werror", "-I", SOURCE / "kit" / "check",
                     "-I", out, DUMP, "-o", out / "dump"], capture_output=True, text=True, timeout=120)
                self.assertEqual(compiled.returncode, 0, compiled.stderr)
                dump = subprocess.run([out / "dump"], capture_output=True, text=True, timeout=60, check=True)
                self.assertEqual(dump.stdout.splitlines(), rows_read(folder))

    def test_a_malformed_table_stops_the_build_at_its_line(self):
        folder = copy_of_tables("malformed")
        table = folder / "launcher_names.txt"
        lines = table.read_text(encoding="utf-8").splitlines(keepends=True)
        broken = next(number for number, line in enumerate(lines, 1) if "\tcopied\t" in line)
        lines[broken - 1] = lines[broken - 1].replace("\tcopied\t", "\tlinked\t")
        table.write_text("".join(lines), encoding="utf-8")
        header = WORK / "malformed header" / "CaseTableData.h"
        shutil.rmtree(header.parent, ignore_errors=True)
        run = run_reader(folder, header)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stdout, "")
        self.assertRegex(run.stderr, rf"\A{re.escape(f'{table}:{broken}: no placement')} 'linked' \(one of [^\n]*\)\n\Z")
        self.assertFalse(header.parent.exists() and any(header.parent.iterdir()), "the reader wrote a header")

    def test_bad_arguments(self):
        missing = WORK / "no such folder"
        for arguments, code, line in [((), 2, "usage: case_tables.py TABLES HEADER"),
                                      ((missing, WORK / "header"), 1, f"{missing / 'command_lines.txt'}: cannot be read")]:
            with self.subTest(arguments=arguments):
                run = run_reader(*arguments)
                self.assertEqual(run.returncode, code)
                self.assertTrue(run.stderr.startswith(line), run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)

    def test_the_header_is_rewritten_only_when_the_rows_change(self):
        # An older time than any write gives it: a rewrite shows whatever the clock's grain.
        folder = copy_of_tables("rewrite")
        header = WORK / "rewrite header" / "CaseTableData.h"
        shutil.rmtree(header.parent, ignore_errors=True)
        self.assertEqual(run_reader(folder, header).returncode, 0)
        first = header.read_bytes()
        os.utime(header, ns=(10**18, 10**18))
        lengths = folder / "install_path_lengths.txt"
        lengths.write_text("# a comment edited\n" + lengths.read_text(encoding="utf-8"), encoding="utf-8")
        self.assertEqual(run_reader(folder, header).returncode, 0)
        self.assertEqual(header.stat().st_mtime_ns, 10**18, "the same rows rewrote the header")
        lengths.write_text("261\n", encoding="utf-8")
        self.assertEqual(run_reader(folder, header).returncode, 0)
        self.assertNotEqual(header.read_bytes(), first, "other rows left the header as it was")
        self.assertEqual(sorted(path.name for path in header.parent.iterdir()), [header.name],
                         "the reader left a file of its own beside the header")


if __name__ == "__main__":
    unittest.main(verbosity=2)
