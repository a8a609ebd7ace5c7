"""The readers of the tables that the Wine suites share with the check kit: this one
(case_tables.py) and the kit's own (kit/check/CaseTableText.cpp, in kestrel_case_table_reader.exe under
32-bit Wine, as the kit runs), given the same texts, accept the same rows and refuse the same
texts: each line ending, an unknown spelling, escapes, counts, a table with no row.

Environment: KESTREL_CASE_TABLE_READER (the kit's reader, x86), KESTREL_WINE_PREFIX, KESTREL_WORK;
PYTHONPATH reaching tools/. Exits with 77 (skipped) where this machine cannot run x86 programs,
after the cases of this reader alone."""

import os
import pathlib
import sys
import unittest

import case_tables
import winerun

SKIPPED = 77
C = case_tables.CommandLineCase
L = case_tables.LauncherNameCase
V = case_tables.VersionString
ROW = "one\tquoted\t\\s/a\t/a"
# What Python's str.splitlines() ends a line at, besides the line feed and the carriage return;
# the kit keeps each in its field.
OTHER_LINE_BREAKS = {"vertical tab": "\v", "form feed": "\f", "file separator": "\x1c", "group separator": "\x1d",
                     "record separator": "\x1e", "next line (U+0085)": "\x85", "line separator (U+2028)": "\u2028",
                     "paragraph separator (U+2029)": "\u2029"}

# table, name, text (str, or bytes as they stand), the rows both readers give (None: both refuse)
CASES = [
    ("command_lines.txt", "a row, its line ended by a line feed", ROW + "\n", [C("one", "quoted", " /a", "/a")]),
    ("command_lines.txt", "lines ended by a carriage return and a line feed, a comment among them",
     "# cases\r\n" + ROW + "\r\ntwo\tbare\t\\e\t\\e\r\n", [C("one", "quoted", " /a", "/a"), C("two", "bare", "", "")]),
    ("command_lines.txt", "the last line without its line feed", ROW, [C("one", "quoted", " /a", "/a")]),
    ("command_lines.txt", "a carriage return alone ends no line: two rows on one line, 7 fields",
     ROW + "\r" + ROW + "\n", None),
    ("command_lines.txt", "a carriage return alone inside a name", "a\rb\tquoted\t\\e\t\\e\n",
     [C("a\rb", "quoted", "", "")]),
    *(("command_lines.txt", f"a {name} inside a name", f"a{character}b\tquoted\t\\e\t\\e\n",
       [C(f"a{character}b", "quoted", "", "")]) for name, character in OTHER_LINE_BREAKS.items()),
    ("command_lines.txt", "each spelling the kit starts a launcher by",
     "".join(f"{spelling} row\t{spelling}\t\\e\t\\e\n" for spelling in case_tables.SPELLINGS),
     [C(f"{spelling} row", spelling, "", "") for spelling in case_tables.SPELLINGS]),
    ("command_lines.txt", "an unknown spelling", "one\tQuoted\t\\e\t\\e\n", None),
    ("command_lines.txt", "an unknown spelling after a good row", ROW + "\ntwo\tdouble-quoted\t\\e\t\\e\n", None),
    ("command_lines.txt", "an escape the tables do not know", "a\\qb\tquoted\t\\e\t\\e\n", None),
    ("command_lines.txt", "a backslash at a field's end", "a\\\tquoted\t\\e\t\\e\n", None),
    ("command_lines.txt", "characters repeated, one outside the BMP, none at all",
     "\\[3]x\tquoted\t\\[2]😀\t\\[0]y\\\\\n", [C("xxx", "quoted", "😀😀", "\\")]),
    ("command_lines.txt", "a repeat count in digits other than ASCII ones", "\\[٣]x\tquoted\t\\e\t\\e\n", None),
    ("command_lines.txt", "a repeat count of six digits", "\\[100000]x\tquoted\t\\e\t\\e\n", None),
    ("command_lines.txt", "a repeat count without its character", "one\tquoted\t\\e\tx\\[3]\n", None),
    ("command_lines.txt", "three fields", "one\tquoted\t\\e\n", None),
    ("command_lines.txt", "five fields: a trailing tab", ROW + "\t\n", None),
    ("command_lines.txt", "comments and empty lines alone", "# cases\n\n# none\n", None),
    ("command_lines.txt", "no text at all", "", None),
    ("command_lines.txt", "a byte-order mark before the first comment", "\ufeff# cases\n" + ROW + "\n", None),
    ("command_lines.txt", "bytes that are not UTF-8", b"one\tquoted\t\\e\tcaf\xe9\n", None),
    ("launcher_names.txt", "a row", "copied\tQuillmere.exe\tcopied\tLauncherKestrel.exe\t2\t0\t\\e\n",
     [L("copied", "Quillmere.exe", True, "LauncherKestrel.exe", 2, 0, "")]),
    ("launcher_names.txt", "neither moved nor copied", "x\tQuillmere.exe\tlinked\tQuillmere.exe\t1\t0\t\\e\n", None),
    ("launcher_names.txt", "a count in digits other than ASCII ones",
     "x\tQuillmere.exe\tmoved\tQuillmere.exe\t²\t0\t\\e\n", None),
    ("launcher_names.txt", "a count of six digits", "x\tQuillmere.exe\tmoved\tQuillmere.exe\t100000\t0\t\\e\n", None),
    ("install_path_lengths.txt", "two lengths", "259\r\n0260\n", [259, 260]),
    ("install_path_lengths.txt", "a length with a blank in it", "25 9\n", None),
    ("install_path_lengths.txt", "a negative length", "-1\n", None),
    ("planted_dll_names.txt", "names", "shell32\nlpk\n", ["shell32.dll", "lpk.dll"]),
    ("planted_dll_names.txt", "a name with an escape", "a\\sb\n", ["a b.dll"]),
    ("planted_dll_names.txt", "a name that is nothing", "\\e\n", None),
    ("planted_dll_names.txt", "a name with an escape the tables do not know", "a\\qb\n", None),
    ("version_strings.txt", "each rule", "A\tis\t1.0\nB\tgiven\t\\e\nC\tsame as\tB\n",
     [V("A", "is", "1.0"), V("B", "given", ""), V("C", "same as", "B")]),
    ("version_strings.txt", "same as a key the table does not have", "A\tis\t1.0\nC\tsame as\tB\n", None),
    ("version_strings.txt", "a rule the tables do not know", "A\tmatches\t1.*\n", None),
]


def as_fields(table, row):
    """A row as the kit's reader writes it: texts as the hex digits of their UTF-16LE bytes."""
    def text(value):
        return value.encode("utf-16-le").hex()
    if table == "command_lines.txt":
        return [text(field) for field in row]
    if table == "launcher_names.txt":
        return [text(row.name), text(row.placed_as), "1" if row.copied else "0", text(row.started_as),
                str(row.processes), str(row.companion_starts), text(row.description)]
    if table == "install_path_lengths.txt":
        return [str(row)]
    if table == "planted_dll_names.txt":
        return [text(row)]
    return [text(field) for field in row]  # version_strings.txt


def verdict(table, rows):
    return "refused" if rows is None else [as_fields(table, row) for row in rows]


def this_reader(table, data):
    """This reader's verdict; a refusal is a TableError, anything else raised is a fault."""
    try:
        return verdict(table, case_tables.parse(table, data))
    except case_tables.TableError:
        return "refused"


def encoded(text):
    return text if isinstance(text, bytes) else text.encode("utf-8")


class ThisReaderTest(unittest.TestCase):
    def test_the_cases(self):
        for table, name, text, expected in CASES:
            with self.subTest(f"{table}: {name}"):
                self.assertEqual(this_reader(table, encoded(text)), verdict(table, expected))

    def test_the_tables_read(self):
        for table in case_tables.READERS:
            with self.subTest(table):
                self.assertTrue(case_tables.read(table))

    def test_a_refusal_names_the_row(self):
        with self.assertRaisesRegex(case_tables.TableError, r"^here:2: an escape the tables do not know in 'a\\\\qb'"):
            case_tables.parse("command_lines.txt", (ROW + "\na\\qb\tquoted\t\\e\t\\e\n").encode(), "here")


class BothReadersTest(unittest.TestCase):
    """The same texts through the kit's reader: the rows it gives, or its refusal, are this one's."""

    @classmethod
    def setUpClass(cls):
        cls.reader = pathlib.Path(os.environ["KESTREL_CASE_TABLE_READER"])
        cls.work = winerun.fresh_directory(pathlib.Path(os.environ["KESTREL_WORK"]) / "case-tables")
        cls.prefix = winerun.Prefix(os.environ["KESTREL_WINE_PREFIX"])
        cls.enterClassContext(cls.prefix.serving())
        reason = winerun.why_programs_cannot_run(cls.prefix, "x86", cls.reader)
        if reason:
            raise unittest.SkipTest(reason)

    def kit_reader(self, texts):
        """The kit reader's verdict on each (table, bytes), in one run under Wine."""
        request, result = self.work / "request", self.work / "result"
        request.write_bytes(b"".join(b"%s %d\n%s" % (table.encode(), len(data), data) for table, data in texts))
        result.unlink(missing_ok=True)
        code, errors = self.prefix.run([winerun.LOADERS["x86"], self.reader, winerun.windows_path(request),
                                        winerun.windows_path(result)])
        self.assertEqual(code, 0, errors)
        lines = iter(result.read_text(encoding="ascii").splitlines())
        verdicts = []
        for line in lines:
            if line == "refused":
                verdicts.append("refused")
                continue
            word, count = line.split(" ")
            self.assertEqual(word, "accepted", line)
            verdicts.append([next(lines).split("\t") for _ in range(int(count))])
        self.assertEqual(len(verdicts), len(texts), "a verdict for each text")
        return verdicts

    def test_the_cases(self):
        verdicts = self.kit_reader([(table, encoded(text)) for table, _, text, _ in CASES])
        for (table, name, _, expected), kit in zip(CASES, verdicts):
            with self.subTest(f"{table}: {name}"):
                self.assertEqual(kit, verdict(table, expected), "the kit's reader")

    def test_the_tables_as_they_stand(self):
        texts = [(table, (case_tables.TABLES / table).read_bytes()) for table in case_tables.READERS]
        for (table, data), kit in zip(texts, self.kit_reader(texts)):
            with self.subTest(table):
                ours = this_reader(table, data)
                self.assertNotEqual(ours, "refused")
                self.assertEqual(kit, ours, "the kit's reader and this one differ")


if __name__ == "__main__":
    outcome = unittest.main(exit=False).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if outcome.skipped else 0)
