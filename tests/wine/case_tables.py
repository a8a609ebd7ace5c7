"""The tables of cases that the Wine suites share with the check kit (check/cases/), which carries
them in its own file: what a launcher started with each spelling of its command line must hand
on, a launcher under other names, the lengths of install paths, the DLL names to plant, and the
strings of the version block. The escapes of a field: \\t a tab, \\s a blank, \\\\ a backslash,
\\e nothing, \\[N]c the character c N times."""

import collections
import pathlib
import re

TABLES = pathlib.Path(__file__).resolve().parents[2] / "check" / "cases"
CommandLineCase = collections.namedtuple("CommandLineCase", "name spelling after_name tail")
VersionString = collections.namedtuple("VersionString", "key rule value")
VERSION_RULES = ("is", "given", "same as")
LauncherNameCase = collections.namedtuple(
    "LauncherNameCase", "name placed_as copied started_as processes companion_starts description")
ESCAPE = re.compile(r"\\(?:([tse\\])|\[(\d{1,5})\](.))", re.DOTALL)
SIMPLE = {"t": "\t", "s": " ", "e": "", "\\": "\\"}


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


def rows(name, fields):
    """The rows of table `name`, each split at its tabs into `fields` fields, escapes read."""
    path = TABLES / name
    found = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        where = f"{path}:{number}"
        parts = line.split("\t")
        if len(parts) != fields:
            raise TableError(f"{where}: {len(parts)} fields, not {fields}")
        found.append([unescape(part, where) for part in parts])
    return found


def command_lines():
    return [CommandLineCase(*row) for row in rows("command_lines.txt", 4)]


def planted_dll_names():
    return [name + ".dll" for name, in rows("planted_dll_names.txt", 1)]


def number(field, where):
    if not field.isdigit() or len(field) > 5:
        raise TableError(f"{where}: {field!r} is not a count")
    return int(field)


def launcher_names():
    cases = []
    for name, placed_as, how, started_as, processes, companion_starts, description in rows("launcher_names.txt", 7):
        if how not in ("moved", "copied"):
            raise TableError(f"launcher_names.txt, {name}: {how!r} is neither moved nor copied")
        cases.append(LauncherNameCase(name, placed_as, how == "copied", started_as, number(processes, name),
                                      number(companion_starts, name), description))
    return cases


def install_path_lengths():
    return [number(length, "install_path_lengths.txt") for length, in rows("install_path_lengths.txt", 1)]


def version_strings():
    strings = [VersionString(*row) for row in rows("version_strings.txt", 3)]
    keys = [string.key for string in strings]
    for string in strings:
        if string.rule not in VERSION_RULES or (string.rule == "same as" and string.value not in keys):
            raise TableError(f"version_strings.txt, {string.key}: no rule {string.rule!r} {string.value!r}")
    return strings
