"""Wine's relay trace read back: the calls that one program's own code made into the system's
DLLs, each with its arguments and what it returned, and the modules its process loaded, in order.

Wine traces only the functions named in the prefix's RelayInclude setting (HKCU\\Software\\Wine\\
Debug), by their bare names, so that the name matches whichever DLL exports the function (kernel32
forwards many to kernelbase, and Wine releases differ in which one the trace names). A call counts
as the program's own when it returns into the program's image: what the system's DLLs call on its
behalf returns into theirs.

Nothing of the traced process is passed over: a relay record or a module load of its own that
this reader cannot read raises UnreadableTrace, naming the line, rather than leaving a call out.
"""

import dataclasses
import re

import pefile

# Channels for the launch's debug output: each line tagged with its process, the relay trace, and
# each module loaded with its path and address.
CHANNELS = "+pid,+relay,+loaddll"

# <process>:<thread>:<text>, the first two in hexadecimal: every line, with +pid.
LINE = re.compile(r"^([0-9a-f]+):([0-9a-f]+):(.*)$")
# A debug message's header, <class>:<channel>:<function> and a blank. A relay record that Wine
# writes while such a message is half written (a DLL's first message looks up Wine's debug
# functions, and with GetProcAddress traced that lookup is a relay record) follows the header on
# the same line: Wine starts no new line, and no new <process>:<thread>, for it.
MESSAGE_HEADER = r"(?:(?:trace|warn|err|fixme):[\w-]+:[\w-]+ )?"
# A relay record, at the start of a line's text or after an interrupted message's header.
RELAY = re.compile(r"^" + MESSAGE_HEADER + r"((?:Call|Ret)\b.*)$")
# Call <DLL>.<function>(<arguments>) ret=<return address>
CALL = re.compile(r"^Call ([\w.-]+)\.(\w+)\((.*)\) ret=([0-9a-f]+)$")
# Ret  <DLL>.<function>() retval=<result> ret=<return address>
RET = re.compile(r"^Ret  ([\w.-]+)\.(\w+)\(\) retval=([0-9a-f]+) ret=([0-9a-f]+)$")
# What else the relay channel reports as calls: DLL entry points and TLS callbacks, which the
# loader runs and which return into it.
LOADER_CALL = re.compile(r"^(?:Call|Ret ) (?:PE DLL|TLS callback) \(.*\)(?: retval=[0-9a-f]+)?$")
# One argument: its value in hexadecimal and, for a string argument that is not null, the string
# as Wine's debugstr spells it; "..." follows the closing quote when Wine cut the string short.
ARGUMENT = re.compile(r'([0-9a-f]+)(?: L?"((?:[^"\\]|\\.)*)"(\.\.\.)?)?(?:,|$)')
# trace:loaddll:build_module Loaded L"<path>" at <address>: <kind>
LOADED = re.compile(r'^trace:loaddll:\w+ Loaded L"((?:[^"\\]|\\.)*)"(?:\.\.\.)? at ([0-9A-Fa-f]+):')
# trace:loaddll:free_modref Unloaded module L"<path>" : <kind>
UNLOADED = re.compile(r'^trace:loaddll:\w+ Unloaded module L"((?:[^"\\]|\\.)*)"(?:\.\.\.)? ')
MODULE_RECORD = re.compile(r"^trace:loaddll:\w+ (?:Loaded|Unloaded) ")
ESCAPE = re.compile(r"\\([0-9a-f]{4}|.)")
ESCAPED = {"n": "\n", "r": "\r", "t": "\t"}


class UnreadableTrace(AssertionError):
    """A line of the traced process that this reader cannot read: the trace cannot be trusted."""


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
    returns_to: int = 0  # the return address
    line: int = 0  # the Call record's line in the debug output, from 0
    result: int = None  # None until the call returned
    returned_at: int = None  # the Ret record's line
    messages: list = dataclasses.field(default_factory=list)  # its thread's debug messages meanwhile

    def __str__(self):
        result = "" if self.result is None else f" -> {self.result:#x}"
        return f"{self.function}({', '.join(map(str, self.arguments))}){result}"


@dataclasses.dataclass
class Module:
    path: str
    address: int
    loaded_at: int  # the load record's line
    unloaded_at: int = None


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


class Trace:
    """Process `process_id`'s part of `debug_output`: every module it loaded (`modules`, in
    order) and every relay-traced call its threads made (`calls`, in order)."""

    def __init__(self, debug_output, process_id):
        self.modules, self.calls = [], []
        running = {}  # thread: its calls not yet returned, innermost last
        for number, line in enumerate(debug_output.splitlines()):
            tagged = LINE.match(line)
            if not tagged or int(tagged.group(1), 16) != process_id:
                continue
            thread, text = tagged.group(2), tagged.group(3)
            try:
                if relay := RELAY.match(text):
                    self._relay_record(relay.group(1), thread, number, running.setdefault(thread, []))
                elif MODULE_RECORD.match(text):
                    self._module_record(text, number)
                else:
                    for call in running.get(thread, []):
                        call.messages.append(text)
            except ValueError as problem:
                raise UnreadableTrace(f"line {number + 1} of Wine's debug output cannot be read ({problem}): "
                                      f"{line}") from None

    def _relay_record(self, record, thread, number, running):
        if call := CALL.match(record):
            dll, function, arguments, returns_to = call.groups()
            call = Call(dll, function, parse_arguments(arguments), int(returns_to, 16), number)
            self.calls.append(call)
            running.append(call)
        elif returned := RET.match(record):
            dll, function, result, returns_to = returned.groups()
            # The innermost call of that function to that return address: a Ret whose Call came
            # before the trace began has none.
            for call in reversed(running):
                if call.function == function and call.returns_to == int(returns_to, 16):
                    call.result, call.returned_at = int(result, 16), number
                    del running[running.index(call):]
                    break
        elif not LOADER_CALL.match(record):
            raise ValueError("a relay record of an unknown shape")

    def _module_record(self, text, number):
        if loaded := LOADED.match(text):
            self.modules.append(Module(unescape(loaded.group(1)), int(loaded.group(2), 16), number))
        elif unloaded := UNLOADED.match(text):
            path = unescape(unloaded.group(1))
            for module in reversed(self.modules):
                if module.path == path and module.unloaded_at is None:
                    module.unloaded_at = number
                    break
        else:
            raise ValueError("a module record of an unknown shape")

    def module_at(self, address, line):
        """The module that stood at `address` when Wine wrote line `line`, or None."""
        for module in reversed(self.modules):
            if module.address == address and module.loaded_at < line and \
                    (module.unloaded_at is None or module.unloaded_at > line):
                return module
        return None

    def image(self, file_name):
        """The one module loaded from a file named `file_name`."""
        images = [m for m in self.modules if m.path.lower().endswith("\\" + file_name.lower())]
        if len(images) != 1:
            raise AssertionError(f"Wine recorded {len(images)} loads of {file_name}")
        return images[0]

    def calls_returning_into(self, start, end):
        """The calls whose return address lies in [start, end): those of the code there."""
        return [call for call in self.calls if start <= call.returns_to < end]


def modules(debug_output, process_id):
    """The modules that process `process_id` loaded, in order (relay_trace.Module)."""
    return Trace(debug_output, process_id).modules


def image_size(program):
    """SizeOfImage from the program file's PE header: how far its image reaches in memory."""
    return pefile.PE(str(program), fast_load=True).OPTIONAL_HEADER.SizeOfImage


def own_calls(trace, program):
    """The traced calls that `program`'s own code made, in order, each with its result. `trace`
    is the process's Trace; `program` is the program's file, its image found by its load."""
    image = trace.image(program.name)
    return trace.calls_returning_into(image.address, image.address + image_size(program))
