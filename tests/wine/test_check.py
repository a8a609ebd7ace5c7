"""The check kit (dist/windows-check/KestrelCheck.exe) under 32-bit Wine, as a maintainer runs it
on Windows: against the launcher of KESTREL_ARCH, every case passes or is skipped with the
reason Wine gives; its report describes the system and every case; it leaves nothing behind. This
is where the rows of the tables of cases (kit/cases) are judged under Wine, for both
architectures, the launcher-name rows also against the builds for volumes without file numbers.
The signature case fails for a copy of the shipped file with its digest broken and for one
without its signature, and for the development-signed build itself unless the check is told it
checks a development build; the check refuses what it cannot check.

Environment: KESTREL_CHECK (the kit's program), KESTREL_LAUNCHER, KESTREL_ARCH (the launcher's),
KESTREL_FIXTURES (the Wine suites' fixtures of that architecture), KESTREL_WORK,
KESTREL_WINE_PREFIX; PYTHONPATH reaching tools/. Exits with 77 (skipped) where this machine cannot run x86 programs.
"""

import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import unittest

import case_tables
import relay_trace
import winerun
from launcher_case import ARCH, FIXTURES, LAUNCHER, MUTEX_NAME, WORK, prefix
from release import authenticode

CHECK = pathlib.Path(os.environ["KESTREL_CHECK"])
ALL_PASSED, SOME_FAILED, CANNOT_RUN, SOME_COULD_NOT_RUN_HERE = 0, 1, 2, 3
WINE = winerun.LOADERS["x86"]  # the kit is x86 whatever the launcher is

SIGNATURE = "Authenticode signature"
# The check's cases, in the order it runs them; those of the shared tables by their names there.
CASES = [
    "version strings", SIGNATURE, "typical run from a shortcut", "launch under a debugger",
    *("command line: " + case.name for case in case_tables.command_lines()),
    "second launcher while the instance mutex is held", "companion missing", "a folder named Quillmere.exe",
    *(case.name for case in case_tables.launcher_names()),
    *(f"install path of {length} characters" for length in case_tables.install_path_lengths()),
    "planted DLLs beside the launcher", "planted DLLs in its working directory", "50 launchers started together",
    "nothing left behind",
]
# What Wine cannot do, and the reason the check must then give. Wine 8 starts no program whose
# path has 260 characters or more (CreateProcessW fails with error 2 or 123 in the check, as the
# starter fixture fails in wine_launcher_<arch>); where a Wine does start one, the case must pass.
SKIPPED_UNDER_WINE = {
    f"install path of {length} characters": re.compile(
        rf"this system does not start a program from a path of {length} characters "
        rf"\(CreateProcessW: error \d+; LongPathsEnabled (\d+|not set)\); it starts from a short path")
    for length in case_tables.install_path_lengths() if length >= 260
}
# Wine 8 gives 8.3 names on its drive C:, so those rows pass there; a Wine without them must say so.
SKIPPED_UNDER_WINE.update(
    ("command line: " + case.name, re.compile(r"the volume gives \".*\" no 8\.3 short name"))
    for case in case_tables.command_lines() if case.spelling.startswith("short"))
# Nor can the x86 check debug an x64 launcher, on Windows or under Wine.
if ARCH == "x64":
    SKIPPED_UNDER_WINE["launch under a debugger"] = re.compile(
        re.escape("the check is an x86 program, which cannot debug an x64 one"))
CASE_LINE = re.compile(r"(passed|failed|skipped|could not run here): (.*)")
CLOSING_LINE = re.compile(r"(\d+) passed, (\d+) failed(?:, (\d+) skipped)?(?:, (\d+) could not run here)?")


class CheckRun:
    """One run of the check: its exit code, its console lines, its report."""

    def __init__(self, launcher, *arguments, name="report", development_build=True):
        report = WORK / f"{name}.txt"
        report.unlink(missing_ok=True)
        # `make` signs every build with its development identity, which no system trusts.
        argv = [WINE, CHECK, "--report", winerun.windows_path(report),
                *(["--development-build"] if development_build else []), *arguments]
        if launcher is not None:
            argv.append(winerun.windows_path(launcher))
        self.code, self.errors = prefix.run(argv, timeout=600)
        self.lines = prefix.last_output().splitlines()
        self.report = report.read_text(encoding="utf-8-sig") if report.exists() else None

    def cases(self):
        """{case name: (verdict, detail)}, and the names in the order printed (a case's name may
        hold ": " itself, so the names are known ones)."""
        found, order = {}, []
        for line in self.lines[:-1]:
            match = CASE_LINE.fullmatch(line)
            if not match:
                continue
            verdict, rest = match.groups()
            name = next((name for name in CASES if rest == name or rest.startswith(name + ": ")), rest)
            found[name] = (verdict, rest[len(name) + 2:])
            order.append(name)
        return found, order


_first_run = None
TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"


def development_root_thumbprint():
    """The SHA-256 thumbprint of the development root that the kit carries for the launcher's
    architecture, in capitals."""
    certificate = CHECK.parent / "fixtures" / ARCH / "development-root.cer"
    return hashlib.sha256(certificate.read_bytes()).hexdigest().upper()


def first_run():
    """The check against the launcher under test, run once for every test that reads it."""
    global _first_run
    if _first_run is None:
        _first_run = CheckRun(LAUNCHER)
    return _first_run


def temporary_work_folders():
    """The check's folders left in the user's temporary folder, as the first run's report names
    it: wherever a Wine puts %TEMP%, the test looks there."""
    named = re.search(r"^install folders under C:\\(.+)\\KestrelCheck-[^\\]+$", first_run().report or "", re.MULTILINE)
    if named is None:
        raise AssertionError("the check's report does not name its install folders on drive C:")
    temporary = prefix.directory / "drive_c" / named.group(1).replace("\\", "/")
    if not temporary.is_dir():
        raise AssertionError(f"the temporary folder that the report names is not there: {temporary}")
    return sorted(temporary.glob("KestrelCheck-*"))


class CheckKitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.check = first_run()
        print(f"\nthe check against {LAUNCHER} ({ARCH}):\n" + "\n".join(cls.check.lines))

    def test_every_case_passes_or_says_why_wine_cannot(self):
        self.assertEqual(self.check.code, ALL_PASSED, "\n".join(self.check.lines))
        found, _ = self.check.cases()
        for name in CASES:
            with self.subTest(name):
                verdict, detail = found[name]
                if verdict == "skipped" and name in SKIPPED_UNDER_WINE:
                    self.assertRegex(detail, SKIPPED_UNDER_WINE[name])
                else:
                    self.assertEqual(verdict, "passed", detail)

    def test_one_line_a_case_then_the_count(self):
        found, order = self.check.cases()
        self.assertEqual(order, CASES, "the cases printed")
        self.assertEqual(len(self.check.lines), len(CASES) + 1, "a line a case and the closing line, nothing else")
        verdicts = [verdict for verdict, _ in found.values()]
        closing = CLOSING_LINE.fullmatch(self.check.lines[-1])
        self.assertIsNotNone(closing, self.check.lines[-1])
        passed, failed, skipped, could_not_run = closing.groups()
        self.assertEqual((int(passed), int(failed), int(skipped or 0), int(could_not_run or 0)),
                         (verdicts.count("passed"), verdicts.count("failed"), verdicts.count("skipped"),
                          verdicts.count("could not run here")))
        self.assertEqual(skipped is None, "skipped" not in verdicts, "the skipped count only where some were")

    def test_the_report_describes_the_system_and_every_case(self):
        report = self.check.report
        self.assertIsNotNone(report, "no report was written")
        for heading in ("system: Windows ", "processor: ", "check process: x86, IsWow64Process2: process x86, native x64",
                        "Wine: ", "debugger output: read as a debug monitor (DBWIN_BUFFER)", "session: ",
                        "window station: WinSta0, interactive; desktop ", "long paths: LongPathsEnabled ",
                        "jobs: what the check starts runs in jobs of its own", "Mark of the Web: none on the check's files",
                        "signature rule: a development build (--development-build)",
                        "of these, KnownDLLs of this system, which prove nothing here ("):
            with self.subTest(heading):
                self.assertIn("\n" + heading, "\n" + report)
        report_lines = report.splitlines()
        for line in self.check.lines:
            self.assertIn(line, report_lines)
        # Each case's time on the line after its own: a deadline is for hangs, and a slow run shows.
        for index, line in enumerate(report_lines[:-1]):
            if CASE_LINE.fullmatch(line):
                with self.subTest(line):
                    self.assertRegex(report_lines[index + 1], r"^  time: \d+\.\d s$")

    def test_long_tails_report_the_way_they_were_started(self):
        # Wine's own shell takes a command line of any length: every row that ran went through it
        # (whether each passed is test_every_case_passes_or_says_why_wine_cannot's to judge).
        found, _ = self.check.cases()
        passed = [name for name in CASES if name.startswith("command line: ") and found[name][0] == "passed"]
        self.assertTrue(passed, "no command-line row passed: the way would be checked on nothing")
        for name in passed:
            with self.subTest(name):
                self.assertEqual(found[name][1], "through the shell")
        # Where the shell refuses command lines past 2,048 characters, as Windows XP's did, the
        # launcher starts the companion itself; the long rows still pass, and say which way went.
        below, past = "command line: a tail of 1,950 characters", "command line: a tail of 2,100 characters"
        with winerun.xp_shell(prefix, ARCH, FIXTURES, "LauncherKestrel.exe"):
            run = CheckRun(LAUNCHER, "--case", below, "--case", past, name="xp-shell")
        found, _ = run.cases()
        self.assertEqual(found[below], ("passed", "through the shell"), "\n".join(run.lines))
        self.assertEqual(found[past][0], "passed", "\n".join(run.lines))
        self.assertRegex(found[past][1], r"^started directly: the shell refused a command line of 2,\d{3} characters$")

    def test_a_long_row_the_shell_refused_for_a_reason_names_it(self):
        # Where the shell refuses a long tail for a reason of the user's or a policy's (here a
        # declined prompt's), the launcher starts nothing: the row fails, and its line carries the
        # launcher's description, which names the shell's result and error.
        past = "command line: a tail of 2,100 characters"
        with winerun.xp_shell(prefix, ARCH, FIXTURES, "LauncherKestrel.exe", error=1223):
            run = CheckRun(LAUNCHER, "--case", past, name="xp-shell-declined")
        found, _ = run.cases()
        self.assertEqual(found[past][0], "failed", "\n".join(run.lines))
        # The kit cuts a long text in the middle and gives its length: the reason stays at its end.
        self.assertRegex(found[past][1], r'; the launcher\'s description: "Not started: the shell refused[^"]*'
                                         r'\(result 5, error 1223\)\."(?: \(\d+ characters\))?$')

    def test_nothing_is_left_behind(self):
        self.assertEqual(temporary_work_folders(), [])


class VolumesWithoutFileNumbersTest(unittest.TestCase):
    """The launcher as built for volumes whose file system gives no file a number of its own
    (fixtures/launcher_on_volume.cpp: every file index 0, or all ones) tells its own file from the
    companion by their names: each launcher-name case passes against it."""

    def test_the_launcher_name_cases_pass(self):
        cases = [case.name for case in case_tables.launcher_names()]
        for build in ("kestrel_launcher_without_numbers.exe", "kestrel_launcher_without_unique_numbers.exe"):
            with self.subTest(build):
                run = CheckRun(FIXTURES / build, *(item for name in cases for item in ("--case", name)), name=build)
                found, order = run.cases()
                # Nothing else ran, and nothing less: an empty table would have run every case.
                self.assertEqual(order, [*cases, "nothing left behind"], "\n".join(run.lines))
                for name in order:
                    self.assertEqual(found[name][0], "passed", f"{name}: {found[name][1]}")
                self.assertEqual(run.code, ALL_PASSED, "\n".join(run.lines))


@unittest.skipUnless(ARCH == "x86", "the shipped file's signature; the x64 build is signed by the same step")
class SignatureFaultTest(unittest.TestCase):
    """Each fault changes the signature case alone. Wine's WinVerifyTrust (Wine 8) tells a broken
    digest and a missing signature apart from a sound one. It accepts the development signature,
    whose root the prefix does not hold, but the chain it built says the root is untrusted, and
    the check reads that as Windows' verdict would be: only --development-build passes it, and only
    for the kit's own development root. Wine's verifier reads no signer of the time stamp, which
    the check says rather than judge it."""

    def test_the_development_root_passes_by_its_thumbprint(self):
        verdict, detail = first_run().cases()[0][SIGNATURE]
        self.assertEqual(verdict, "passed", detail)
        self.assertRegex(detail, rf'^signature intact, not a release: by "Kestrel Development Code Signing", root "Kestrel '
                                 rf'Development Root" \(SHA-256 {development_root_thumbprint()}\) is the kit\'s development root, '
                                 r"which this system does not trust; time stamp present, but WinVerifyTrust read no signer of it: "
                                 r"not judged$")
        self.assertIn(f"\nsignature rule: a development build (--development-build): a signature whose root this system does not "
                      f"trust passes too when that root is the kit's development root, SHA-256 {development_root_thumbprint()}\n",
                      first_run().report.replace("\r", ""))

    def test_a_development_build_is_no_release(self):
        run = CheckRun(LAUNCHER, "--case", SIGNATURE, name="strict", development_build=False)
        self.assertEqual(run.code, SOME_FAILED, "\n".join(run.lines))
        found, order = run.cases()
        self.assertEqual(order, [SIGNATURE, "nothing left behind"])
        self.assertEqual(found[SIGNATURE][0], "failed")
        self.assertRegex(found[SIGNATURE][1], r'^expected a signature and time stamp that this system trusts \(a release\), saw '
                         r'signature by "Kestrel Development Code Signing", root "Kestrel Development Root" '
                         rf"\(SHA-256 {development_root_thumbprint()}\): its root is the kit's development root: a development build, "
                         r"not a release; time stamp .+ \(a development build passes with --development-build\)$")
        self.assertIn("\nsignature rule: a release: only a signature that this system trusts passes, and never one whose root is "
                      f"the kit's development root, SHA-256 {development_root_thumbprint()}\n", run.report.replace("\r", ""))

    def test_a_trusted_development_root_makes_no_release(self):
        # A developer who imported the development root: the machine trusts it, and the release
        # rule still fails the file, while a development build passes as one this system trusts.
        try:
            self.trust_development_root(True)
            release = CheckRun(LAUNCHER, "--case", SIGNATURE, name="trusted-root-release", development_build=False)
            development = CheckRun(LAUNCHER, "--case", SIGNATURE, name="trusted-root-development")
        finally:
            self.trust_development_root(False)
        self.assertEqual(release.code, SOME_FAILED, "\n".join(release.lines))
        self.assertRegex(release.cases()[0][SIGNATURE][1],
                         r'^expected a signature and time stamp that this system trusts \(a release\), saw signature by "Kestrel '
                         rf'Development Code Signing", root "Kestrel Development Root" \(SHA-256 {development_root_thumbprint()}\): '
                         r"its root is the kit's development root, which this machine trusts \(someone imported it\): a "
                         r"development build, not a release; ")
        self.assertEqual(development.code, ALL_PASSED, "\n".join(development.lines))
        self.assertRegex(development.cases()[0][SIGNATURE][1], r"^signature trusted by this system, by ")

    def trust_development_root(self, trusted):
        """The development root among the user's trusted roots, where a developer's import puts it,
        as the registry keeps a system store's certificate: under its SHA-1 thumbprint, the encoded
        certificate as property 32. Not the machine's store: Wine 10 makes that one anew from the
        host's roots when a process first opens it, and drops what the host does not have."""
        certificate = (CHECK.parent / "fixtures" / ARCH / "development-root.cer").read_bytes()
        key = (r"HKEY_CURRENT_USER\Software\Microsoft\SystemCertificates\Root\Certificates"
               f"\\{hashlib.sha1(certificate).hexdigest().upper()}")
        lines = ["Windows Registry Editor Version 5.00", "", f"[-{key}]", ""]
        if trusted:
            blob = (32).to_bytes(4, "little") + (1).to_bytes(4, "little") + len(certificate).to_bytes(4, "little") + certificate
            lines += [f"[{key}]", '"Blob"=hex:' + ",".join(f"{b:02x}" for b in blob), ""]
        registry = WORK / "trusted-root.reg"
        registry.write_text("\r\n".join(lines), encoding="utf-16")
        code, errors = prefix.run([winerun.WINE64, "regedit", "/S", winerun.windows_path(registry)])
        self.assertEqual(code, 0, errors)

    def test_another_self_made_root_is_no_development_build(self):
        # The shipped file's own bytes signed anew by a root of the same make, but not the kit's.
        identity = winerun.fresh_directory(WORK / "other-identity")
        subprocess.run([str(TOOLS / "make-dev-signing-identity.sh"), str(identity)], check=True, capture_output=True)
        unsigned, copy = WORK / "other-root-unsigned.exe", WORK / "other-root.exe"
        unsigned.write_bytes(authenticode.without_signature(LAUNCHER.read_bytes()))
        copy.unlink(missing_ok=True)
        osslsigncode = shutil.which("osslsigncode")
        self.assertIsNotNone(osslsigncode, "osslsigncode is not installed")
        subprocess.run([osslsigncode, "sign", "-certs", identity / "signer-chain.pem", "-key", identity / "signer.key",
                        "-h", "sha256", "-in", unsigned, "-out", copy], check=True, capture_output=True)
        run = CheckRun(copy, "--case", SIGNATURE, name="other-root")
        self.assertEqual(run.code, SOME_FAILED, "\n".join(run.lines))
        found, _ = run.cases()
        self.assertEqual(found[SIGNATURE][0], "failed")
        self.assertRegex(found[SIGNATURE][1], r"^expected a signature and time stamp that this system trusts or that chain to the "
                         r"kit's development root, saw signature by \"Kestrel Development Code Signing\", root \"Kestrel "
                         r"Development Root\" \(SHA-256 [0-9A-F]{64}\): its root is neither among this machine's trusted roots "
                         rf"nor the kit's development root \(SHA-256 {development_root_thumbprint()}\); time stamp none ")

    def assertSignatureFails(self, data, name, expected):
        copy = WORK / f"{name}.exe"
        copy.write_bytes(data)
        run = CheckRun(copy, name=name)
        self.assertEqual(run.code, SOME_FAILED, "\n".join(run.lines))
        found, _ = run.cases()
        self.assertEqual(found[SIGNATURE], ("failed", "expected a signature that matches the file, saw " + expected))
        others = {name: verdict for name, (verdict, _) in found.items() if name != SIGNATURE}
        self.assertNotIn("failed", others.values(), "\n".join(run.lines))

    def test_a_copy_whose_digest_does_not_match(self):
        # One letter of the DOS stub's message, which the digest covers and no loader reads.
        data = bytearray(LAUNCHER.read_bytes())
        stub = data.find(b"This program cannot be run in DOS mode")
        self.assertGreater(stub, 0)
        data[stub] = ord("t")
        self.assertSignatureFails(bytes(data), "digest-broken",
                                  "the file's digest does not match its signature (TRUST_E_BAD_DIGEST)")

    def test_a_copy_without_its_signature(self):
        self.assertSignatureFails(authenticode.without_signature(LAUNCHER.read_bytes()), "unsigned",
                                  "no signature (TRUST_E_NOSIGNATURE)")


# The functions of the system that take a path to a file, a folder or a program, whose calls the
# long-path test reads from Wine's relay trace.
PATH_FUNCTIONS = ("CreateFileW", "CopyFileW", "CopyFileExW", "DeleteFileW", "MoveFileW", "MoveFileExW", "CreateDirectoryW",
                  "RemoveDirectoryW", "FindFirstFileW", "FindFirstFileExW", "GetFileAttributesW", "GetFileAttributesExW",
                  "SetFileAttributesW", "GetLongPathNameW", "GetShortPathNameW", "CreateProcessW", "SetCurrentDirectoryW",
                  "LoadLibraryW", "LoadLibraryExW", "GetFileVersionInfoSizeW", "GetFileVersionInfoW")
LONG_PATH_CASES = [f"install path of {length} characters" for length in case_tables.install_path_lengths()]
# The functions by which the check hashes a certificate, and the provider it hashes with.
PROVIDER_FUNCTIONS = ("CryptAcquireContextW", "CryptHashCertificate")
PROV_RSA_AES = 24
EXTENDED = "\\\\?\\"
ZONE_STREAM = ":Zone.Identifier"


def programs_calls(debug_output):
    """[(program file name, the calls its own code made)] for every process of the check, a
    fixture or the launcher, found by the load of its program: the first module each loads."""
    ours = {path.name.lower(): path for path in (CHECK, LAUNCHER, *FIXTURES.glob("*.exe"))}
    programs = {}
    for line in debug_output.splitlines():
        tagged = relay_trace.LINE.match(line)
        loaded = tagged and relay_trace.LOADED.match(tagged.group(3))
        if loaded:
            process_id = int(tagged.group(1), 16)
            name = relay_trace.unescape(loaded.group(1)).rsplit("\\", 1)[-1]
            programs.setdefault(process_id, name)
    found = []
    for process_id, name in programs.items():
        if name.lower() not in ours:
            continue
        trace = relay_trace.Trace(debug_output, process_id)
        image = trace.modules[0]
        size = relay_trace.image_size(ours[name.lower()])
        found.append((name, trace.calls_returning_into(image.address, image.address + size)))
    return found


@unittest.skipUnless(ARCH == "x86", "the check's own calls are the same whatever the launcher")
class WhatTheCheckAsksTest(unittest.TestCase):
    """Wine enforces no MAX_PATH, keeps no Mark of the Web on a copy, and has SHA-256 in every
    provider: what the check and its fixtures would meet on Windows is read from what they ask of
    the system (the relay trace)."""

    @classmethod
    def setUpClass(cls):
        prefix.reg("add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/d",
                   ";".join(PATH_FUNCTIONS + PROVIDER_FUNCTIONS), "/f")
        report = WORK / "traced.txt"
        arguments = [item for name in [*LONG_PATH_CASES, SIGNATURE] for item in ("--case", name)]
        argv = [WINE, CHECK, "--report", winerun.windows_path(report), "--development-build", *arguments,
                winerun.windows_path(LAUNCHER)]
        cls.code, cls.debug_output = prefix.run(argv, timeout=600, debug=relay_trace.CHANNELS)
        cls.lines = prefix.last_output().splitlines()
        cls.programs = programs_calls(cls.debug_output)

    def test_the_long_path_cases_ran(self):
        self.assertEqual(self.code, ALL_PASSED, "\n".join(self.lines))
        self.assertRegex("\n".join(self.lines), r"(?m)^passed: install path of 259 characters$")
        names = sorted(name for name, _ in self.programs)
        for program in ("KestrelCheck.exe", "Quillmere.exe"):
            self.assertIn(program, names, "the trace shows no process of that program")

    def test_no_path_windows_would_refuse(self):
        # A program that is not long-path aware gets no path of MAX_PATH or more from Windows' file
        # and process functions but in the \\?\ form. The check declares itself long-path aware,
        # but only the program it starts takes no such form: its CreateProcessW may meet a system
        # that allows no long paths, and the case then is skipped.
        refused = []
        calls = 0
        for name, own_calls in self.programs:
            if name == LAUNCHER.name:
                continue  # what the launcher asks for is the launcher's own tests' business
            for call in own_calls:
                calls += 1
                for argument in call.arguments:
                    text = argument.text
                    if text is None or len(text) < 260 or text.startswith(EXTENDED):
                        continue
                    if name == CHECK.name and call.function == "CreateProcessW":
                        continue
                    refused.append(f"{name}: {call.function}({text[:60]}... {len(text)}{'+' if argument.cut_short else ''} "
                                   "characters)")
        self.assertGreater(calls, 0, "the trace holds no call of the check or a fixture")
        self.assertEqual(refused, [], "paths of 260 characters or more that Windows refuses to a program that is "
                                      "not long-path aware")

    def test_thumbprints_are_hashed_by_a_provider_with_sha_256(self):
        # Windows XP SP3's default provider (PROV_RSA_FULL), which a provider of 0 asks for, has
        # no SHA-256; its AES provider has. The check asks for that one and hashes with it.
        check_calls = [call for name, calls in self.programs if name == CHECK.name for call in calls]
        acquired = [call for call in check_calls if call.function == "CryptAcquireContextW"]
        hashed = [call for call in check_calls if call.function == "CryptHashCertificate"]
        self.assertNotEqual(hashed, [], "the check hashed no certificate")
        self.assertEqual([(call.arguments[3].value, call.result) for call in acquired], [(PROV_RSA_AES, 1)],
                         "the providers the check asked for, and whether it got each")
        self.assertEqual([str(call) for call in hashed if call.arguments[0].value == 0], [],
                         "certificates hashed by the default provider")

    def test_every_copy_loses_its_mark_of_the_web(self):
        check_calls = [call for name, calls in self.programs if name == CHECK.name for call in calls]
        copies, kept = 0, []
        for call, following in zip(check_calls, check_calls[1:] + [None]):
            if call.function not in ("CopyFileW", "CopyFileExW"):
                continue
            copies += 1
            target = call.arguments[1].text
            # Wine's trace cuts a long string short, at a length of its own and without saying so:
            # the copy's name and the removal's agree as far as both are shown, and where the
            # copy's name is shown whole, the removal's reaches past it.
            removal = following.arguments[0].text if following and following.function == "DeleteFileW" else ""
            shown = min(len(target), len(removal))
            whole = target.lower().endswith((".exe", ".dll"))
            if not removal or target[:shown] != removal[:shown] or \
                    (whole and (len(removal) <= len(target) or not (target + ZONE_STREAM).startswith(removal))):
                kept.append(f"{target} (then {following})")
        self.assertGreater(copies, 0, "the check copied nothing")
        self.assertEqual(kept, [], "copies whose Zone.Identifier stream the check did not remove at once")


KNOWN_DLLS_KEY = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs"
PLANTED_BESIDE = "planted DLLs beside the launcher"
TYPICAL_RUN = "typical run from a shortcut"
DEBUGGED = "launch under a debugger"
CROWD = "50 launchers started together"


@unittest.skipUnless(ARCH == "x86", "the check's own handling of the system, the same whatever the launcher")
class WhatWineHidesTest(unittest.TestCase):
    """What Windows has and a fresh Wine prefix does not, made in the prefix: a downloaded file's
    Mark of the Web, KnownDLLs, a check that itself runs in a job."""

    def test_a_marked_launcher_is_named_and_its_copies_launch(self):
        # Wine keeps a stream as a file of that name beside the file, which CopyFileW leaves behind:
        # enough for the check to read the mark, not to show a marked copy launching.
        folder = winerun.fresh_directory(WORK / "marked")
        marked = folder / LAUNCHER.name
        marked.write_bytes(LAUNCHER.read_bytes())
        (folder / (LAUNCHER.name + ZONE_STREAM)).write_text("[ZoneTransfer]\r\nZoneId=3\r\n")
        run = CheckRun(marked, "--case", TYPICAL_RUN, name="marked")
        self.assertEqual(run.code, ALL_PASSED, "\n".join(run.lines))
        self.assertIn(f"\nMark of the Web (downloaded files, Zone.Identifier) on: {winerun.windows_path(marked)}. The check "
                      "staged copies without it; unblock the folder", run.report)

    def test_planted_names_that_are_all_known_dlls_prove_nothing(self):
        names = re.search(r"^planted names \(\d+\): (.+)$", first_run().report, re.MULTILINE).group(1).split()
        self.assertIn("shell32.dll", names)
        try:
            for known, verdict, detail in (
                    (["shell32.dll"], "passed", r"^$"),
                    (names, "failed", r"expected planted names outside the system's KnownDLLs, saw all \d+ among them: "
                                      r"the case proves nothing")):
                with self.subTest(known=len(known)):
                    self.set_known_dlls(known)
                    run = CheckRun(LAUNCHER, "--case", PLANTED_BESIDE, name="known-dlls")
                    found, _ = run.cases()
                    self.assertEqual(found[PLANTED_BESIDE][0], verdict, "\n".join(run.lines))
                    self.assertRegex(found[PLANTED_BESIDE][1], detail)
                    planted = re.search(r"^planted names \(\d+\): (.+)$", run.report, re.MULTILINE).group(1).split()
                    # The DLLs a launch under the debugger loads are planted too, whether or not the
                    # debugger case ran before: run alone, the case has that launch made.
                    loaded = re.search(r"^a launch loads \(\d+\): (.+)$", run.report, re.MULTILINE)
                    self.assertIsNotNone(loaded, f"no launch under the debugger for the planted names\n{run.report}")
                    self.assertLessEqual({name for name in loaded.group(1).split() if name.endswith(".dll")}, set(planted))
                    listed = re.search(r"^of these, KnownDLLs of this system, which prove nothing here \((\d+)\): (.+)$",
                                       run.report, re.MULTILINE)
                    self.assertIsNotNone(listed, run.report)
                    # ntdll, which every process has before any search, never proves anything.
                    self.assertEqual(set(listed.group(2).split()), ({"ntdll.dll", *known}) & set(planted))
                    # Wine's session manager makes no \KnownDlls32 object directory: the registry's list stands in.
                    self.assertRegex(run.report, r"(?m)^KnownDLLs read from the registry's list \(\\KnownDlls32 cannot be opened "
                                                 r"\(0x[0-9A-F]{8}\)\); ntdll\.dll counted among them, which every process has\r?$")
        finally:
            self.set_known_dlls([])

    def set_known_dlls(self, names):
        registry = WORK / "known-dlls.reg"
        lines = ["Windows Registry Editor Version 5.00", "", f"[-{KNOWN_DLLS_KEY}]", ""]
        if names:
            lines += [f"[{KNOWN_DLLS_KEY}]", *(f'"{name.split(".")[0]}"="{name}"' for name in names), ""]
        registry.write_text("\r\n".join(lines), encoding="utf-16")
        code, errors = prefix.run([winerun.WINE64, "regedit", "/S", winerun.windows_path(registry)])
        self.assertEqual(code, 0, errors)

    def test_a_check_started_inside_a_job(self):
        # The starter fixture runs the check in a job of its own that allows no breakaway. Wine
        # nests jobs, as Windows 8 on does; before it, the check would break away or refuse to run.
        report, request, result = WORK / "in-job.txt", WORK / "in-job.request", WORK / "in-job.result"
        for path in (report, result):
            path.unlink(missing_ok=True)
        command_line = subprocess_line([winerun.windows_path(CHECK), "--report", winerun.windows_path(report),
                                        "--development-build", "--case", TYPICAL_RUN, winerun.windows_path(LAUNCHER)])
        request.write_bytes("".join(field + "\0" for field in (winerun.windows_path(CHECK), command_line, "")).encode("utf-16-le"))
        code, errors = prefix.run([WINE, FIXTURES / "kestrel_starter.exe", winerun.windows_path(request),
                                   winerun.windows_path(result)], timeout=300)
        self.assertEqual(code, 0, errors)
        self.assertRegex(result.read_text(encoding="ascii"), r"^exit=0 ", "the check's exit code, inside the job")
        text = report.read_text(encoding="utf-8-sig")
        self.assertIn("\njobs: the check runs in a job; what it starts ", text)
        self.assertIn(f"\npassed: {TYPICAL_RUN}\n", text.replace("\r", ""))


@unittest.skipUnless(ARCH == "x86", "the check's own handling of the machine, the same whatever the launcher")
class MachineFaultTest(unittest.TestCase):
    """What the machine does that is no fault of the launcher, and what only looks so. A launcher
    that the machine keeps from running tells nothing of the launcher: the stand-in ends at once
    with 0xC0000142, as a program with windows does on Windows that may not use the session's
    desktop, and each case that meets it could not run here, with the machine's reason; the check
    runs to its end and exits 3 with one line that says so. Code integrity refusing the launcher
    file itself is the release's fault. Wine has neither policies nor closed desktops: the
    refusals themselves are Windows' alone."""

    def test_without_the_debug_monitor_descriptions_are_not_checked(self):
        # Another monitor holds the session's DBWIN names, as the global ones of session 0 are
        # closed to a standard user's check: the launch is checked, its description is not.
        with winerun.held_by_holder(prefix, WINE, FIXTURES / "kestrel_holder.exe", "event", "DBWIN_BUFFER_READY", WORK):
            run = CheckRun(LAUNCHER, "--case", TYPICAL_RUN, name="unmonitored")
        self.assertIn("\ndebugger output: not read, another debug monitor runs in this session (DBWIN_BUFFER_READY exists); "
                      "the launch descriptions are not checked\n", run.report.replace("\r", ""))
        self.assertEqual(run.code, ALL_PASSED, "\n".join(run.lines))

    def test_the_breakpoint_of_emulated_x86_code_is_continued(self):
        # The stand-in raises STATUS_WX86_BREAKPOINT and then ends with 0: continued, it ends with
        # 0 (and, being no launcher, starts nothing); handed back, it would end with the status.
        run = CheckRun(FIXTURES / "kestrel_wx86_breakpoint.exe", "--case", DEBUGGED, name="wx86")
        verdict, detail = run.cases()[0][DEBUGGED]
        self.assertEqual(verdict, "failed", detail)
        self.assertRegex(detail, r"^companion starts: expected 1, saw 0; ")
        self.assertNotIn("exit code", detail)

    def test_a_program_the_machine_refuses_is_no_fault_of_the_launcher(self):
        cases = (TYPICAL_RUN, "companion missing", CROWD)
        run = CheckRun(FIXTURES / "kestrel_refused.exe", *(item for case in cases for item in ("--case", case)), name="refused")
        self.assertEqual(run.code, SOME_COULD_NOT_RUN_HERE, "\n".join(run.lines))
        found, order = run.cases()
        self.assertEqual(order, [*cases, "nothing left behind"])
        for case, seen in ((TYPICAL_RUN, r".*launcher's exit code: expected 0, saw 3221225794"),
                           ("companion missing", r".*launcher's exit code: expected 0, saw 3221225794"),
                           (CROWD, r"every launcher of the crowd stopped so")):
            with self.subTest(case):
                verdict, detail = found[case]
                self.assertEqual(verdict, "could not run here", detail)
                self.assertRegex(detail, r"^(launcher 0 of the crowd: )?.+\\LauncherKestrel\.exe: ended with 0xC0000142, "
                                         rf"STATUS_DLL_INIT_FAILED: .+ \(the case saw: {seen}")
        self.assertEqual(run.lines[-1], "1 passed, 0 failed, 3 could not run here")
        self.assertRegex(run.errors.replace("\r", ""), r"(?m)^KestrelCheck: 3 case\(s\) could not run here, for a reason of "
                                                      rf"this machine, not of the launcher; the first, {TYPICAL_RUN}: .+0xC0000142, "
                                                      r".+; the report has each$")
        self.assertIn("\n1 passed, 0 failed, 3 could not run here\n", run.report.replace("\r", ""))

    def test_a_start_refused_for_want_of_memory_is_tried_against_a_kit_program(self):
        # A header that asks for more memory than there is: CreateProcessW says
        # ERROR_NOT_ENOUGH_MEMORY, as on a machine short of memory, but the kit's own program
        # starts at once, so the file is at fault.
        data = bytearray((FIXTURES / "kestrel_refused.exe").read_bytes())
        optional_header = int.from_bytes(data[0x3C:0x40], "little") + 24
        data[optional_header + 56:optional_header + 60] = (0x7FF00000).to_bytes(4, "little")  # SizeOfImage
        copy = WORK / "too-large-an-image.exe"
        copy.write_bytes(bytes(data))
        run = CheckRun(copy, "--case", TYPICAL_RUN, name="too-large-an-image")
        self.assertEqual(run.code, SOME_FAILED, "\n".join(run.lines))
        self.assertEqual(run.cases()[0][TYPICAL_RUN],
                         ("failed", "the launcher could not be started (error 8); the launcher file was refused for want of memory "
                                    "(CreateProcessW: error 8, ERROR_NOT_ENOUGH_MEMORY: this machine lacks the memory), but the "
                                    "kit's own Quillmere.exe started at once: the file, not this machine's memory"))

    def test_code_integrity_refusing_the_launcher_file_is_the_release_s_fault(self):
        # The stand-in ends with STATUS_INVALID_IMAGE_HASH, as code integrity ends a file whose
        # signature or reputation it refuses: a release users could not run, a development build's
        # signature meant to be unknown.
        refused = FIXTURES / "kestrel_refused_image_hash.exe"
        for development_build, code, verdict, detail in (
                (False, SOME_FAILED, "failed", r"^launcher's exit code: expected 0, saw 3221226536; this machine's code integrity "
                                               r"refuses the launcher file itself \(ended with 0xC0000428, STATUS_INVALID_IMAGE_HASH: "
                                               r".+\): a release that users of Smart App Control or of such a policy cannot run; "),
                (True, SOME_COULD_NOT_RUN_HERE, "could not run here",
                 r"^.+\\LauncherKestrel\.exe: ended with 0xC0000428, STATUS_INVALID_IMAGE_HASH: .+ \(the case saw: ")):
            with self.subTest(development_build=development_build):
                run = CheckRun(refused, "--case", TYPICAL_RUN, name="image-hash", development_build=development_build)
                self.assertEqual(run.code, code, "\n".join(run.lines))
                found, _ = run.cases()
                self.assertEqual(found[TYPICAL_RUN][0], verdict, found[TYPICAL_RUN][1])
                self.assertRegex(found[TYPICAL_RUN][1], detail)


@unittest.skipUnless(ARCH == "x86", "the report's own lines, the same whatever the launcher")
class ReportLinesTest(unittest.TestCase):
    """The report's lines that the workflow's gates and the maintainer's reading rest on, shown
    true both ways where Wine can show them."""

    def test_elevated_both_ways(self):
        # An administrator's two tokens under User Account Control: the elevated one, which the
        # programs of GitHub's runners get, and the limited one linked to it, which a standard
        # user's programs run with. Which of them Wine gives a program by default differs between
        # its versions (Wine 8 the elevated one, Wine 10 the limited one), so each is asked for.
        for starter, line in (("kestrel_elevated.exe", "elevated: yes (run it as a standard user to check what users see)"),
                              ("kestrel_unelevated.exe", "elevated: no")):
            with self.subTest(starter):
                report = WORK / f"{starter}.txt"
                report.unlink(missing_ok=True)
                code, errors = prefix.run([WINE, FIXTURES / starter, winerun.windows_path(CHECK), "--report",
                                           winerun.windows_path(report), "--development-build", "--case", TYPICAL_RUN,
                                           winerun.windows_path(LAUNCHER)], timeout=300)
                self.assertEqual(code, ALL_PASSED, errors)
                self.assertIn(f"\n{line}\n", report.read_text(encoding="utf-8-sig").replace("\r", ""))

    # (major, minor, build, product type, the name the report must give): the hosted images and the
    # systems users run.
    SYSTEMS = [
        (10, 0, 19045, "workstation", "Windows 10"),
        (10, 0, 22000, "workstation", "Windows 11"),
        (10, 0, 26100, "workstation", "Windows 11"),
        (10, 0, 14393, "server", "Windows Server 2016"),
        (10, 0, 17763, "server", "Windows Server 2019"),
        (10, 0, 20348, "server", "Windows Server 2022"),
        (10, 0, 26100, "server", "Windows Server 2025"),
        (6, 3, 9600, "workstation", "Windows 8.1"),
        (6, 3, 9600, "server", "Windows Server 2012 R2"),
        (6, 1, 7601, "workstation", "Windows 7"),
        (5, 1, 2600, "workstation", "Windows XP"),
    ]

    def test_the_system_by_the_name_people_know_it(self):
        request, result = WORK / "systems.txt", WORK / "system-names.txt"
        request.write_text("".join(f"{major} {minor} {build} {kind}\n" for major, minor, build, kind, _ in self.SYSTEMS))
        result.unlink(missing_ok=True)
        code, errors = prefix.run([WINE, FIXTURES / "kestrel_system_names.exe", winerun.windows_path(request),
                                   winerun.windows_path(result)])
        self.assertEqual(code, 0, errors)
        names = result.read_text(encoding="utf-8").splitlines()
        self.assertEqual(len(names), len(self.SYSTEMS))
        for (major, minor, build, kind, expected), name in zip(self.SYSTEMS, names):
            with self.subTest(f"{major}.{minor} build {build} {kind}"):
                self.assertEqual(name, expected)


def subprocess_line(arguments):
    """A Windows command line that hands on `arguments` as they are (none ends in a backslash or
    holds a double quote)."""
    return " ".join(f'"{argument}"' if " " in argument else argument for argument in arguments)


class RefusalTest(unittest.TestCase):
    """What the check cannot check ends it with exit code 2 and one line that says why."""

    def assertCannotRun(self, run, expected):
        self.assertEqual(run.code, CANNOT_RUN)
        self.assertEqual(run.lines, [])
        self.assertRegex(run.errors.replace("\r", ""), rf"(?m)^KestrelCheck: {expected}$")
        self.assertIsNone(run.report, "a report was written")

    def test_refusals(self):
        missing = WORK / "no such folder" / "LauncherKestrel.exe"
        not_a_program = WORK / "not a program.exe"
        not_a_program.write_text("MZ, but no more\n")
        cases = [
            ("no file named", None, (), r"usage: KestrelCheck\.exe \[--report FILE\] \[--development-build\] "
                                        r"\[--deadline SECONDS\] \[--case NAME\]\.\.\. path\\to\\LauncherKestrel\.exe"),
            ("an unknown option", LAUNCHER, ("--fast",), r"usage: .* \(\"--fast\" is not one of these\)"),
            ("a case no table has", LAUNCHER, ("--case", "typical run"),
             r'--case "typical run": the check has no case of that name'),
            ("a case among known ones", LAUNCHER, ("--case", "companion missing", "--case", "command line: two blank"),
             r'--case "command line: two blank": the check has no case of that name'),
            ("an option without its value", None, ("--case",), r"usage: .* \(--case needs a value\)"),
            ("a deadline of nothing", LAUNCHER, ("--deadline", "0"),
             r'--deadline "0": expected a whole number of seconds from 1 to 3600'),
            ("a deadline that is no number", LAUNCHER, ("--deadline", "1.5"),
             r'--deadline "1\.5": expected a whole number of seconds from 1 to 3600'),
            ("a missing file", missing, (), re.escape(winerun.windows_path(missing)) + ": no such file"),
            ("not a program", not_a_program, (), re.escape(winerun.windows_path(not_a_program)) + ": is not a Windows program"),
            ("a DLL", FIXTURES / "kestrel_planted.dll", (), r".*kestrel_planted\.dll: is not a Windows program \(a DLL or an object\)"),
        ]
        for name, launcher, arguments, expected in cases:
            with self.subTest(name):
                self.assertCannotRun(CheckRun(launcher, *arguments, name="refused"), expected)

    def test_a_launcher_at_work(self):
        with winerun.held_by_holder(prefix, winerun.LOADERS[ARCH], FIXTURES / "kestrel_holder.exe", "mutex", MUTEX_NAME, WORK):
            self.assertCannotRun(CheckRun(LAUNCHER, name="refused"), "the instance mutex exists: .*")
        self.assertEqual(temporary_work_folders(), [])


if __name__ == "__main__":
    winerun.run_suite(prefix, WORK, "x86", CHECK, "the check kit")
