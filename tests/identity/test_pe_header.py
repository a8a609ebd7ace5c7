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


# Every function the launcher and its C runtime import, by DLL: each one is exported by that DLL on
# Windows XP SP3 (x86, and the x64 Edition for the x86-64 build's own few). These three are known
# DLLs, which the loader maps from the system folder alone. A function outside this list fails the
# test until someone has confirmed that XP exports it and added it here: a newer runtime that
# reaches for a Vista-only function would otherwise keep the launcher from starting on XP.
XP_SP3_EXPORTS = {
    "kernel32.dll": {
        "CreateMutexW", "DeleteCriticalSection", "EnterCriticalSection", "FindActCtxSectionStringW",
        "FreeLibrary", "GetCommandLineW", "GetLastError", "GetModuleFileNameW", "GetModuleHandleA",
        "GetModuleHandleW", "GetProcAddress", "GetStartupInfoW", "GetSystemDirectoryW",
        "InitializeCriticalSection", "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryExW",
        "LoadLibraryW", "lstrcpyW", "lstrlenW", "OpenMutexW", "OutputDebugStringW", "ReleaseMutex",
        "SetUnhandledExceptionFilter", "Sleep", "TlsGetValue", "VirtualProtect", "VirtualQuery",
        "CloseHandle", "CreateFileW", "GetFileInformationByHandle",  # the companion's file identity
        "__C_specific_handler",  # x64 Edition
    },
    "user32.dll": {"DispatchMessageW", "GetForegroundWindow", "GetMessageW", "TranslateMessage"},
    "msvcrt.dll": {
        "__p__commode", "__p__fmode", "__p__wcmdln", "__set_app_type", "__setusermatherr",
        "__wgetmainargs", "__winitenv", "_amsg_exit", "_cexit", "_initterm", "_iob", "_onexit",
        "abort", "calloc", "exit", "fprintf", "free", "fwrite", "malloc", "memcpy", "realloc",
        "signal", "strlen", "strncmp", "vfprintf",
        "__iob_func", "_commode", "_fmode", "_wcmdln",  # x64 Edition
    },
}


def imported_functions(entries):
    """{dll (lower case): [function name, or #ordinal]} of an import directory."""
    return {entry.dll.decode("ascii").lower():
            [item.name.decode("ascii") if item.name else f"#{item.ordinal}" for item in entry.imports]
            for entry in entries}


class ImportsTest(unittest.TestCase):
    def test_imports_only_the_known_system_dlls(self):
        # The shell and the common controls are loaded at run time from the system folder; in the
        # import table, the loader would resolve their dependencies from the launcher's folder first.
        imported = imported_functions(shipped_file.image().DIRECTORY_ENTRY_IMPORT)
        self.assertEqual(set(imported), set(XP_SP3_EXPORTS))

    def test_every_imported_function_is_exported_on_windows_xp_sp3(self):
        for dll, functions in imported_functions(shipped_file.image().DIRECTORY_ENTRY_IMPORT).items():
            with self.subTest(dll):
                unknown = sorted(set(functions) - XP_SP3_EXPORTS.get(dll, set()))
                self.assertEqual(unknown, [], f"not known to be exported by {dll} on Windows XP SP3")

    def test_nothing_is_loaded_behind_the_import_table(self):
        # A delay-loaded DLL is looked for by the default search, later, when the limit may not hold.
        self.assertFalse(hasattr(shipped_file.image(), "DIRECTORY_ENTRY_DELAY_IMPORT"))


if __name__ == "__main__":
    unittest.main()
