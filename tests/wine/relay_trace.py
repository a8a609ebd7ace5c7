"""Wine's relay trace read back: the calls that one program's own code made into the system's
DLLs, each with its arguments and what it returned, and the modules its process loaded.

Wine traces only the functions named in the prefix's RelayInclude setting (HKCU\\Software\\Wine\\
Debug), by their bare names, so that the name matches whichever DLL exports the function (kernel32
forwards many to kernelbase, and Wine releases differ in which one the trace names). A call counts
as the program's own when it returns into the program's image: what the system's DLLs call on its
behalf returns into theirs.
"""

import dataclasses
import re

import pefile

# Channels for the launch's debug output: each line tagged with its process, the relay trace, and
# each module loaded with its path and address.
CHANNELS = "+pid,+relay,+loaddll"

# <process>:<thread>:Call <DLL>.<function>(<arguments>) ret=<return address>
CALL = re.compile(r"^([0-9a-f]+):([0-9a-f]+):Call ([\w.-]+)\.(\w+)\((.*)\) ret=([0-9a-f]+)$")
# <process>:<thread>:Ret  <DLL>.<function>() retval=<result> ret=<return address>
RET = re.compile(r"^([0-9a-f]+):([0-9a-f]+):Ret  ([\w.-]+)\.(\w+)\(\) retval=([0-9a-f]+) ret=([0-9a-f]+)$")
# One argument: its value in hexadecimal and, for a string argument that is not null, the string
# as Wine's debugstr spells it; "..." follows the closing quote when Wine cut the string short.
ARGUMENT = re.compile(r'([0-9a-f]+)(?: L?"((?:[^"\\]|\\.)*)"(\.\.\.)?)?(?:,|$)')
# <process>:<thread>:trace:loaddll:build_module Loaded L"<path>" at <address>: <kind>
LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:build_module Loaded L"((?:[^"\\]|\\.)*)"(?:\.\.\.)? '
                    r"at ([0-9A-Fa-f]+):", re.MULTILINE)
ESCAPE = re.compile(r"\\([0-9a-f]{4}|.)")
ESCAPED = {"n": "\n", "r": "\r", "t": "\t"}


def unescape(text):
    """The string that Wine's debugstr spelling stands for: \\n, \\r, \\t, \\", \\\\, and \\xxxx
    (four hex digits) for any other character outside printable ASCII."""
    def character(match):
        code = match.group(1)
        return chr(int(code, 16)) if len(code) == 4 else ESCAPED.get(code, code)
    return ESCAPE.sub(character, text)


@dataclasses.dataclass
class Argument:
    value: int
    text: str = None  # the string it points to, for a string argument that is not null
    cut_short: bool = False  # Wine traced only the string's beginning

    def __str__(self):
        if self.text is None:
            return f"{self.value:#x}"
        return repr(self.text) + ("..." if self.cut_short else "")


@dataclasses.dataclass
class Call:
    dll: str
    function: str
    arguments: list
    result: int = None  # None until the call returned

    def __str__(self):
        result = "" if self.result is None else f" -> {self.result:#x}"
        return f"{self.function}({', '.join(map(str, self.arguments))}){result}"


def parse_arguments(text):
    arguments, position = [], 0
    while position < len(text):
        match = ARGUMENT.match(text, position)
        if not match:
            raise ValueError(f"unreadable relay arguments at {position}: {text}")
        value, string, cut_short = match.groups()
        arguments.append(Argument(int(value, 16), None if string is None else unescape(string), bool(cut_short)))
        position = match.end()
    return arguments


def modules(debug_output, process_id):
    """{load address: path} of the modules that process `process_id` loaded."""
    return {int(address, 16): unescape(path) for pid, path, address in LOADED.findall(debug_output)
            if int(pid, 16) == process_id}


def image_size(program):
    """SizeOfImage from the program file's PE header: how far its image reaches in memory."""
    return pefile.PE(str(program), fast_load=True).OPTIONAL_HEADER.SizeOfImage


def own_calls(debug_output, process_id, program):
    """The traced calls that `program`'s own code made in process `process_id`, in order, each with
    its result. `program` is the program's file; its image is found by its load address."""
    image = [address for address, path in modules(debug_output, process_id).items()
             if path.lower().endswith("\\" + program.name.lower())]
    if len(image) != 1:
        raise AssertionError(f"Wine recorded {len(image)} loads of {program.name} in process {process_id:04x}")
    start, end = image[0], image[0] + image_size(program)

    calls, pending = [], {}
    for line in debug_output.splitlines():
        if match := CALL.match(line):
            pid, thread, dll, function, arguments, returns_to = match.groups()
            if int(pid, 16) == process_id and start <= int(returns_to, 16) < end:
                call = Call(dll, function, parse_arguments(arguments))
                calls.append(call)
                pending[thread, function, returns_to] = call
        elif match := RET.match(line):
            pid, thread, dll, function, result, returns_to = match.groups()
            call = pending.pop((thread, function, returns_to), None) if int(pid, 16) == process_id else None
            if call is not None:
                call.result = int(result, 16)
    return calls
