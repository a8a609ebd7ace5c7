"""DLL planting: a DLL of a well-known name dropped beside the launcher or in its working
directory must never run inside the launcher, and the launcher must launch all the same. Which
modules the launcher's process loads is read from Wine's own record of them (+loaddll).

The planted copies are the fixture DLL, which leaves a marker naming the program that loaded it.
The companion beside the launcher sees the same planted copies; it calls kernel32 alone, so it
starts and leaves its record however a loader treats them, and the launch stays observable.
"""

import re
import shutil

import case_tables
import relay_trace
import winerun
from launcher_case import ARCH, FIXTURES, LAUNCHER, WINE, LauncherTestCase, main, prefix

LOADED_MODULES = "+pid,+loaddll"
DLL_NAME = re.compile(rb"[A-Za-z0-9_.-]+\.[dD][lL][lL]")
WIDE_DLL_NAME = re.compile(rb"(?:[A-Za-z0-9_.-]\0)+\.\0[dD]\0[lL]\0[lL]\0")


def base_name(path):
    return path.rsplit("\\", 1)[-1].lower()


def launcher_modules(launch):
    """The paths (as Wine records them, lower case) of the modules that the launcher's own
    process loaded in `launch`."""
    paths = [module.path.lower() for module in relay_trace.modules(launch.debug_output, launch.process_id)]
    if not paths:
        raise AssertionError(f"Wine recorded no module of the launcher's process {launch.process_id:04x}")
    return paths


def dll_names_in_file(path):
    """The DLL names the file spells out, in ASCII or in UTF-16: what it may load by name."""
    data = path.read_bytes()
    names = [name.decode("ascii") for name in DLL_NAME.findall(data)]
    names += [name.decode("utf-16-le") for name in WIDE_DLL_NAME.findall(data)]
    return {name.lower() for name in names}


def markers(folder):
    """(program, planted DLL) for each process that loaded a planted copy in `folder`."""
    found = []
    for marker in sorted(folder.glob("planted.*.marker")):
        program, dll = marker.read_bytes().decode("utf-16-le", errors="surrogatepass").split("\0")[:2]
        found.append((program, dll))
    return found


class PlantingTest(LauncherTestCase):
    def launch_recorded(self, folder, directory=None):
        """A launch with " /a", Wine recording the modules each process loads."""
        return self.launch(folder / "LauncherKestrel.exe", self.quoted(folder) + " /a", directory,
                           debug=LOADED_MODULES)

    def names_to_plant(self):
        """Every DLL name the launcher's process loads in a launch, every name the launcher's file
        spells out, and the names the shell and the common controls are known to load on Windows
        (the table the check kit plants too)."""
        launch = self.launch_recorded(self.stage("Unplanted"))
        loaded = {base_name(path) for path in launcher_modules(launch)}
        names = {name for name in loaded if name.endswith(".dll")}
        names |= dll_names_in_file(LAUNCHER) | set(case_tables.planted_dll_names())
        print(f"\nplanted names ({len(names)}): {' '.join(sorted(names))}")
        return sorted(names)

    def test_the_planted_dll_runs_where_it_is_loaded(self):
        # Without this the other cases would pass for a fixture that never runs. A program beside
        # the copy loads it by name, as a planted DLL is reached. Wine loads its own code for a DLL
        # name it has, whatever file it is given, so this copy keeps its name.
        folder = self.work / "Loaded"
        folder.mkdir()
        shutil.copy(FIXTURES / "kestrel_planted.dll", folder)
        loader = shutil.copy(FIXTURES / "kestrel_loader.exe", folder)
        code, _ = prefix.run([WINE, loader, "kestrel_planted.dll"])
        self.assertEqual(code, 0, "the loader could not load the planted DLL")
        self.assertEqual([(base_name(program), base_name(path)) for program, path in markers(folder)],
                         [("kestrel_loader.exe", "kestrel_planted.dll")])

    def test_planted_dlls_do_not_run_in_the_launcher(self):
        # The launcher as shipped, and as it runs where the system cannot limit the DLL search
        # (Windows XP, Vista, an unpatched 7): the framework then loads the shell and the common
        # controls another way, which no launcher under Wine takes otherwise.
        names = self.names_to_plant()
        launchers = [("shipped", LAUNCHER),
                     ("without SetDefaultDllDirectories", FIXTURES / "faults/kestrel_fault_without_search_limit.exe")]
        for i, (launcher_name, launcher) in enumerate(launchers):
            for where in ("beside the launcher", "in its working directory"):
                with self.subTest(launcher=launcher_name, where=where):
                    folder = self.stage(f"Apps{i} {where}", launcher=launcher)
                    directory = self.work / f"Working directory{i} {where}"
                    directory.mkdir()
                    planted = folder if where == "beside the launcher" else directory
                    for name in names:
                        shutil.copy(FIXTURES / "kestrel_planted.dll", planted / name)

                    launch = self.launch_recorded(folder, directory)
                    self.assertLaunched(launch, folder, "/a")
                    ran_inside = [base_name(dll) for program, dll in markers(planted)
                                  if base_name(program) == "launcherkestrel.exe"]
                    self.assertEqual(ran_inside, [], "planted DLLs ran inside the launcher")

    def test_a_launch_loads_common_controls_6_side_by_side(self):
        folder = self.stage()
        launch = self.launch_recorded(folder)
        self.assertLaunched(launch, folder, "/a")
        common_controls = [path for path in launcher_modules(launch) if base_name(path) == "comctl32.dll"]
        self.assertTrue(common_controls, "the common controls were not loaded")
        for path in common_controls:
            self.assertIn(winerun.COMMON_CONTROLS_6[ARCH], path)

    def test_a_refused_launcher_loads_neither_shell_nor_common_controls(self):
        folder = self.stage()
        self.hold("mutex")
        launch = self.launch_recorded(folder)
        self.assertNothingStarted(launch)
        loaded = {base_name(path) for path in launcher_modules(launch)}
        self.assertEqual(loaded & {"shell32.dll", "comctl32.dll"}, set())


if __name__ == "__main__":
    main()
