"""The relay trace's reader on made-up traces, in Wine's spelling (measured on Wine 8): what it must
never pass over. Needs no Wine."""

import unittest

import relay_trace

LAUNCHER = 0x114
IMAGE = 0x140000000
IMAGE_SIZE = 0x10000
HEADER = "0114:0118:"


def trace(*lines):
    return relay_trace.Trace("\n".join(lines) + "\n", LAUNCHER)


def own(parsed):
    return parsed.calls_returning_into(IMAGE, IMAGE + IMAGE_SIZE)


LAUNCHER_LOADED = HEADER + 'trace:loaddll:build_module Loaded L"Z:\\\\Apps\\\\LauncherKestrel.exe" at 0000000140000000: native'
SYSTEM_COMCTL32 = 'L"C:\\\\windows\\\\system32\\\\comctl32.dll"'
SIDE_BY_SIDE_COMCTL32 = 'L"C:\\\\windows\\\\winsxs\\\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.0\\\\comctl32.dll"'


class ReaderTest(unittest.TestCase):
    def test_a_call_and_its_result_with_arguments_and_messages(self):
        parsed = trace(
            LAUNCHER_LOADED,
            HEADER + 'Call KERNEL32.CreateMutexW(00000000,00000001,140005ac0 L"{7C3E}") ret=1400032d8',
            HEADER + 'Ret  KERNEL32.CreateMutexW() retval=0000005c ret=1400032d8',
            HEADER + "Call comctl32.InitCommonControlsEx(0021fca8) ret=14000336d",
            HEADER + "trace:commctrl:InitCommonControlsEx 0xff",
            HEADER + "Ret  comctl32.InitCommonControlsEx() retval=00000001 ret=14000336d",
        )
        calls = own(parsed)
        self.assertEqual([str(call) for call in calls],
                         ["CreateMutexW(0x0, 0x1, '{7C3E}') -> 0x5c", "InitCommonControlsEx(0x21fca8) -> 0x1"])
        self.assertEqual(calls[1].messages, ["trace:commctrl:InitCommonControlsEx 0xff"])
        self.assertEqual(parsed.image("LauncherKestrel.exe").address, IMAGE)

    def test_the_c_runtimes_calls_from_the_image_are_its_own(self):
        parsed = trace(
            HEADER + 'Call msvcrt._wspawnv(00000001,140005004 L"Z:\\\\x.exe",0021fcf0) ret=140002978',
            HEADER + "Ret  msvcrt._wspawnv() retval=ffffffffffffffff ret=140002978",
            HEADER + 'Call msvcrt._wfopen(140005060 L"Z:\\\\x.txt",14000505c L"r") ret=1400029a8',
            HEADER + "Ret  msvcrt._wfopen() retval=00000000 ret=1400029a8",
            # What a system DLL calls returns into its own image.
            HEADER + 'Call msvcrt._wfopen(2fb3c1000 L"C:\\\\theme",2fb3c1100 L"r") ret=2fb3c2000',
        )
        self.assertEqual([call.function for call in own(parsed)], ["_wspawnv", "_wfopen"])

    def test_a_relay_record_that_interrupts_a_message_is_read(self):
        # A DLL's first message looks up Wine's debug functions after the message's header.
        parsed = trace(
            HEADER + 'trace:commctrl:DllMain Call kernelbase.GetProcAddress(170000000,2fb49062f "__wine_dbg_output") '
                     "ret=14000aaaa",
            HEADER + "Ret  kernelbase.GetProcAddress() retval=17005d8e0 ret=14000aaaa",
        )
        self.assertEqual([str(call) for call in own(parsed)],
                         ["GetProcAddress(0x170000000, '__wine_dbg_output') -> 0x17005d8e0"])

    def test_the_loaders_own_records_are_passed(self):
        parsed = trace(
            HEADER + 'Call PE DLL (proc=0000000170068C10,module=0000000170000000 L"ntdll.dll",reason=PROCESS_ATTACH,'
                     "res=000000000021FB00)",
            HEADER + 'Ret  PE DLL (proc=0000000170068C10,module=0000000170000000 L"ntdll.dll",reason=PROCESS_ATTACH,'
                     "res=000000000021FB00) retval=1",
            HEADER + "Call TLS callback (proc=0000000140002F40,module=0000000140000000,reason=PROCESS_ATTACH,res=0)",
            HEADER + "Ret  TLS callback (proc=0000000140002F40,module=0000000140000000,reason=PROCESS_ATTACH,res=0)",
            HEADER + "Starting thread proc 00000001400014D0 (arg=0000000067FF0000)",
        )
        self.assertEqual(parsed.calls, [])

    def test_a_record_of_the_traced_process_that_cannot_be_read_fails_naming_it(self):
        cases = [
            ("a Call line of another shape", HEADER + "Call KERNEL32.CreateMutexW(00000000,00000001) ret=(none)"),
            ("a Call line without its return address", HEADER + "Call KERNEL32.CreateMutexW(00000000,00000001,0)"),
            ("arguments that cannot be read", HEADER + "Call KERNEL32.CreateFileW(zz) ret=140002978"),
            ("a Ret line of another shape", HEADER + "Ret  KERNEL32.CreateMutexW() retval=5c"),
            ("a relay record of an unknown kind", HEADER + "Call window proc 0x1234 (hwnd=0x10020,msg=WM_NULL)"),
            ("an interrupted message's relay record", HEADER + "trace:commctrl:DllMain Call KERNEL32.OpenMutexW(zz"),
            ("a module load of another shape", HEADER + 'trace:loaddll:build_module Loaded L"C:\\\\x.dll" nowhere'),
        ]
        for name, line in cases:
            with self.subTest(name):
                with self.assertRaises(relay_trace.UnreadableTrace,
                                       msg="a record of the traced process that cannot be read was passed over") as raised:
                    trace(LAUNCHER_LOADED, line)
                self.assertIn("line 2 of Wine's debug output cannot be read", str(raised.exception))
                self.assertIn(line, str(raised.exception))

    def test_other_processes_lines_are_left_alone(self):
        parsed = trace("0120:0124:Call KERNEL32.CreateMutexW(garbled", "0120:0124:Ret  something else")
        self.assertEqual((parsed.calls, parsed.modules), ([], []))

    def test_a_module_loaded_where_another_was_keeps_both_in_order(self):
        # The system folder's comctl32 (version 5) loaded and freed, the side-by-side one (version 6)
        # then loaded at the same address: the first load's result is version 5.
        parsed = trace(
            HEADER + 'Call KERNEL32.LoadLibraryExW(140005410 L"C:\\\\windows\\\\system32\\\\comctl32.dll",00000000,'
                     "00000000) ret=140003344",
            HEADER + f"trace:loaddll:build_module Loaded {SYSTEM_COMCTL32} at 000000002FB3C0000: builtin",
            HEADER + "Ret  KERNEL32.LoadLibraryExW() retval=2fb3c0000 ret=140003344",
            HEADER + f"trace:loaddll:free_modref Unloaded module {SYSTEM_COMCTL32} : builtin",
            HEADER + 'Call KERNEL32.LoadLibraryExW(140005420 L"comctl32.dll",00000000,00000800) ret=140003355',
            HEADER + f"trace:loaddll:build_module Loaded {SIDE_BY_SIDE_COMCTL32} at 000000002FB3C0000: builtin",
            HEADER + "Ret  KERNEL32.LoadLibraryExW() retval=2fb3c0000 ret=140003355",
        )
        self.assertEqual([module.path.split("\\")[2] for module in parsed.modules],
                         ["system32", "winsxs"])
        first, second = parsed.calls
        self.assertIn("system32", parsed.module_at(first.result, first.returned_at).path,
                      "the first load's result read as the module loaded later at the same address")
        self.assertIn("winsxs", parsed.module_at(second.result, second.returned_at).path)
        self.assertIsNone(parsed.module_at(0x2FB3C0000, 4), "nothing stood there between the two")

    def test_only_one_load_of_the_image_tells_where_it_is(self):
        parsed = trace(LAUNCHER_LOADED, LAUNCHER_LOADED)
        with self.assertRaisesRegex(AssertionError, "Wine recorded 2 loads of LauncherKestrel.exe"):
            parsed.image("LauncherKestrel.exe")


if __name__ == "__main__":
    unittest.main()
