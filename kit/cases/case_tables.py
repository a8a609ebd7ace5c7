"""The tables of cases that the Wine suites share with the check kit (kit/cases/), which carries
them in its own file: what a launcher started with each spelling of its command line must hand
on, a launcher under other names, the lengths of install paths, the DLL names to plant, and the
strings of the version block. The escapes of a field: \\t a tab, \\s a blank, \\\\ a backslash,
\\e nothing, \\[N]c the character c N times.

The kit's reader (kit/check/CaseTableText.cpp) and this one accept and refuse the same texts
(harness_case_tables gives both the same ones): a line ends at a line feed alone, a carriage
return before it dropped; digits are ASCII ones; a table with no row, or one row that is not
what it must be, is refused whole."""

import collections
import pathlib
import re

TABLES = pathlib.Path(__file__).resolve().parents[2] / "kit" / "cases"
CommandLineCase = collections.namedtuple("CommandLineCase", "name spelling after_name tail")
VersionString = collections.namedtuple("VersionString", "key rule value")
VERSION_RULES = ("is", "given", "same as")
# How the launcher is named on its command line; the kit starts it by each of them.
SPELLINGS = ("quoted", "unquoted", "relative", "bare", "short", "short-unquoted")
LauncherNameCase = collections.namedtuple(
    "LauncherNameCase", "name placed_as copied started_as processes companion_starts description")
ESCAPE = re.compile(r"\\(?:([tse\\])|\[([0-9]{1,5})\](.))", re.DOTALL)
SIMPLE = {"t": "\t", "s": " ", "e": "", "\\": "\\"}
COUNT = re.compile(r"[0-9]{1,5}")


class TableError(ValueError):
    pass


def unescape(field, where):
    """The field with its escapes read; a backslash that begins none of them is an error, as the
    check kit's own reader of the tables has it."""
    text, position = [], 0
    for match in [*ESCAPE.finditer(field), None]:
        literal = field[position:match.start() if match else len(field)]
        if "\\" in literal:
            raise TableError(f"{where}: an escape the tables do not know in {field!r}")
        text.append(literal)
        if match:
            simple, count, character = match.groups()
            text.append(SIMPLE[simple] if simple else character * int(count))
            position = match.end()
    return "".join(text)


def split_rows(text, fields, where):
    """The text's rows, each split at its tabs into `fields` fields, escapes read. Lines end at a
    line feed alone, as the kit reads them: Python's splitlines() would also end one at a carriage
    return, a form feed, U+2028 and others, which the kit keeps in the field."""
    found = []
    for number, line in enumerate(text.split("\n"), 1):
        line = line[:-1] if line.endswith("\r") else line
        if not line or line.startswith("#"):
            continue
        here = f"{where}:{number}"
        parts = line.split("\t")
        if len(parts) != fields:
            raise TableError(f"{here}: {len(parts)} fields, not {fields}")
        found.append([unescape(part, here) for part in parts])
    if not found:
        raise TableError(f"{where}: no row: a table that selects nothing checks nothing")
    return found


def number(field, where):
    if not COUNT.fullmatch(field):
        raise TableError(f"{where}: {field!r} is not a count")
    return int(field)


def _command_lines(text, where):
    cases = [CommandLineCase(*row) for row in split_rows(text, 4, where)]
    for case in cases:
        if case.spelling not in SPELLINGS:
            raise TableError(f"{where}, {case.name}: no spelling {case.spelling!r} (one of {', '.join(SPELLINGS)})")
    return cases


def _planted_dll_names(text, where):
    names = [name for name, in split_rows(text, 1, where)]
    if "" in names:
        raise TableError(f"{where}: an empty DLL name")
    return [name + ".dll" for name in names]


def _launcher_names(text, where):
    cases = []
    for name, placed_as, how, started_as, processes, companion_starts, description in split_rows(text, 7, where):
        if how not in ("moved", "copied"):
            raise TableError(f"{where}, {name}: {how!r} is neither moved nor copied")
        cases.append(LauncherNameCase(name, placed_as, how == "copied", started_as, number(processes, name),
                                      number(companion_starts, name), description))
    return cases


def _install_path_lengths(text, where):
    return [number(length, where) for length, in split_rows(text, 1, where)]


def _version_strings(text, where):
    strings = [VersionString(*row) for row in split_rows(text, 3, where)]
    keys = [string.key for string in strings]
    for string in strings:
        if string.rule not in VERSION_RULES or (string.rule == "same as" and string.value not in keys):
            raise TableError(f"{where}, {string.key}: no rule {string.rule!r} {string.value!r}")
    return strings


READERS = {"command_lines.txt": _command_lines, "planted_dll_names.txt": _planted_dll_names,
           "launcher_names.txt": _launcher_names, "install_path_lengths.txt": _install_path_lengths,
           "version_strings.txt": _version_strings}


def parse(table, data, where=None):
    """The rows of `data`, the bytes of a text of table `table` (a file name of kit/cases)."""
    where = where or table
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise TableError(f"{where}: not UTF-8 ({error.reason} at byte {error.start})") from error
    return READERS[table](text, where)


def read(table):
    path = TABLES / table
    return parse(table, path.read_bytes(), str(path))


def command_lines():
    return read("command_lines.txt")


def planted_dll_names():
    return read("planted_dll_names.txt")


def launcher_names():
    return read("launcher_names.txt")


def install_path_lengths():
    return read("install_path_lengths.txt")


def version_strings():
    return read("version_strings.txt")
