"""What the launcher asks of the system, call by call. Wine's relay trace records each call that
the launcher's own code makes into the system's DLLs, with its arguments and its result; each
scenario's table lists the calls expected, in order, and no other call of the functions traced may
be among them: no other process start, file opened or DLL loaded, through the system's own
functions or the C runtime's. One traced launch a scenario.

The shipped launcher and a test build of the same sources that runs as on a system without
SetDefaultDllDirectories (Windows XP, and Vista and 7 without KB2533623; a row of
faults/fault_builds.py) are both traced.
"""

import contextlib
import dataclasses
import pathlib
import re
import shutil

import pefile

import relay_trace
import winerun
from launcher_case import (ARCH, DISALLOW_RUN_COMPANION, EXPLORER_POLICIES, FIXTURES, LAUNCHER, MUTEX_NAME, SW_SHOW,
                          LauncherTestCase, explorer_policies, main, prefix, windows)

WITHOUT_SEARCH_LIMIT = FIXTURES / "faults/kestrel_fault_without_search_limit.exe"
IN_LONG_FOLDER = FIXTURES / "kestrel_launcher_in_long_folder.exe"
POINTER_BITS = 64 if ARCH == "x64" else 32

FALSE, TRUE, NULL = 0, 1, 0
ICC_WIN95_CLASSES = 0xFF
MUTEX_ALL_ACCESS = 0x1F0001
LOAD_WITH_ALTERED_SEARCH_PATH = 0x8
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
FILE_READ_ATTRIBUTES = 0x80
FILE_SHARE_READ_WRITE_DELETE = 0x7
OPEN_EXISTING = 3
FILE_FLAG_BACKUP_SEMANTICS = 0x02000000
INVALID_HANDLE_VALUE = (1 << POINTER_BITS) - 1
SE_ERR_FNF = 2
INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF
ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_NO_MORE_ITEMS = 0, 2, 259
ERROR_CANCELLED, ERROR_ACCESS_DISABLED_BY_POLICY = 1223, 1260
# The predefined keys, as the sign-extended handles they are.
HKEY_CURRENT_USER = 0x80000001 if POINTER_BITS == 32 else 0xFFFFFFFF80000001
HKEY_LOCAL_MACHINE = 0x80000002 if POINTER_BITS == 32 else 0xFFFFFFFF80000002
KEY_READ_64 = 0x20019 | 0x100  # KEY_READ in the registry's 64-bit view (KEY_WOW64_64KEY)
KEY_READ_32 = 0x20019 | 0x200  # and in its 32-bit view (KEY_WOW64_32KEY)
SYSTEM_FOLDER = "C:\\windows\\system32"
# Where Wine records a system DLL of the process's own architecture as loaded from.
SYSTEM_FOLDERS = ("c:\\windows\\system32\\",) + (("c:\\windows\\syswow64\\",) if ARCH == "x86" else ())
TAIL = '/a "b c"'
# Past the 2,048 characters of a command line that the stand-in for Windows XP's shell takes.
LONG_TAIL = '"C:\\Scans\\Scan 0001.tif" ' * 80

# Integers are compared in their low 32 bits: a 64-bit program's int argument travels in a register
# whose upper half holds whatever was there before, and the trace shows the whole register.
INT, POINTER, TEXT = "int", "pointer", "text"
# A module handle: the module that stood at that address when the call was made.
MODULE = "module"
# InitCommonControlsEx's record, which the trace shows by its address alone. Wine's comctl32
# reports the record's class field on its commctrl channel, and only when the size field is
# sizeof(INITCOMMONCONTROLSEX), 8; otherwise it returns FALSE at once. Measured on Wine 8: "0xff".
CONTROLS_RECORD = "common-controls record"
CLASSES_REPORTED = re.compile(r"^trace:commctrl:InitCommonControlsEx \(?((?:0x)?[0-9a-f]+)\)?$")
# The arguments' names and kinds, for every function traced. Those with no expected call in any
# scenario are traced so that a call of them fails the test: other ways to start a process, to open
# a file, to load a DLL or to reach the instance mutex.
SIGNATURES = {
    "GetProcAddress": [("module", MODULE), ("name", TEXT)],
    "SetDefaultDllDirectories": [("flags", INT)],
    "SetDllDirectoryW": [("path", TEXT)],
    "OpenMutexW": [("access", INT), ("inheritable", INT), ("name", TEXT)],
    "CreateMutexW": [("security attributes", POINTER), ("initial owner", INT), ("name", TEXT)],
    "ReleaseMutex": [("handle", POINTER)],
    "CloseHandle": [("handle", POINTER)],
    "LoadLibraryW": [("name", TEXT)],
    "LoadLibraryExW": [("name", TEXT), ("file", POINTER), ("flags", INT)],
    "CreateFileW": [("name", TEXT), ("access", INT), ("sharing", INT), ("security attributes", POINTER),
                    ("disposition", INT), ("flags", INT), ("template", POINTER)],
    "InitCommonControlsEx": [("record", CONTROLS_RECORD)],
    "GetForegroundWindow": [],
    "ShellExecuteW": [("owner window", POINTER), ("verb", TEXT), ("file", TEXT), ("parameters", TEXT),
                      ("directory", TEXT), ("show state", INT)],
    "GetDriveTypeW": [("root", TEXT)],
    "GetFileInformationByHandleEx": [("file", POINTER), ("class", INT), ("information", POINTER), ("size", INT)],
    "RegOpenKeyExW": [("key", POINTER), ("subkey", TEXT), ("options", INT), ("access", INT), ("result", POINTER)],
    "RegQueryValueExW": [("key", POINTER), ("value", TEXT), ("reserved", POINTER), ("type", POINTER), ("data", POINTER),
                         ("size", POINTER)],
    "RegEnumValueW": [("key", POINTER), ("index", INT), ("name", POINTER), ("name length", POINTER),
                      ("reserved", POINTER), ("type", POINTER), ("data", POINTER), ("size", POINTER)],
    "RegCloseKey": [("key", POINTER)],
    "GetFileAttributesW": [("name", TEXT)],
    "CreateProcessW": [("application", TEXT), ("command line", TEXT), ("process attributes", POINTER),
                       ("thread attributes", POINTER), ("inherit handles", INT), ("flags", INT),
                       ("environment", POINTER), ("directory", TEXT), ("startup information", POINTER),
                       ("process information", POINTER)],
}
NEVER_CALLED = """
    CreateProcessA CreateProcessAsUserW WinExec ShellExecuteA ShellExecuteExW FindFirstFileW
    ShellExecuteExA CreateFileA CopyFileW MoveFileW MoveFileExW DeleteFileW LoadLibraryA
    LoadLibraryExA AddDllDirectory SetDllDirectoryA OpenMutexA CreateMutexA CreateMutexExW
""".split()
# The C runtime's ways to start a process, to open, create, remove or rename a file and to load a
# DLL: what Wine's msvcrt exports of them, wide and narrow. Wine's relay traces no function that
# takes a variable argument list (_wspawnl, _wopen and their kin): the launcher's import table must
# not name any of these, which covers those.
C_RUNTIME_NEVER_CALLED = """
    _wspawnl _wspawnle _wspawnlp _wspawnlpe _wspawnv _wspawnve _wspawnvp _wspawnvpe
    _spawnl _spawnle _spawnlp _spawnlpe _spawnv _spawnve _spawnvp _spawnvpe
    _wexecl _wexecle _wexeclp _wexeclpe _wexecv _wexecve _wexecvp _wexecvpe
    _execl _execle _execlp _execlpe _execv _execve _execvp _execvpe
    _wsystem system _wpopen _popen
    _wfopen _wfopen_s fopen fopen_s _wfsopen _fsopen _wfreopen _wfreopen_s freopen freopen_s
    _wopen _open _wsopen _wsopen_s _sopen _sopen_s _wcreat _creat tmpfile tmpfile_s
    _wremove remove _wrename rename _wunlink _unlink _loaddll
""".split()
RELAY_INCLUDE = ";".join([*SIGNATURES, *NEVER_CALLED, *C_RUNTIME_NEVER_CALLED])
# Besides the relay trace and the module loads, comctl32's report of the record it was handed.
CHANNELS = relay_trace.CHANNELS + ",+commctrl"


# --- expected values ------------------------------------------------------------------------------

@dataclasses.dataclass
class Kept:
    """A result that is not null, kept under `name` for the calls that must pass it on."""
    name: str


@dataclasses.dataclass
class Same:
    """The value that an earlier call's result was kept as."""
    name: str


@dataclasses.dataclass
class NotNull:
    """Any value but null."""

    def __str__(self):
        return "<not null>"


NOT_NULL = NotNull()


@dataclasses.dataclass
class LoadedFrom:
    """A module's address, the module loaded from a path that begins with one of `places`
    (lower case), as Wine recorded it; as a result, kept under `kept` when that is given."""
    places: tuple
    kept: str = None

    def __str__(self):
        return f"<module from {' or '.join(self.places)}>"


@dataclasses.dataclass
class Expect:
    function: str
    arguments: tuple = ()
    returns: object = None  # None: not checked

    def __str__(self):
        def spelled(value):
            if isinstance(value, Same):
                return f"<{value.name}>"
            if isinstance(value, (NotNull, LoadedFrom)):
                return str(value)
            return repr(value) if isinstance(value, str) else f"{value:#x}"
        return f"{self.function}({', '.join(map(spelled, self.arguments))})"


def call(function, *arguments, returns=None):
    return Expect(function, arguments, returns)


# --- the scenarios' tables ------------------------------------------------------------------------

def dll_search_limit(limited):
    """The framework's first calls: the DLL search to the system folder alone, then the working
    directory out of it, each function looked up in kernel32 first. The test build without the
    limit asks for a name that no system exports."""
    kernel32 = LoadedFrom(tuple(folder + "kernel32.dll" for folder in SYSTEM_FOLDERS))
    if not limited:
        return [call("GetProcAddress", kernel32, "SetDefaultDllDirectories (not on this system)", returns=NULL),
                call("GetProcAddress", kernel32, "SetDllDirectoryW", returns=NOT_NULL),
                call("SetDllDirectoryW", "")]
    return [call("GetProcAddress", kernel32, "SetDefaultDllDirectories", returns=NOT_NULL),
            call("SetDefaultDllDirectories", LOAD_LIBRARY_SEARCH_SYSTEM32),
            call("GetProcAddress", kernel32, "SetDllDirectoryW", returns=NOT_NULL),
            call("SetDllDirectoryW", "")]


def system_library(name, limited):
    """A system DLL loaded by name: from the system folder alone where the search is limited;
    otherwise the common controls by name, which the manifest redirects to their side-by-side
    assembly, and any other DLL by its full path in the system folder. The module is kept under
    its name."""
    if name == "comctl32.dll":
        loaded = LoadedFrom(("c:" + winerun.COMMON_CONTROLS_6[ARCH].lower(),), kept=name)
    else:
        loaded = LoadedFrom(SYSTEM_FOLDERS, kept=name)
    if limited:
        return [call("LoadLibraryExW", name, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32, returns=loaded)]
    if name == "comctl32.dll":
        return [call("LoadLibraryW", name, returns=loaded)]
    return [call("LoadLibraryExW", f"{SYSTEM_FOLDER}\\{name}", NULL, LOAD_WITH_ALTERED_SEARCH_PATH, returns=loaded)]


def system_function(library, function, limited):
    """A function of a system DLL, looked up in the module just loaded."""
    return [*system_library(library, limited),
            call("GetProcAddress", Same(library), function, returns=NOT_NULL)]


def common_controls(limited):
    """The Windows 95 set of control classes registered, by the InitCommonControlsEx of version 6
    of the common controls, with a record whose size field is 8."""
    return [*system_function("comctl32.dll", "InitCommonControlsEx", limited),
            call("InitCommonControlsEx", ICC_WIN95_CLASSES, returns=TRUE)]


def file_facts(path, present=True):
    """The facts of a file read through a handle with no right to read or write its data."""
    opened = call("CreateFileW", path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ_WRITE_DELETE, NULL, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, NULL, returns=Kept(path) if present else INVALID_HANDLE_VALUE)
    return [opened, call("CloseHandle", Same(path))] if present else [opened]


# How the stand-in for Windows XP's shell answers a long command line (Scenario.refusal): for its
# length, as XP did; for a reason of the user's or a policy's (a declined prompt, a block), which the
# launcher takes no further; for its length while Explorer's DisallowRun names the companion.
FOR_THE_LENGTH, FOR_A_REASON, FOR_THE_LENGTH_DISALLOWED = "length", "reason", "length, DisallowRun"


def launching(folder, companion_present=True, mutex_created=True, limited=True, tail=TAIL, shell_refuses=None):
    """A launcher that finds no instance mutex and opens the companion in `folder`; where the shell
    refuses the long command line for its length, it checks what only the shell checks and starts
    the companion itself, unless a check bars it. Only then does it ask anything more of the
    system."""
    launcher, companion = folder + "\\LauncherKestrel.exe", folder + "\\Quillmere.exe"
    shell_result = None if companion_present else SE_ERR_FNF
    return [
        *dll_search_limit(limited),
        call("OpenMutexW", MUTEX_ALL_ACCESS, FALSE, MUTEX_NAME, returns=NULL),
        call("CreateMutexW", NULL, TRUE, MUTEX_NAME, returns=Kept("instance mutex") if mutex_created else NULL),
        *common_controls(limited),
        *file_facts(launcher),
        *file_facts(companion, companion_present),
        *system_function("shell32.dll", "ShellExecuteW", limited),
        # Under Wine the desktop window is in the foreground: never null, so an owner left out shows.
        call("GetForegroundWindow", returns=Kept("foreground window")),
        # Wine's relay traces the functions of its own DLLs alone, not those of the stand-in for
        # Windows XP's shell that refuses long command lines: its ShellExecuteW is not recorded.
        *([call("ShellExecuteW", Same("foreground window"), "open", companion, tail, folder, SW_SHOW,
                returns=shell_result)] if not shell_refuses else []),
        *(starting_directly(folder, companion, tail, shell_refuses == FOR_THE_LENGTH_DISALLOWED)
          if shell_refuses in (FOR_THE_LENGTH, FOR_THE_LENGTH_DISALLOWED) else []),
        # Ownership ends after the open request; the handle is never closed.
        *([call("ReleaseMutex", Same("instance mutex"))] if mutex_created else []),
    ]


def starting_directly(folder, companion, tail, disallowed):
    """After the shell refused a long command line for its length: whether the companion lies on a
    network drive or carries a Mark of the Web, what Explorer's run policies say of it, then its
    start, with no handle inherited, flags of its own or environment of its own, in `folder`; both
    handles of the new process closed at once. Where DisallowRun names it, nothing is started."""
    return [
        call("GetDriveTypeW", folder[:3]),
        call("GetFileAttributesW", f"\\\\?\\{companion}:Zone.Identifier", returns=INVALID_FILE_ATTRIBUTES),
        *run_policies(disallowed),
        *([] if disallowed else [
            call("CreateProcessW", companion, f'"{companion}" {tail}', NULL, NULL, FALSE, 0, NULL, folder, NOT_NULL,
                 NOT_NULL, returns=TRUE),
            call("CloseHandle", NOT_NULL),
            call("CloseHandle", NOT_NULL),
        ]),
    ]


def run_policies(disallowed):
    """Explorer's run policies read through advapi32 loaded from the system folder now: the user's
    hive, then the machine's in its 64-bit view and in its 32-bit one. The prefix sets none, or
    (with `disallowed`) DisallowRun in the user's hive, with a list of one entry; a key that a read
    opened is closed. The keys' handles are not in the trace: any that is not null stands."""
    def policies_key(hive, result, access=KEY_READ_64):
        return call("RegOpenKeyExW", hive, EXPLORER_POLICIES, 0, access, NOT_NULL, returns=result)

    def policy(name, result):
        return [call("RegQueryValueExW", NOT_NULL, name, NULL, NULL, NOT_NULL, NOT_NULL, returns=result),
                call("RegOpenKeyExW", NOT_NULL, name, 0, KEY_READ_64, NOT_NULL, returns=result)]

    def entry(index, result):
        return call("RegEnumValueW", NOT_NULL, index, NOT_NULL, NOT_NULL, NULL, NULL, NOT_NULL, NOT_NULL, returns=result)

    user = [policies_key(HKEY_CURRENT_USER, ERROR_FILE_NOT_FOUND)]
    if disallowed:
        user = [policies_key(HKEY_CURRENT_USER, ERROR_SUCCESS),
                *policy("RestrictRun", ERROR_FILE_NOT_FOUND),
                *policy("DisallowRun", ERROR_SUCCESS),
                entry(0, ERROR_SUCCESS), entry(1, ERROR_NO_MORE_ITEMS),
                call("RegCloseKey", NOT_NULL), call("RegCloseKey", NOT_NULL)]
    return [*system_library("advapi32.dll", True),
            *(call("GetProcAddress", Same("advapi32.dll"), name, returns=NOT_NULL)
              for name in ("RegOpenKeyExW", "RegQueryValueExW", "RegEnumValueW", "RegCloseKey")),
            *user,
            policies_key(HKEY_LOCAL_MACHINE, ERROR_FILE_NOT_FOUND),
            policies_key(HKEY_LOCAL_MACHINE, ERROR_FILE_NOT_FOUND, KEY_READ_32)]


@dataclasses.dataclass
class Scenario:
    name: str
    calls: object  # the launcher folder's Windows path -> the expected calls
    launcher: pathlib.Path = LAUNCHER
    companion: bool = True
    holder: str = None  # the kind of object held under the instance mutex's name during the launch
    tail: str = TAIL
    xp_shell: bool = False  # a stand-in for Windows XP's shell, which refuses long command lines
    shell_error: int = None  # the last error that the stand-in leaves with its refusal, if not XP's
    disallow_run: bool = False  # Explorer's DisallowRun, in the user's hive, names the companion

    @property
    def launches(self):
        return self.companion and self.holder != "mutex" and self.shell_error is None and not self.disallow_run


SCENARIOS = [
    Scenario("typical run", launching),
    Scenario("a second launcher while the instance mutex exists",
             lambda folder: [*dll_search_limit(True),
                             call("OpenMutexW", MUTEX_ALL_ACCESS, FALSE, MUTEX_NAME, returns=Kept("other mutex"))],
             holder="mutex"),
    Scenario("the companion missing", lambda folder: launching(folder, companion_present=False), companion=False),
    # The object's security descriptor allows waiting alone: both the open and the creation are
    # refused, and the launcher goes on without owning anything.
    Scenario("an instance mutex the launcher may not open with full access",
             lambda folder: launching(folder, mutex_created=False), holder="guarded-mutex"),
    Scenario("typical run without SetDefaultDllDirectories", lambda folder: launching(folder, limited=False),
             launcher=WITHOUT_SEARCH_LIMIT),
    Scenario("a tail the shell refuses for its length",
             lambda folder: launching(folder, tail=LONG_TAIL, shell_refuses=FOR_THE_LENGTH), tail=LONG_TAIL,
             xp_shell=True),
    Scenario("a long tail's refusal by a declined prompt",
             lambda folder: launching(folder, tail=LONG_TAIL, shell_refuses=FOR_A_REASON), tail=LONG_TAIL,
             xp_shell=True, shell_error=ERROR_CANCELLED),
    Scenario("a long tail's refusal by a policy",
             lambda folder: launching(folder, tail=LONG_TAIL, shell_refuses=FOR_A_REASON), tail=LONG_TAIL,
             xp_shell=True, shell_error=ERROR_ACCESS_DISABLED_BY_POLICY),
    Scenario("a tail the shell refuses for its length, DisallowRun naming the companion",
             lambda folder: launching(folder, tail=LONG_TAIL, shell_refuses=FOR_THE_LENGTH_DISALLOWED), tail=LONG_TAIL,
             xp_shell=True, disallow_run=True),
]


class CallsTest(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        prefix.reg("add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/d", RELAY_INCLUDE, "/f")

    def test_calls_at_the_systems_boundary(self):
        for i, scenario in enumerate(SCENARIOS):
            with self.subTest(scenario.name):
                folder = self.stage(f"Apps{i}", companion=scenario.companion, launcher=scenario.launcher)
                if scenario.holder:
                    self.hold(scenario.holder)
                try:
                    with (winerun.xp_shell(prefix, ARCH, FIXTURES, "LauncherKestrel.exe", scenario.shell_error)
                          if scenario.xp_shell else contextlib.nullcontext()), \
                            (explorer_policies(*DISALLOW_RUN_COMPANION) if scenario.disallow_run else contextlib.nullcontext()):
                        launch = self.launch(folder / "LauncherKestrel.exe", self.quoted(folder) + " " + scenario.tail,
                                             debug=CHANNELS)
                finally:
                    # The next scenario needs the name free, also after a launch that failed.
                    if scenario.holder:
                        self.release_held()
                trace = relay_trace.Trace(launch.debug_output, launch.process_id)
                recorded = relay_trace.own_calls(trace, folder / "LauncherKestrel.exe")
                print(f"\n{scenario.name}:", *(f"  {c}" for c in recorded), sep="\n")
                self.assertCalls(recorded, scenario.calls(windows(folder)), trace)
                if scenario.launches:
                    self.assertLaunched(launch, folder, scenario.tail)
                else:
                    self.assertNothingStarted(launch)

    def test_every_file_call_from_a_long_folder_takes_the_extended_form(self):
        # Windows refuses a plain path of 260 characters or more to a program that is not
        # long-path aware, and Wine takes any: only what the launcher asks for shows it. Wine starts
        # no program from such a folder, so a test build that reads its own path as the long one
        # (fixtures/launcher_on_volume.cpp, on a volume that numbers no files, so that the names
        # are compared too) is started through a drive letter mapped onto it, with a tail the
        # stand-in for XP's shell refuses for its length: every file call the launcher can make
        # is made there. DisallowRun, read after the last of them, keeps the companion from the
        # direct start: Wine 10 ends a traced process whose relay record passes the length of its
        # debug line, as CreateProcessW's with the long folder's path three times would.
        folder = self.work
        for i in range(4):
            folder = folder / (f"{i}" + "d" * 60)
        folder.mkdir(parents=True)
        self.assertGreaterEqual(len(windows(folder) + "\\Quillmere.exe"), 260)
        shutil.copy(IN_LONG_FOLDER, folder / "LauncherKestrel.exe")
        shutil.copy(FIXTURES / "Quillmere.exe", folder / "Quillmere.exe")
        prefix.drive("l", folder)
        prefix.env["KESTREL_LONG_FOLDER"] = windows(folder)
        try:
            with winerun.xp_shell(prefix, ARCH, FIXTURES, "LauncherKestrel.exe"), explorer_policies(*DISALLOW_RUN_COMPANION):
                launch = self.launch("L:\\LauncherKestrel.exe", '"L:\\LauncherKestrel.exe" ' + LONG_TAIL,
                                     record_folder=folder, debug=CHANNELS)
        finally:
            del prefix.env["KESTREL_LONG_FOLDER"]
        trace = relay_trace.Trace(launch.debug_output, launch.process_id)
        recorded = relay_trace.own_calls(trace, folder / "LauncherKestrel.exe")
        file_calls = [c for c in recorded if c.function in ("CreateFileW", "FindFirstFileW", "GetFileAttributesW")]
        print("\nfrom a long folder:", *(f"  {c}" for c in file_calls), sep="\n")
        # Each of them, so that a call left out cannot pass for one that took the form.
        self.assertEqual({c.function for c in file_calls}, {"CreateFileW", "FindFirstFileW", "GetFileAttributesW"},
                         "the launch made not every kind of file call: the rule would be checked on less")
        plain = [str(c) for c in file_calls if not c.arguments[0].text.startswith("\\\\?\\")]
        self.assertEqual(plain, [], "file calls with a plain path of 260 characters or more, which Windows refuses")

    def test_imports_none_of_the_c_runtime_functions_never_called(self):
        # What the relay trace cannot see: a C runtime function with a variable argument list.
        # (The x86 C runtime's start-up imports LoadLibraryA, whose calls the trace does see.)
        never = set(C_RUNTIME_NEVER_CALLED)
        for name, launcher in (("shipped", LAUNCHER), ("without SetDefaultDllDirectories", WITHOUT_SEARCH_LIMIT)):
            with self.subTest(name):
                imports = pefile.PE(str(launcher)).DIRECTORY_ENTRY_IMPORT
                imported = {item.name.decode("ascii") for entry in imports for item in entry.imports if item.name}
                if imported & never:
                    self.fail("the launcher imports C runtime functions that start a process, open a file or load "
                              f"a DLL: {', '.join(sorted(imported & never))}")

    # --- comparison ---------------------------------------------------------------------------

    def assertCalls(self, recorded, expected, trace):
        """`recorded` (relay_trace.Call) matches `expected` (Expect) call for call, argument for
        argument; the failure names the call and the argument that differ. `trace` tells which
        module stood at an address at the time."""
        kept = {}
        listing = "\nrecorded calls of the launcher:\n" + "\n".join(f"  {i + 1}. {c}" for i, c in enumerate(recorded))
        for i, (want, got) in enumerate(zip(expected, recorded)):
            where = f"call {i + 1}, {want.function}"
            if got.function != want.function:
                self.fail(f"{where}: expected {want}, recorded {got}{listing}")
            signature = SIGNATURES[want.function]
            self.assertEqual(len(got.arguments), len(signature), f"{where}: argument count{listing}")
            for (name, kind), value, argument in zip(signature, want.arguments, got.arguments):
                problem = self.differs(kind, value, argument, kept, got, trace)
                if problem:
                    self.fail(f"{where}, argument {name}: {problem}{listing}")
            problem = self.result_differs(want.returns, got, kept, trace)
            if problem:
                self.fail(f"{where}, result: {problem}{listing}")
        if len(recorded) > len(expected):
            self.fail(f"unexpected call {len(expected) + 1}: {recorded[len(expected)]}{listing}")
        if len(recorded) < len(expected):
            self.fail(f"call {len(recorded) + 1} missing: expected {expected[len(recorded)]}{listing}")

    @staticmethod
    def differs(kind, value, argument, kept, call, trace):
        if isinstance(value, Same):
            value = kept[value.name]
        if isinstance(value, LoadedFrom):
            return CallsTest.module_differs(value, argument.value, call.line, trace)
        if isinstance(value, NotNull):
            return None if argument.value != 0 else "expected not null, recorded null"
        if kind == CONTROLS_RECORD:
            if argument.value == 0:
                return "expected a record, recorded null"
            reported = [int(match.group(1), 16) for match in map(CLASSES_REPORTED.match, call.messages) if match]
            if not reported:
                return "comctl32 reported no class field: it reports one only for a record whose size field is 8"
            return None if reported == [value] else \
                f"expected class field {value:#x}, comctl32 reported {', '.join(map(hex, reported))}"
        if kind == TEXT:
            if argument.value == 0 or argument.text is None:
                return f"expected {value!r}, recorded a null string"
            if argument.cut_short:  # Wine traces long strings in part
                matches = value.startswith(argument.text)
            else:
                matches = value == argument.text
            return None if matches else f"expected {value!r}, recorded {argument}"
        bits = 32 if kind == INT else POINTER_BITS
        recorded = argument.value & ((1 << bits) - 1)
        return None if recorded == value else f"expected {value:#x}, recorded {recorded:#x}"

    @staticmethod
    def result_differs(returns, call, kept, trace):
        result = call.result
        if returns is None:
            return None
        if result is None:
            return "the call never returned"
        if isinstance(returns, (Kept, NotNull)):
            if result == 0:
                return "expected a handle, recorded null" if isinstance(returns, Kept) else "expected not null, recorded null"
            if isinstance(returns, Kept):
                kept[returns.name] = result
            return None
        if isinstance(returns, LoadedFrom):
            if returns.kept:
                kept[returns.kept] = result
            return CallsTest.module_differs(returns, result, call.returned_at, trace)
        return None if result == returns else f"expected {returns:#x}, recorded {result:#x}"

    @staticmethod
    def module_differs(expected, address, line, trace):
        """Whether the module at `address` when Wine wrote line `line` is not one that `expected`
        (LoadedFrom) allows."""
        module = trace.module_at(address, line)
        path = module.path.lower() if module else "no module at that address"
        return None if path.startswith(expected.places) else \
            f"expected a module from {' or '.join(expected.places)}, recorded {address:#x} ({path})"


if __name__ == "__main__":
    main()
