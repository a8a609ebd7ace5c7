"""The tables of cases beside this file, which the check kit and the Wine suites share: what a
launcher started with each spelling of its command line must hand on, a launcher under other
names, the lengths of install paths, the DLL names to plant, and the strings of the version block.
The escapes of a field: \\t a tab, \\s a blank, \\\\ a backslash, \\e nothing, \\[N]c the
character c N times.

The one reader of the tables. The Wine suites import it; the kit's build runs it, and compiles in
what it writes:

    case_tables.py TABLES HEADER

reads the tables of folder TABLES and writes them to HEADER as C++ constant arrays (of the row
types of kit/check/CaseTable.h). A malformed table stops the build with one line, FILE:LINE: what
is wrong. A line ends at a line feed alone, a carriage return before it dropped; digits are ASCII
ones; a table with no row, or one row that is not what it must be, is refused whole."""

import collections
import os
import pathlib
import re
import string
import sys

TABLES = pathlib.Path(__file__).resolve().parent
CommandLineCase = collections.namedtuple("CommandLineCase", "name spelling after_name tail")
VersionString = collections.namedtuple("VersionString", "key rule value")
LauncherNameCase = collections.namedtuple(
    "LauncherNameCase", "name placed_as copied started_as processes companion_starts description")
# The words of the closed sets, each with the enumerator that the kit's code knows it by.
# How the launcher is named on its command line; the kit starts it by each of them.
SPELLINGS = {"quoted": "Spelling::kQuoted", "unquoted": "Spelling::kUnquoted", "relative": "Spelling::kRelative",
             "bare": "Spelling::kBare", "short": "Spelling::kShort", "short-unquoted": "Spelling::kShortUnquoted"}
PLACEMENTS = {"moved": "Placement::kMoved", "copied": "Placement::kCopied"}
VERSION_RULES = {"is": "VersionRule::kIs", "given": "VersionRule::kGiven", "same as": "VersionRule::kSameAs"}
ESCAPE = re.compile(r"\\(?:([tse\\])|\[([0-9]{1,5})\](.))", re.DOTALL)
SIMPLE = {"t": "\t", "s": " ", "e": "", "\\": "\\"}
COUNT = re.compile(r"[0-9]{1,5}")


class TableError(ValueError):
    pass


def unescape(field, here):
    """The field with its escapes read; a backslash that begins none of them is an error. So is a
    NUL character: the kit holds each field as a zero-terminated string, which it would cut short."""
    if "\0" in field:
        raise TableError(f"{here}: a NUL character in {field!r}, which would end the field there in the kit")
    text, position = [], 0
    for match in [*ESCAPE.finditer(field), None]:
        literal = field[position:match.start() if match else len(field)]
        if "\\" in literal:
            raise TableError(f"{here}: an escape the tables do not know in {field!r}")
        text.append(literal)
        if match:
            simple, count, character = match.groups()
            text.append(SIMPLE[simple] if simple else character * int(count))
            position = match.end()
    return "".join(text)


def split_rows(text, fields, where):
    """The text's rows, each as the place of its line ("FILE:LINE") and its `fields` fields, split
    at its tabs, escapes read. Lines end at a line feed alone: Python's splitlines() would also end
    one at a carriage return, a form feed, U+2028 and others, which stay in the field here."""
    found = []
    for number, line in enumerate(text.split("\n"), 1):
        line = line[:-1] if line.endswith("\r") else line
        if not line or line.startswith("#"):
            continue
        here = f"{where}:{number}"
        parts = line.split("\t")
        if len(parts) != fields:
            raise TableError(f"{here}: {len(parts)} fields, not {fields}")
        found.append((here, [unescape(part, here) for part in parts]))
    if not found:
        raise TableError(f"{where}: no row: a table that selects nothing checks nothing")
    return found


def number(field, here):
    if not COUNT.fullmatch(field):
        raise TableError(f"{here}: {field!r} is not a count")
    return int(field)


def one_of(words, field, what, here):
    if field not in words:
        raise TableError(f"{here}: no {what} {field!r} (one of {', '.join(repr(word) for word in words)})")
    return field


def _command_lines(text, where):
    return [CommandLineCase(name, one_of(SPELLINGS, spelling, "spelling", here), after_name, tail)
            for here, (name, spelling, after_name, tail) in split_rows(text, 4, where)]


def _planted_dll_names(text, where):
    names = []
    for here, (name,) in split_rows(text, 1, where):
        if not name:
            raise TableError(f"{here}: an empty DLL name")
        names.append(name + ".dll")
    return names


def _launcher_names(text, where):
    return [LauncherNameCase(name, placed_as, one_of(PLACEMENTS, how, "placement", here) == "copied", started_as,
                             number(processes, here), number(companion_starts, here), description)
            for here, (name, placed_as, how, started_as, processes, companion_starts, description)
            in split_rows(text, 7, where)]


def _install_path_lengths(text, where):
    return [number(length, here) for here, (length,) in split_rows(text, 1, where)]


def _version_strings(text, where):
    rows = split_rows(text, 3, where)
    keys = {key for _, (key, _, _) in rows}
    strings = []
    for here, (key, rule, value) in rows:
        one_of(VERSION_RULES, rule, "rule", here)
        if rule == "same as" and value not in keys:
            raise TableError(f"{here}: {key} is the same as {value!r}, a key the table does not have")
        strings.append(VersionString(key, rule, value))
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
        line = data.count(b"\n", 0, error.start) + 1
        raise TableError(f"{where}:{line}: not UTF-8 ({error.reason} at byte {error.start})") from None
    return READERS[table](text, where)


def read(table, folder=TABLES):
    path = pathlib.Path(folder) / table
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


def wide(text):
    """`text` as a C++ wide string literal in ASCII alone. Outside printable ASCII a character is
    an escape of its UTF-16 units, one outside the BMP its two surrogates, so that the kit (whose
    wchar_t is a UTF-16 unit) holds exactly the units of the text. A hex escape takes every hex
    digit after it for its own: a digit that follows one starts a new literal."""
    pieces = ['L"']
    after_hex_escape = False
    for character in text:
        code = ord(character)
        if after_hex_escape and character in string.hexdigits:
            pieces.append('" L"')
        after_hex_escape = False
        if character in '"\\?':  # ? too: two of them may begin a trigraph, which compilers warn of
            pieces.append("\\" + character)
        elif character == "\t":
            pieces.append("\\t")
        elif 0x20 <= code < 0x7F:
            pieces.append(character)
        elif code < 0xA0:  # a control character, which no \u may name
            pieces.append(f"\\x{code:x}")
            after_hex_escape = True
        elif code <= 0xFFFF:
            pieces.append(f"\\u{code:04x}")
        else:
            high, low = divmod(code - 0x10000, 0x400)
            pieces.append(f"\\x{0xD800 + high:x}\\x{0xDC00 + low:x}")
            after_hex_escape = True
    pieces.append('"')
    return "".join(pieces)


def array(row_type, name, rows):
    body = "".join(f"    {row},\n" for row in rows)
    return f"inline constexpr std::array<{row_type}, {len(rows)}> {name} = {{{{\n{body}}}}};\n"


def header(folder):
    """The C++ header of the tables of `folder`; TableError for a malformed one."""
    return "\n".join([
        "// The tables of cases of kit/cases, written by kit/cases/case_tables.py as the kit is built:\n"
        "// edit the tables, not this file. Included by CaseTable.h, after the row types.\n"
        "#pragma once\n",
        array("CommandLineCase", "kCommandLineCases",
              [f"{{{wide(case.name)}, {SPELLINGS[case.spelling]}, {wide(case.after_name)}, {wide(case.tail)}}}"
               for case in read("command_lines.txt", folder)]),
        array("const wchar_t*", "kPlantedDllNames", [wide(name) for name in read("planted_dll_names.txt", folder)]),
        array("LauncherNameCase", "kLauncherNameCases",
              [f"{{{wide(case.name)}, {wide(case.placed_as)}, {PLACEMENTS['copied' if case.copied else 'moved']}, "
               f"{wide(case.started_as)}, {case.processes}, {case.companion_starts}, {wide(case.description)}}}"
               for case in read("launcher_names.txt", folder)]),
        array("std::size_t", "kInstallPathLengths", [str(length) for length in read("install_path_lengths.txt", folder)]),
        array("VersionStringCase", "kVersionStrings",
              [f"{{{wide(entry.key)}, {VERSION_RULES[entry.rule]}, {wide(entry.value)}}}"
               for entry in read("version_strings.txt", folder)]),
    ])


def publish(path, text):
    """Writes `text` to `path` unless it holds it already, so that an edit of a table's comments
    recompiles nothing. Through a file beside it, synced, then renamed over it: the compiler never
    reads half a header, and the header is on disk before the build goes on."""
    data = text.encode("ascii")
    if path.is_file() and path.read_bytes() == data:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f"{path.name}.{os.getpid()}.tmp")
    try:
        with open(temporary, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)
    folder = os.open(path.parent, os.O_RDONLY)
    try:
        os.fsync(folder)  # the rename itself
    finally:
        os.close(folder)


def main(arguments):
    if len(arguments) != 2:
        print("usage: case_tables.py TABLES HEADER (the folder of the tables, the C++ header to write)", file=sys.stderr)
        return 2
    folder, path = (pathlib.Path(argument) for argument in arguments)
    try:
        text = header(folder)
    except TableError as error:
        print(error, file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{error.filename}: cannot be read ({error.strerror})", file=sys.stderr)
        return 1
    try:
        publish(path, text)
    except OSError as error:
        print(f"{path}: cannot be written ({error.strerror or error})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
