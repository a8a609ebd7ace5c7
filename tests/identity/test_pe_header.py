"""The executable's header as the Windows loader reads it, and the DLLs it makes the loader find."""

import unittest

import pefile

import shipped_file

FILE = pefile.IMAGE_CHARACTERISTICS
DLL = pefile.DLL_CHARACTERISTICS


@unittest.skipUnless(shipped_file.is_x86(), "the header settings are those of the shipped x86 file")
class ShippedHeaderTest(unittest.TestCase):
    def test_header_fields(self):
        pe = shipped_file.image()
        header = pe.OPTIONAL_HEADER
        cases = [
            ("machine", pe.FILE_HEADER.Machine, 0x014C),
            ("optional header magic (PE32)", header.Magic, 0x010B),
            ("subsystem (Windows GUI)", header.Subsystem, 2),
            ("operating system version", (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion), (5, 1)),
            ("subsystem version", (header.MajorSubsystemVersion, header.MinorSubsystemVersion), (5, 1)),
            ("image base", header.ImageBase, 0x00400000),
            ("stack reserve", header.SizeOfStackReserve, 0x100000),
            ("stack commit", header.SizeOfStackCommit, 0x1000),
            ("heap reserve", header.SizeOfHeapReserve, 0x100000),
            ("heap commit", header.SizeOfHeapCommit, 0x1000),
        ]
        for name, actual, expected in cases:
            with self.subTest(name):
                self.assertEqual(actual, expected)

    def test_flags(self):
        pe = shipped_file.image()
        characteristics = pe.FILE_HEADER.Characteristics
        dll_characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
        cases = [
            ("IMAGE_FILE_EXECUTABLE_IMAGE", characteristics, FILE, True),
            ("IMAGE_FILE_32BIT_MACHINE", characteristics, FILE, True),
            ("IMAGE_FILE_RELOCS_STRIPPED", characteristics, FILE, True),
            ("IMAGE_FILE_LARGE_ADDRESS_AWARE", characteristics, FILE, False),
            ("IMAGE_FILE_DLL", characteristics, FILE, False),
            ("IMAGE_DLLCHARACTERISTICS_NX_COMPAT", dll_characteristics, DLL, True),
            ("IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE", dll_characteristics, DLL, True),
            ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", dll_characteristics, DLL, False),
            ("IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA", dll_characteristics, DLL, False),
        ]
        for flag, value, names, expected in cases:
            with self.subTest(flag):
                self.assertEqual(bool(value & names[flag]), expected)

    def test_no_relocation_data(self):
        # The flag alone is not enough: a relocation table left in the file would still let the
        # loader move the image, and with it randomise the base.
        relocations = shipped_file.image().OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        self.assertEqual((relocations.VirtualAddress, relocations.Size), (0, 0))


# What Windows XP SP3 exports, by architecture and DLL, of every function that the launcher's code
# and the runtime of Debian's mingw-w64 toolchains make it import (GCC 12 on Debian 12, GCC 14 on
# Debian 13, which adds msvcrt's wcslen), and of the memory functions a compiler may call on its
# own. The x86-64 build, which only the tests run, is held to XP's x64 Edition. These three DLLs
# are known DLLs, which the loader maps from the system folder alone. A function outside this list
# fails the test until someone has confirmed from these sources that XP exports it, and added it:
# a newer runtime that reaches for a Vista-only function would keep the launcher from starting.
# - kernel32, user32: Microsoft's reference page of each function ("Minimum supported client":
#   Windows 2000 Professional or Windows XP); __C_specific_handler, which the x64 kernel32
#   forwards to ntdll from the x64 Edition on.
# - msvcrt: mingw-w64's mingw-w64-crt/lib-common/msvcrt.def.in, which sorts msvcrt.dll's exports by
#   the Windows release that added them: XP SP3 has those above "added in Windows Server 2003"
#   (32-bit) or above "added in Windows Vista" (x64 Edition), those marked F_I386 on x86 alone.
KERNEL32 = {
    "CreateMutexW", "DeleteCriticalSection", "EnterCriticalSection", "FindActCtxSectionStringW",
    "FreeLibrary", "GetCommandLineW", "GetLastError", "GetModuleFileNameW", "GetModuleHandleA",
    "GetModuleHandleW", "GetProcAddress", "GetStartupInfoW", "GetSystemDirectoryW",
    "InitializeCriticalSection", "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryExW",
    "LoadLibraryW", "lstrcpyW", "lstrlenW", "OpenMutexW", "OutputDebugStringW", "ReleaseMutex",
    "SetUnhandledExceptionFilter", "Sleep", "TlsGetValue", "VirtualProtect", "VirtualQuery",
    "CloseHandle", "CreateFileW", "GetFileInformationByHandle",  # the companion's file identity
    "FindFirstFileW", "FindClose",  # the long names of files without numbers
    "CreateProcessW", "GetDriveTypeW", "GetFileAttributesW",  # the direct start, and what bars it
    "lstrcmpiW",  # Explorer's run-policy lists, compared as the shell compares file names
}
USER32 = {"CharUpperW", "DispatchMessageW", "GetForegroundWindow", "GetMessageW", "TranslateMessage"}
MSVCRT = {
    "__set_app_type", "__setusermatherr", "__wgetmainargs", "__winitenv", "_amsg_exit", "_cexit",
    "_commode", "_fmode", "_initterm", "_iob", "_onexit", "_wcmdln", "abort", "calloc", "exit",
    "fprintf", "free", "fwrite", "malloc", "memcmp", "memcpy", "memmove", "memset", "realloc",
    "signal", "strlen", "strncmp", "vfprintf", "wcscmp", "wcslen",
}
XP_SP3_EXPORTS = {
    "x86": {
        "kernel32.dll": KERNEL32,
        "user32.dll": USER32,
        "msvcrt.dll": MSVCRT | {"__p__commode", "__p__fmode", "__p__wcmdln"},
    },
    "x64": {
        "kernel32.dll": KERNEL32 | {"__C_specific_handler"},
        "user32.dll": USER32,
        "msvcrt.dll": MSVCRT | {"__iob_func"},
    },
}


def imported_functions(entries):
    """{dll (lower case): [function name, or #ordinal]} of an import directory."""
    return {entry.dll.decode("ascii").lower():
            [item.name.decode("ascii") if item.name else f"#{item.ordinal}" for item in entry.imports]
            for entry in entries}


def not_exported_on_windows_xp_sp3(arch, imported):
    """{dll: [function]} of the functions in `imported` that XP SP3 is not known to export."""
    exports = XP_SP3_EXPORTS[arch]
    unknown = {dll: sorted(set(functions) - exports.get(dll, set())) for dll, functions in imported.items()}
    return {dll: functions for dll, functions in unknown.items() if functions}


def architecture():
    return "x86" if shipped_file.is_x86() else "x64"


class ImportsTest(unittest.TestCase):
    def test_imports_only_the_known_system_dlls(self):
        # The shell and the common controls are loaded at run time from the system folder; in the
        # import table, the loader would resolve their dependencies from the launcher's folder first.
        imported = imported_functions(shipped_file.image().DIRECTORY_ENTRY_IMPORT)
        self.assertEqual(set(imported), set(XP_SP3_EXPORTS[architecture()]))

    def test_every_imported_function_is_exported_on_windows_xp_sp3(self):
        imported = imported_functions(shipped_file.image().DIRECTORY_ENTRY_IMPORT)
        self.assertEqual(not_exported_on_windows_xp_sp3(architecture(), imported), {},
                         "not known to be exported on Windows XP SP3")

    def test_a_toolchain_that_imports_more_passes_only_with_what_xp_exports(self):
        # Functions whose presence on XP is known either way, as a new compiler or runtime may
        # start importing them.
        cases = [
            ("x86", "msvcrt.dll", "wcslen", True),  # what GCC 14 adds
            ("x64", "msvcrt.dll", "wcslen", True),
            ("x86", "msvcrt.dll", "memset", True),  # what a compiler calls for a loop it replaces
            ("x86", "msvcrt.dll", "wcsnlen", False),  # msvcrt from Vista on
            ("x86", "msvcrt.dll", "_mkgmtime", False),  # msvcrt from Server 2003 on, not 32-bit XP
            ("x64", "msvcrt.dll", "__p__commode", False),  # 32-bit msvcrt alone
            ("x86", "msvcrt.dll", "__iob_func", False),  # x64 msvcrt alone
            ("x86", "kernel32.dll", "InitializeCriticalSectionEx", False),  # Vista
            ("x64", "kernel32.dll", "GetTickCount64", False),  # Vista
            ("x86", "kernel32.dll", "__C_specific_handler", False),  # x64 alone
        ]
        for arch, dll, function, on_xp in cases:
            with self.subTest(arch=arch, function=function):
                unknown = not_exported_on_windows_xp_sp3(arch, {dll: [function]})
                self.assertEqual(unknown, {} if on_xp else {dll: [function]})

    def test_nothing_is_loaded_behind_the_import_table(self):
        # A delay-loaded DLL is looked for by the default search, later, when the limit may not hold.
        self.assertFalse(hasattr(shipped_file.image(), "DIRECTORY_ENTRY_DELAY_IMPORT"))


if __name__ == "__main__":
    unittest.main()
