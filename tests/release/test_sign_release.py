"""`make sign` (tools/release/sign.py) with a key that never leaves its token: a SoftHSM2 token
made here, a code-signing certificate for its key from a test root, and time-stamp servers on
127.0.0.1 that this test starts and ends, two of them working for authorities of different
roots. The token is reached through OpenSC's PKCS#11 spy, whose
log counts the logins, and osslsigncode through a stand-in that records each command line before
it runs the real one. The runs stopped at a step are sign_with_stops.py's, which gives the tool's
command a Steps of its own that stops it there; a PIN typed at a prompt, and the order in which the tool's lines reach a terminal,
go through a pseudo-terminal of the test's own.

Environment: KESTREL_SOURCE_DIR, the checkout; KESTREL_WINDOWS_BUILD_ROOT and KESTREL_DIST_ROOT,
its Windows builds and their shipped files; KESTREL_WORK, a folder for the token and the copies.
"""

import dataclasses
import fcntl
import hashlib
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import sysconfig
import tempfile
import termios
import threading
import time
import types
import unittest
from unittest import mock

import signing_fixtures
from release import buildinfo, lock, pin, publish
from release.errors import SigningError

SOURCE = pathlib.Path(os.environ["KESTREL_SOURCE_DIR"])
BUILD_ROOT = pathlib.Path(os.environ["KESTREL_WINDOWS_BUILD_ROOT"])
DIST_ROOT = pathlib.Path(os.environ["KESTREL_DIST_ROOT"])
DIST = DIST_ROOT / "x86"
UNSIGNED = BUILD_ROOT / "x86" / "unsigned" / "LauncherKestrel.exe"
SIGN = (sys.executable, "-m", "release.sign")
SIGN_WITH_STOPS = (sys.executable, pathlib.Path(__file__).resolve().parent / "sign_with_stops.py")
VERIFY = (sys.executable, "-m", "release.verify")
PIN, WRONG_PIN = "731946", "284650"
# Short, so that a server that never answers costs the tests seconds, not the minute it may cost a release.
TRY_SECONDS = 2
# The error server's answer as OpenSSL tells it: 3.0 (Debian 12) names the status, 3.5 (Debian 13)
# only the content type, which it looks at first.
ERROR_ANSWER = r"answered with an error \((HTTP 503 Kestrel test server busy|text/html, not a time-stamp reply)\), 2 times"
# The build's records name the commit of this checkout as it stands, which may have changes of its
# own; the cases name the commit they are about.
COMMIT = "3b18e512dba79e4c8300dd08aeb37f8e728ef52d"
UNCOMMITTED = COMMIT + " with uncommitted changes"
NO_COMMIT = "unknown (not a git checkout)"
# The steps of the publication, in their order.
PUBLICATION_STEPS = (publish.STAGED, publish.BACKED_UP, publish.RECORD_RENAMED, publish.FILE_RENAMED)
# Where the logs of the spy and of osslsigncode's stand-in go: the case's folder, not what it wrote.
LOGS = ("spy.log", "commands.log")
# A shared library that is no PKCS#11 module: OpenSSL's own engine for the kernel's crypto.
NOT_A_MODULE = pathlib.Path("/usr/lib/%s/engines-3/afalg.so" % sysconfig.get_config_var("MULTIARCH"))
# PIN_FILE given as bash gives PIN_FILE=<(...): a pipe that a program it started writes the PIN to.
PROCESS_SUBSTITUTION = "<(...)"
PROMPT = b"PIN of the token: "
# Makes the pseudo-terminal on its standard input the controlling terminal of the session it leads,
# then runs the command: getpass asks on /dev/tty, and Ctrl+C there signals the command.
WITH_TERMINAL = ("import fcntl, os, sys, termios; fcntl.ioctl(0, termios.TIOCSCTTY, 0); "
                 "os.execvp(sys.argv[1], sys.argv[1:])")


def at_terminal(command, env, answer, deadline=30):
    """command run with a pseudo-terminal as its controlling terminal, standard input and output;
    answer(master, process) is called once the PIN prompt shows (None: not waited for). Returns
    the process, ended, with .screen (what the terminal showed), .stderr (the text of its standard
    error) and .echo (whether the terminal echoes again)."""
    master, slave = os.openpty()
    screen = b""
    try:
        with tempfile.TemporaryFile("w+") as errors:
            process = subprocess.Popen([sys.executable, "-c", WITH_TERMINAL, *map(str, command)], env=env,
                                       stdin=slave, stdout=slave, stderr=errors, start_new_session=True)
            began, answered = time.monotonic(), answer is None
            while time.monotonic() - began < deadline:
                ready, _, _ = select.select([master], [], [], 0.1)
                if ready:
                    screen += os.read(master, 4096)
                if not answered and PROMPT in screen:
                    answer(master, process)
                    answered = True
                if process.poll() is not None and not ready:
                    break
            else:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            errors.seek(0)
            process.stderr = errors.read()
        process.screen = screen.decode("utf-8", "replace")
        process.echo = bool(termios.tcgetattr(slave)[3] & termios.ECHO)
        return process
    finally:
        os.close(master)
        os.close(slave)


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def snapshot(folder):
    """Every file (its bytes) and folder (None) under folder, the logs aside: what a run wrote."""
    return {path.relative_to(folder): None if path.is_dir() else path.read_bytes()
            for path in folder.rglob("*") if path.name not in LOGS}


def rewrite_record(record, **fields):
    """The record with fields changed (underscores in their names as dashes)."""
    values = buildinfo.read_record(record)
    values.update({name.replace("_", "-"): value for name, value in fields.items()})
    record.write_text(buildinfo.format_record(values))


# How FILE is laid out for a case; each gives FILE and OUT in the case's folder.

def dev_signed_with_record(folder, arch="x86", commit=COMMIT):
    """The launcher as `make` left it, signed with the development identity, its record beside."""
    (folder / "built").mkdir()
    (folder / "release").mkdir()
    for name in ("LauncherKestrel.exe", "LauncherKestrel.buildinfo"):
        shutil.copy(DIST_ROOT / arch / name, folder / "built" / name)
    file = folder / "built" / "LauncherKestrel.exe"
    rewrite_record(file.with_suffix(".buildinfo"), Commit=commit)
    return file, folder / "release" / "LauncherKestrel.exe"


def unsigned_with_record(folder):
    file, out = dev_signed_with_record(folder)
    shutil.copy(UNSIGNED, file)
    return file, out


def uncommitted(folder):
    return dev_signed_with_record(folder, commit=UNCOMMITTED)


def no_commit(folder):
    return dev_signed_with_record(folder, commit=NO_COMMIT)


def x64_build(folder):
    return dev_signed_with_record(folder, arch="x64")


def without_record(folder):
    file, out = dev_signed_with_record(folder)
    file.with_suffix(".buildinfo").unlink()
    return file, out


def record_of_another_file(folder):
    """The x86 launcher beside the x64 build's record."""
    file, out = dev_signed_with_record(folder)
    shutil.copy(DIST_ROOT / "x64" / "LauncherKestrel.buildinfo", file.with_suffix(".buildinfo"))
    rewrite_record(file.with_suffix(".buildinfo"), Commit=COMMIT)
    return file, out


def record_of_another_unsigned_file(folder):
    """A record whose Signed-SHA256 is FILE's, but whose Unsigned-SHA256 is not FILE without its
    signature: OUT's record would name a file OUT is not."""
    file, out = dev_signed_with_record(folder)
    rewrite_record(file.with_suffix(".buildinfo"), Unsigned_SHA256=hashlib.sha256(b"another").hexdigest())
    return file, out


def in_place(folder):
    file, _ = dev_signed_with_record(folder)
    return file, file


def missing(folder):
    file, out = dev_signed_with_record(folder)
    file.unlink()
    return file, out


def text_file(folder):
    file, out = dev_signed_with_record(folder)
    file.write_text("not a program\n")
    return file, out


def another_program(folder):
    """A Windows program of this build that is not the launcher."""
    file, out = dev_signed_with_record(folder)
    shutil.copy(BUILD_ROOT / "x86" / "fixtures" / "kestrel_holder.exe", file)
    return file, out


# Malformed inputs: FILE, its record and OUT as a signer could give them by mistake.

def replaced(path, content):
    """path made a folder (content None) or a file of content."""
    path.unlink()
    if content is None:
        path.mkdir()
    else:
        path.write_bytes(content)


BINARY = bytes(range(256)) * 4


def file_with(content):
    """A layout whose FILE is content(FILE's bytes): other bytes, or None for a folder."""
    def layout(folder):
        file, out = dev_signed_with_record(folder)
        replaced(file, content(file.read_bytes()))
        return file, out
    return layout


def record_with(content):
    """A layout whose build record is content(its bytes): other bytes, or None for a folder."""
    def layout(folder):
        file, out = dev_signed_with_record(folder)
        record = file.with_suffix(".buildinfo")
        replaced(record, content(record.read_bytes()))
        return file, out
    return layout


def strace_unescaped(text):
    """A path as strace spells it, each byte outside printable ASCII as an octal escape (the
    checkout's path may hold letters beyond ASCII), read back."""
    raw = re.sub(rb"\\([0-7]{3})", lambda match: bytes([int(match.group(1), 8)]), text.encode("utf-8"))
    return raw.decode("utf-8", "surrogateescape")


def file_unreadable(folder):
    file, out = dev_signed_with_record(folder)
    file.chmod(0)
    return file, out


def record_without_unsigned_checksum(folder):
    """Signed-SHA256 is FILE's, and no Unsigned-SHA256 says what FILE was as linked."""
    file, out = dev_signed_with_record(folder)
    record = file.with_suffix(".buildinfo")
    fields = buildinfo.read_record(record)
    del fields["Unsigned-SHA256"]
    record.write_text(buildinfo.format_record(fields))
    return file, out


def record_with_unsigned_checksum(value):
    def layout(folder):
        file, out = dev_signed_with_record(folder)
        rewrite_record(file.with_suffix(".buildinfo"), Unsigned_SHA256=value)
        return file, out
    return layout


def out_at(where):
    """A layout whose OUT is where(OUT)."""
    def layout(folder):
        file, out = dev_signed_with_record(folder)
        return file, where(out)
    return layout


def folder_at(where):
    """A layout with a folder at where(OUT)."""
    def layout(folder):
        file, out = dev_signed_with_record(folder)
        where(out).mkdir()
        return file, out
    return layout


def make_command(target, variables, *options):
    """make target with variables on its command line, as one types it, and options before target."""
    return ["make", "-s", "--no-print-directory", "-C", SOURCE, *options, target] + \
        ["%s=%s" % variable for variable in variables.items()]


def sign_command(variables, urls, allow_unreproducible=False, through_make=False, stop=None):
    """`make sign` with variables (FILE, OUT, ...) and TIMESTAMP_URLS urls, or the command that make
    runs, with the test's time for a try of a server; stop: sign_with_stops.py's, which runs it."""
    if through_make:
        assert stop is None, "a run stopped at a step is sign_with_stops.py's, not make's"
        allowed = {"ALLOW_UNREPRODUCIBLE": 1} if allow_unreproducible else {}
        return make_command("sign", dict(variables, TIMESTAMP_URLS=" ".join(urls), **allowed))
    return [*(SIGN_WITH_STOPS + (stop,) if stop else SIGN),
            *["--%s=%s" % (name.lower().replace("_", "-"), value) for name, value in variables.items()],
            *(["--allow-unreproducible"] if allow_unreproducible else []),
            "--timestamp-try-seconds=%g" % TRY_SECONDS, "--", *urls]


@dataclasses.dataclass(frozen=True)
class Signing:
    """A run that signs: how FILE is laid out, the kinds of server asked in order, what the output
    says of them (patterns), and how the command is given."""
    name: str
    layout: object = dev_signed_with_record
    urls: tuple = ("working",)
    says: tuple = ()
    pin_file: object = True
    allow_unreproducible: bool = False
    through_make: bool = False


@dataclasses.dataclass(frozen=True)
class Refusal:
    """A run that is refused: what it is given otherwise than a run that signs, what the one line
    on standard error says ({file}, {record}: FILE and its build record; {out}, {out_record}: OUT
    and its), the logins into the token, and at most how long it takes."""
    name: str
    says: str
    layout: object = dev_signed_with_record
    urls: tuple = ("working",)
    pin_file: object = True
    certs: pathlib.Path = None
    key: str = None
    timestamp_trust: pathlib.Path = None
    module: pathlib.Path = None
    unprivileged: bool = False  # run without the power to read any file
    logins: int = 0
    through_make: bool = False
    at_most_seconds: float = None


class SignReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="sign-release-", dir=os.environ["KESTREL_WORK"]))
        cls.addClassCleanup(shutil.rmtree, cls.work)
        pki = cls.work / "pki"
        pki.mkdir()
        cls.token = signing_fixtures.Token(cls.work / "token", PIN)
        cls.key_without_public_object = cls.token.key_without_public_object("bare")
        root = signing_fixtures.certificate_authority(pki, "root", "/CN=Kestrel Test Root")
        cls.signing_root = root[0]
        cls.chain = signing_fixtures.issue(
            pki, "signer", cls.token.signing_request(pki / "signer.csr", signing_fixtures.SIGNER_SUBJECT),
            root, "codeSigning")
        _, other_request = signing_fixtures.request_for_file_key(pki, "other", "/CN=Kestrel Test Other Key")
        cls.other_chain = signing_fixtures.issue(pki, "other", other_request, root, "codeSigning")
        authority = signing_fixtures.TimeStampAuthority(pki)
        cls.timestamp_root = authority.root
        fallback = signing_fixtures.TimeStampAuthority(pki, "fallback-tsa", signing_fixtures.FALLBACK_TSA_SUBJECT)
        cls.fallback_root = fallback.root
        cls.trust = pki / "trust.pem"
        cls.trust.write_text(cls.signing_root.read_text() + cls.timestamp_root.read_text())
        cls.servers = signing_fixtures.TimeStampServers(authority, fallback)
        cls.addClassCleanup(cls.servers.close)
        cls.malformed = cls.malformed_inputs(cls.work / "malformed")
        # osslsigncode's stand-in, first on the path: it records its command line, then runs it.
        cls.stand_in = cls.work / "bin"
        cls.stand_in.mkdir()
        recorder = cls.stand_in / "osslsigncode"
        recorder.write_text('#!/bin/sh\nprintf "%%s\\n" "$*" >> "$KESTREL_COMMAND_LOG"\nexec %s "$@"\n'
                            % shutil.which("osslsigncode"))
        recorder.chmod(0o755)

    @staticmethod
    def malformed_inputs(folder):
        """Files given where a certificate, trust or PIN file belongs, by mistake."""
        folder.mkdir()
        (folder / "folder").mkdir()
        os.mkfifo(folder / "pipe", 0o600)
        contents = {"empty": b"", "binary": BINARY, "two lines": (PIN + "\n" + PIN + "\n").encode()}
        for name, content in contents.items():
            (folder / name).write_bytes(content)
            (folder / name).chmod(0o600)
        (folder / "unreadable").write_text(PIN + "\n")
        (folder / "unreadable").chmod(0)
        subprocess.run(["openssl", "x509", "-in", SignReleaseTest.signing_root, "-outform", "DER",
                        "-out", folder / "root.der"], check=True)
        # A PEM file of another kind: a private key.
        shutil.copy(SignReleaseTest.signing_root.with_suffix(".key"), folder / "key.pem")
        (folder / "broken.pem").write_text("-----BEGIN CERTIFICATE-----\nS2VzdHJlbA==\n-----END CERTIFICATE-----\n")
        (folder / "no-module.so").write_text("not a library\n")
        return {path.name: path for path in folder.iterdir()}

    def folder(self, name):
        folder = self.work / re.sub(r"\W+", "-", name)
        folder.mkdir()
        return folder

    def signed_over(self, name, earlier_pair=True):
        """A case's folder, FILE, OUT and OUT's record, with the release before at OUT and its record."""
        folder = self.folder(name)
        file, out = dev_signed_with_record(folder)
        record = out.with_suffix(".buildinfo")
        if earlier_pair:
            out.write_bytes(b"the release before")
            record.write_text("the record before\n")
        return folder, file, out, record

    def environment(self, folder, **more):
        environment = self.token.environment(spy_log=folder / "spy.log")
        environment.update(PATH="%s:%s" % (self.stand_in, os.environ["PATH"]),
                           KESTREL_COMMAND_LOG=str(folder / "commands.log"), **more)
        for name in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL"):
            environment.pop(name, None)
        return environment

    def sign_variables(self, file, out, pin_file=True, certs=None, key=None, timestamp_trust=None, module=None):
        """make sign's variables for FILE and OUT, each other the test's own unless given; pin_file:
        True for the token's, None for none."""
        return {"FILE": file, "OUT": out, "PKCS11_MODULE": module or signing_fixtures.pkcs11_spy(),
                "KEY": key or self.token.key_uri, "CERTS": certs or self.chain,
                "PIN_FILE": self.token.pin_file if pin_file is True else pin_file or "",
                "TIMESTAMP_TRUST": timestamp_trust or self.timestamp_root}

    def sign(self, folder, file, out, urls, pin_file=True, allow_unreproducible=False, through_make=False,
             stop=None, unprivileged=False, started=False, **variables):
        """The signing command (or `make sign`) run to its end in a session of its own, so with no
        terminal; urls: kinds of the test's servers; pin_file: as sign_variables(), or
        PROCESS_SUBSTITUTION for a pipe that bash makes of it, as PIN_FILE=<(cat ...) on make's
        command line (through make only); stop: where and how the run is stopped,
        "STEP:HOW[,STEP:HOW...]" (sign_with_stops.py); started: the running process, not waited
        for; variables: sign_variables()'s other arguments."""
        substituted = pin_file == PROCESS_SUBSTITUTION
        self.assertFalse(substituted and not through_make, "a process substitution is made through make")
        given = self.sign_variables(file, out, pin_file=None if substituted else pin_file, **variables)
        if substituted:
            del given["PIN_FILE"]
        command = sign_command(given, [self.servers.urls[kind] for kind in urls], allow_unreproducible,
                               through_make, stop)
        more = {}
        if substituted:
            command = ["bash", "-c", '"$@" PIN_FILE=<(cat "$KESTREL_PIN_SOURCE")', "bash"] + command
            more["KESTREL_PIN_SOURCE"] = str(self.token.pin_file)
        command = (signing_fixtures.WITHOUT_READ_OVERRIDE if unprivileged else []) + [str(part) for part in command]
        if started:
            return subprocess.Popen(command, env=self.environment(folder, **more), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        began = time.monotonic()
        result = subprocess.run(command, env=self.environment(folder, **more),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                start_new_session=True, check=False)
        result.seconds = time.monotonic() - began
        print("%s (%.2f s, exit %d):\n%s%s" % (folder.name, result.seconds, result.returncode,
                                               result.stdout, result.stderr), file=sys.stderr)
        return result

    def logins(self, folder):
        log = folder / "spy.log"
        return len(re.findall(r"^\d+: C_Login$", log.read_text(), re.MULTILINE)) if log.exists() else 0

    def assert_pin_kept(self, folder, result):
        """The PIN in no output and on no command line, right or wrong."""
        commands = folder / "commands.log"
        for secret in (PIN, WRONG_PIN):
            self.assertNotIn(secret, result.stdout + result.stderr)
            if commands.exists():
                self.assertNotIn(secret, commands.read_text())

    def assert_nothing_left_beside(self, out, expected):
        self.assertEqual(sorted(path.name for path in out.parent.iterdir()), sorted(expected),
                         "what is beside OUT (files and folders) is not what should be")

    def verify_release(self, out, trust, timestamp_trust=None, through_make=False):
        if through_make:
            command = make_command("verify-release", {"FILE": out, "TRUST": trust,
                                                      "TIMESTAMP_TRUST": timestamp_trust or ""}, "-o", "build")
            environment = {name: value for name, value in os.environ.items()
                           if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "KESTREL_SIGNING_TRUST")}
        else:
            command = [*VERIFY, out, "--build-root", BUILD_ROOT, "--trust", trust] + \
                (["--timestamp-trust", timestamp_trust] if timestamp_trust else [])
            environment = None
        return subprocess.run([str(part) for part in command], env=environment, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=False)

    @staticmethod
    def refusal(result, through_make):
        """The lines the command wrote on standard error, without make's own of the failed recipe."""
        return [line for line in result.stderr.splitlines() if not (through_make and line.startswith("make: ***"))]

    def fingerprint(self):
        answer = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", self.chain],
                                capture_output=True, text=True, check=True).stdout
        return answer.split("=")[1].strip().replace(":", "").lower()

    def test_token_key_is_generated_inside_and_never_extractable(self):
        keys = self.token.private_keys()
        self.assertIn("never extractable", keys)
        self.assertIn("local", keys)

    def test_signed(self):
        cases = (
            Signing("the first server refuses", urls=("refused", "working"),
                    says=(re.escape("time-stamp server %s: refused the connection, 2 times"
                                    % self.servers.urls["refused"]),),
                    through_make=True),
            Signing("a server that never answers, then a good one", urls=("silent", "working"),
                    says=(re.escape("time-stamp server %s: did not answer within %g s, 2 times"
                                    % (self.servers.urls["silent"], TRY_SECONDS)),)),
            Signing("a server that answers with an error, then a good one", layout=unsigned_with_record,
                    urls=("error", "working"),
                    says=(re.escape("time-stamp server %s: " % self.servers.urls["error"]) + ERROR_ANSWER,)),
            Signing("in place: OUT is FILE", layout=in_place),
            Signing("the PIN through a pipe, PIN_FILE=<(...)", pin_file=PROCESS_SUBSTITUTION, through_make=True),
            Signing("a tree with uncommitted changes, on request", layout=uncommitted,
                    says=("its build record says: Unreproducible: the tree had uncommitted changes",),
                    allow_unreproducible=True, through_make=True),
            Signing("no commit named, on request", layout=no_commit,
                    says=("its build record says: Unreproducible: no commit named",), allow_unreproducible=True),
        )
        for case in cases:
            with self.subTest(case.name):
                folder = self.folder(case.name)
                file, out = case.layout(folder)
                record = buildinfo.read_record(file.with_suffix(".buildinfo"))

                result = self.sign(folder, file, out, case.urls, pin_file=case.pin_file,
                                   allow_unreproducible=case.allow_unreproducible, through_make=case.through_make)
                self.assertEqual(result.returncode, 0, result.stderr)
                for expected in case.says + (re.escape("time stamp from %s" % self.servers.urls["working"]),):
                    self.assertRegex(result.stdout, expected)
                self.assertEqual(self.logins(folder), 1)
                self.assert_pin_kept(folder, result)
                self.assertEqual(len(re.findall(r"^sign ", (folder / "commands.log").read_text(), re.MULTILINE)), 1)

                # OUT, its signature taken off by osslsigncode, is the launcher as linked.
                stripped = folder / "stripped.exe"
                subprocess.run(["osslsigncode", "remove-signature", "-in", out, "-out", stripped],
                               stdin=subprocess.DEVNULL, capture_output=True, check=True)
                self.assertEqual(stripped.read_bytes(), UNSIGNED.read_bytes())
                stripped.unlink()
                self.assert_nothing_left_beside(out, ["LauncherKestrel.exe", "LauncherKestrel.buildinfo"])
                self.assertTrue(os.access(out, os.X_OK))

                unreproducible = {"Unreproducible": "%s (Commit: %s); signed with ALLOW_UNREPRODUCIBLE=1" % (
                    {UNCOMMITTED: "the tree had uncommitted changes", NO_COMMIT: "no commit named"}[record["Commit"]],
                    record["Commit"])} if case.allow_unreproducible else {}
                self.assertEqual(buildinfo.read_record(out.with_suffix(".buildinfo")), dict(
                    record, **{"Signed-SHA256": sha256(out), "Signer": signing_fixtures.SIGNER_SUBJECT,
                               "Signer-Certificate-SHA256": self.fingerprint(),
                               "Time-Stamp-Authority": signing_fixtures.TSA_SUBJECT}, **unreproducible))

                verified = self.verify_release(out, self.trust)
                self.assertEqual(verified.stdout.splitlines()[0].split(" -")[0], "bytes: MATCH")
                self.assertIn("signature: VERIFIED, a release - chains to /CN=Kestrel Test Root", verified.stdout)
                self.assertIn("time stamp: VERIFIED, by %s - chains to %s Root; against TRUST %s and the system's "
                              "roots" % (signing_fixtures.TSA_SUBJECT, signing_fixtures.TSA_SUBJECT, self.trust),
                              verified.stdout)
                if unreproducible:
                    self.assertIn("UNREPRODUCIBLE, signed all the same: " + unreproducible["Unreproducible"],
                                  verified.stdout)
                self.assertEqual(verified.returncode, 0, verified.stdout)

    def test_verify_release_fails_when_the_time_stamp_authority_is_not_trusted(self):
        folder = self.folder("verify without the time-stamp root")
        file, out = dev_signed_with_record(folder)
        self.assertEqual(self.sign(folder, file, out, ("working",)).returncode, 0)
        verified = self.verify_release(out, self.signing_root)
        self.assertIn("signature: VERIFIED", verified.stdout)
        self.assertIn("time stamp: NOT VERIFIED against TRUST %s and the system's roots" % self.signing_root,
                      verified.stdout)
        self.assertEqual(verified.returncode, 1, verified.stdout)

    def test_a_time_stamp_of_the_fallback_authority_verifies_with_its_root_given_as_the_signer_gave_it(self):
        """The first server fails, the second stamps for an authority of a root of its own, which the
        signer gives as TIMESTAMP_TRUST; the verifier, given the release's root as TRUST and the same
        TIMESTAMP_TRUST, verifies it, and without that TIMESTAMP_TRUST does not."""
        folder = self.folder("the fallback authority's time stamp")
        file, out = dev_signed_with_record(folder)
        signed = self.sign(folder, file, out, ("error", "fallback"), timestamp_trust=self.fallback_root)
        self.assertEqual(signed.returncode, 0, signed.stderr)
        self.assertIn("time stamp from %s" % self.servers.urls["fallback"], signed.stdout)
        # name, TIMESTAMP_TRUST given to the verifier, through make, the time stamp's verdict, exit code
        cases = (
            ("as the signer gave it", self.fallback_root, True,
             "time stamp: VERIFIED, by %s - chains to %s Root; against TRUST %s, TIMESTAMP_TRUST %s and the "
             "system's roots" % (signing_fixtures.FALLBACK_TSA_SUBJECT, signing_fixtures.FALLBACK_TSA_SUBJECT,
                                 self.signing_root, self.fallback_root), 0),
            ("not given", None, False,
             "time stamp: NOT VERIFIED against TRUST %s and the system's roots" % self.signing_root, 1),
        )
        for name, timestamp_trust, through_make, expected, code in cases:
            with self.subTest(name):
                verified = self.verify_release(out, self.signing_root, timestamp_trust, through_make)
                self.assertIn("signature: VERIFIED, a release", verified.stdout)
                self.assertIn(expected, verified.stdout)
                self.assertEqual(verified.returncode, code if not through_make or code == 0 else 2, verified.stdout)

    def test_refused(self):
        wrong_pin = self.work / "wrong-pin"
        wrong_pin.write_text(WRONG_PIN + "\n")
        wrong_pin.chmod(0o600)
        open_pins = {}
        for mode in (0o644, 0o640, 0o604, 0o620):
            open_pins[mode] = self.work / ("pin-%04o" % mode)
            shutil.copy(self.token.pin_file, open_pins[mode])
            open_pins[mode].chmod(mode)
        bad = self.malformed
        cases = (
            Refusal("a wrong PIN", "the token refused the PIN; it was tried once and is not tried again",
                    pin_file=wrong_pin, logins=1),
            # Told by the token's public key, before any login.
            Refusal("a certificate that is not the key's", "the certificate in CERTS is not the key's",
                    certs=self.other_chain),
            # A token that keeps no public key: osslsigncode tells, once logged in, and writes nothing.
            Refusal("a certificate that is not the key's, no public key in the token",
                    "the certificate in CERTS is not the key's", certs=self.other_chain,
                    key=self.key_without_public_object, logins=1),
            Refusal("KEY names no key of the token", "the token holds no private key that KEY names",
                    key="pkcs11:token=%s;object=absent;type=private" % signing_fixtures.TOKEN_LABEL, logins=1),
            Refusal("FILE missing", "is not there", layout=missing),
            Refusal("FILE is no program", "is not the launcher: not a Windows executable", layout=text_file),
            Refusal("FILE is another program",
                    "is not the launcher: its version block does not name LauncherKestrel.exe",
                    layout=another_program),
            Refusal("FILE is the x64 build",
                    "is the launcher's x64 build, which does not ship: only the x86 build is signed",
                    layout=x64_build, through_make=True),
            Refusal("FILE is a folder", "is not a file (a folder?)", layout=file_with(lambda data: None)),
            Refusal("FILE is empty",
                    "is not the launcher: not a Windows executable", layout=file_with(lambda data: b"")),
            Refusal("FILE is binary garbage", "is not the launcher: not a Windows executable",
                    layout=file_with(lambda data: BINARY)),
            Refusal("FILE cut short in its signature",
                    "is not the launcher: its certificate table runs past the end of its",
                    layout=file_with(lambda data: data[:-100])),
            Refusal("FILE cut short in half",
                    "is not the launcher: its version block does not name LauncherKestrel.exe",
                    layout=file_with(lambda data: data[:len(data) // 2])),
            Refusal("FILE that its user cannot read", "cannot read FILE {file}: Permission denied",
                    layout=file_unreadable, unprivileged=True),
            Refusal("FILE without a build record",
                    "has no build record beside it (LauncherKestrel.buildinfo): nobody could rebuild and check it",
                    layout=without_record, through_make=True),
            Refusal("a build record of another file",
                    "is not FILE's: neither its Unsigned-SHA256 nor its Signed-SHA256 is the SHA-256 of",
                    layout=record_of_another_file),
            Refusal("a build record that names another file as linked",
                    "without its signature is not the file its build record", layout=record_of_another_unsigned_file),
            Refusal("a build record without Unsigned-SHA256", "the build record {record} has no Unsigned-SHA256 (none)",
                    layout=record_without_unsigned_checksum),
            Refusal("a build record whose Unsigned-SHA256 is no SHA-256",
                    "the build record {record} has no Unsigned-SHA256 (not a SHA-256)",
                    layout=record_with_unsigned_checksum("none")),
            Refusal("a build record that is a folder",
                    "cannot read the build record {record}: [Errno 21] Is a directory",
                    layout=record_with(lambda data: None)),
            Refusal("a build record that is empty",
                    "cannot read the build record {record}: 0 paragraphs where a record has one",
                    layout=record_with(lambda data: b"")),
            Refusal("a build record that is binary garbage",
                    "cannot read the build record {record}: 'utf-8' codec can't decode",
                    layout=record_with(lambda data: BINARY)),
            Refusal("a build record that is not UTF-8, a Latin-1 letter in its Commit",
                    "cannot read the build record {record}: 'utf-8' codec can't decode byte 0xe9",
                    layout=record_with(lambda data: data.replace(b"Commit: ", b"Commit: caf\xe9 "))),
            Refusal("a tree with uncommitted changes",
                    "cannot be rebuilt from its build record {record}: the tree had uncommitted changes (Commit: %s); "
                    "ALLOW_UNREPRODUCIBLE=1 signs it all the same" % UNCOMMITTED,
                    layout=uncommitted, through_make=True),
            Refusal("no commit named",
                    "cannot be rebuilt from its build record {record}: no commit named (Commit: %s); "
                    "ALLOW_UNREPRODUCIBLE=1 signs it all the same" % NO_COMMIT, layout=no_commit),
            Refusal("CERTS is a folder", "CERTS %s is not a file (a folder?)" % bad["folder"], certs=bad["folder"]),
            Refusal("CERTS is empty", "CERTS %s holds no PEM certificate" % bad["empty"], certs=bad["empty"]),
            Refusal("CERTS is binary garbage",
                    "CERTS %s is not PEM text (byte 0x80 at offset 128; DER?)" % bad["binary"],
                    certs=bad["binary"]),
            Refusal("CERTS is a DER certificate",
                    "CERTS %s is not PEM text (byte 0x82 at offset 1; DER?)" % bad["root.der"], certs=bad["root.der"]),
            Refusal("CERTS is a PEM key, no certificate", "CERTS %s holds no PEM certificate" % bad["key.pem"],
                    certs=bad["key.pem"]),
            Refusal("CERTS holds a broken certificate",
                    "CERTS %s holds a certificate that OpenSSL cannot read" % bad["broken.pem"],
                    certs=bad["broken.pem"]),
            Refusal("TIMESTAMP_TRUST is a folder", "TIMESTAMP_TRUST %s is not a file (a folder?)" % bad["folder"],
                    timestamp_trust=bad["folder"]),
            Refusal("TIMESTAMP_TRUST is a DER certificate", "TIMESTAMP_TRUST %s is not PEM text" % bad["root.der"],
                    timestamp_trust=bad["root.der"]),
            Refusal("TIMESTAMP_TRUST is a PEM key, no certificate",
                    "TIMESTAMP_TRUST %s holds no PEM certificate" % bad["key.pem"], timestamp_trust=bad["key.pem"]),
            Refusal("PKCS11_MODULE is no library", "PKCS11_MODULE %s cannot be loaded: " % bad["no-module.so"],
                    module=bad["no-module.so"]),
            Refusal("PKCS11_MODULE is a library, not a PKCS#11 module",
                    "PKCS11_MODULE %s is no PKCS#11 module: it has no C_GetFunctionList" % NOT_A_MODULE,
                    module=NOT_A_MODULE),
            Refusal("PIN_FILE missing",
                    "PIN_FILE %s is not there" % (self.work / "no-pin"), pin_file=self.work / "no-pin"),
            Refusal("PIN_FILE is a folder",
                    "PIN_FILE %s is not a file (a folder?)" % bad["folder"], pin_file=bad["folder"]),
            # Refused within a few seconds, not waited on without end.
            Refusal("PIN_FILE is a named pipe that nobody opens for writing",
                    "PIN_FILE %s is a pipe that nobody wrote a PIN to within 5 s" % bad["pipe"], pin_file=bad["pipe"],
                    at_most_seconds=10),
            Refusal("PIN_FILE is a device",
                    "PIN_FILE /dev/null is not a regular file or a pipe (a device?): give one that is",
                    pin_file=pathlib.Path("/dev/null")),
            Refusal("PIN_FILE is empty", "PIN_FILE %s is empty" % bad["empty"], pin_file=bad["empty"]),
            Refusal("PIN_FILE is binary garbage",
                    "PIN_FILE %s holds control characters (a binary file?)" % bad["binary"],
                    pin_file=bad["binary"]),
            Refusal("PIN_FILE holds two lines", "PIN_FILE %s holds more than one line" % bad["two lines"],
                    pin_file=bad["two lines"]),
            Refusal("PIN_FILE that its user cannot read",
                    "cannot read PIN_FILE %s: Permission denied" % bad["unreadable"], pin_file=bad["unreadable"],
                    unprivileged=True, module=signing_fixtures.SOFTHSM2_MODULE),
            Refusal("no PIN_FILE and no terminal", "no PIN_FILE given, and no terminal to ask for the PIN on",
                    pin_file=None),
            Refusal("OUT is a folder", "OUT {out} is there and is not a file", layout=folder_at(lambda out: out)),
            Refusal("OUT's record is a folder", "OUT's record {out_record} is there and is not a file",
                    layout=folder_at(lambda out: out.with_suffix(".buildinfo"))),
            Refusal("OUT named as a build record",
                    "would be its own build record: OUT's name must not end in .buildinfo",
                    layout=out_at(lambda out: out.with_suffix(".buildinfo"))),
            Refusal("OUT's folder missing", "OUT's folder {out.parent} is not there",
                    layout=out_at(lambda out: out.parent / "missing" / out.name), through_make=True),
        ) + tuple(
            Refusal("a PIN file of mode %04o" % mode,
                    "make sign: UNPROTECTED PIN FILE: permissions %04o for '%s' are too open: it must be readable by "
                    "its owner alone (chmod 600)" % (mode, path), pin_file=path, through_make=mode == 0o644)
            for mode, path in open_pins.items())
        for case in cases:
            with self.subTest(case.name):
                self.assert_refused(case)

    def test_refused_when_no_server_gives_a_time_stamp_that_verifies(self):
        """Each server said in one line on standard output, in order: what it did, each try."""
        result = self.assert_refused(Refusal(
            "no server gives a time stamp that verifies", "no time-stamp server gave a time stamp",
            urls=("refused", "silent", "error", "garbage", "fallback"), logins=1))
        lines = result.stdout.splitlines()
        urls = self.servers.urls
        self.assertEqual(lines[:2], [
            "time-stamp server %s: refused the connection, 2 times" % urls["refused"],
            "time-stamp server %s: did not answer within %g s, 2 times" % (urls["silent"], TRY_SECONDS)])
        self.assertRegex(lines[2], "^" + re.escape("time-stamp server %s: " % urls["error"]) + ERROR_ANSWER + "$")
        self.assertRegex(lines[3], "^" + re.escape(
            "time-stamp server %s: answered with bytes that are no time-stamp reply (" % urls["garbage"]))
        self.assertRegex(lines[4], "^" + re.escape(
            "time-stamp server %s: gave a time stamp that does not verify against CERTS, TIMESTAMP_TRUST "
            "and the system's roots" % urls["fallback"]))
        self.assertEqual(len(lines), 5, result.stdout)

    def assert_refused(self, case):
        """case run over an OUT and a record from before: one line on standard error, exit 1 (2
        through make), the logins it expects, and nothing written. Returns the run."""
        folder = self.folder(case.name)
        file, out = case.layout(folder)
        for path, content in ((out, b"the release before"), (out.with_suffix(".buildinfo"), b"the record before\n")):
            if path.parent.is_dir() and not path.exists():
                path.write_bytes(content)
        before = snapshot(folder)

        result = self.sign(folder, file, out, case.urls, pin_file=case.pin_file, through_make=case.through_make,
                           unprivileged=case.unprivileged, certs=case.certs, key=case.key,
                           timestamp_trust=case.timestamp_trust, module=case.module)
        self.assertEqual(result.returncode, 2 if case.through_make else 1)
        if case.at_most_seconds is not None:
            self.assertLess(result.seconds, case.at_most_seconds, "waited for longer than it should")
        lines = self.refusal(result, case.through_make)
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(case.says.format(file=file, record=file.with_suffix(".buildinfo"), out=out,
                                       out_record=out.with_suffix(".buildinfo")), lines[0])
        self.assertEqual(self.logins(folder), case.logins)
        self.assert_pin_kept(folder, result)
        # Nothing written: the case's files and folders (the logs aside) as they were, and no others.
        after = snapshot(folder)
        self.assertEqual(sorted(map(str, after.keys() - before.keys())), [],
                         "written by a refusal: files or folders that were not there")
        self.assertEqual(after, before, "a refusal changed or removed files or folders")
        return result

    def test_publication_stopped_at_each_step(self):
        """OUT and its record are both the earlier pair (or both absent, as before a first release)
        or both the new pair, whatever stops the run right after any step of the publication: a
        signal waits while the two renames run and is taken after both, a failure between or
        after them puts the earlier pair back."""
        # step, how, an earlier pair there
        cases = [(step, how, True) for step in PUBLICATION_STEPS for how in ("SIGINT", "SIGTERM", "SIGHUP", "failure")]
        cases += [(step, how, False) for step in PUBLICATION_STEPS for how in ("SIGTERM", "failure")]
        for step, how, earlier_pair in cases:
            name = "%s after %s%s" % (how, step, "" if earlier_pair else ", no earlier pair")
            with self.subTest(name):
                folder, file, out, record = self.signed_over("stopped " + name, earlier_pair)

                result = self.sign(folder, file, out, ("working",), stop="%s:%s" % (step, how))
                self.assertEqual(result.returncode, 1, result.stderr)
                (line,) = self.refusal(result, False)
                published = how != "failure" and \
                    PUBLICATION_STEPS.index(step) >= PUBLICATION_STEPS.index(publish.RECORD_RENAMED)
                if published:
                    self.assertIn("stopped by %s after %s and its record were published" % (how, out), line)
                    self.assertEqual(buildinfo.read_record(record)["Signed-SHA256"], sha256(out))
                    self.assertEqual(buildinfo.read_record(record)["Signer"], signing_fixtures.SIGNER_SUBJECT)
                else:
                    self.assertIn("stopped by %s" % how if how != "failure" else
                                  "failed on purpose after %s" % step, line)
                    if earlier_pair:
                        self.assertEqual(out.read_bytes(), b"the release before")
                        self.assertEqual(record.read_text(), "the record before\n")
                self.assert_nothing_left_beside(out, ["LauncherKestrel.exe", "LauncherKestrel.buildinfo"]
                                                if earlier_pair or published else [])

    def test_putting_back_that_fails_says_where_each_earlier_file_is(self):
        """A failure after a rename puts the earlier pair back, OUT first; when a putting back fails
        too, the one line names where each earlier file is, and that is where it is."""
        # name, the stops, an earlier pair there, what the line says after "putting back X failed too
        # (...): " ({out}, {record}: OUT and its record; {work}: the work folder), where the earlier
        # OUT and record are then, where the new ones are
        cases = (
            ("the record after OUT was put back", "file-renamed:failure,putting-back-record:failure", True,
             "the earlier OUT's record is in {work}/earlier-LauncherKestrel.buildinfo, the new one at {record}; "
             "the earlier OUT is back at {out}", ("out", "work"), (None, "record")),
            ("OUT, the first to be put back", "file-renamed:failure,putting-back-file:failure", True,
             "the earlier OUT's record is in {work}/earlier-LauncherKestrel.buildinfo, the new one at {record}; "
             "the earlier OUT is in {work}/earlier-LauncherKestrel.exe, the new one at {out}",
             ("work", "work"), ("out", "record")),
            ("the record, renamed alone", "record-renamed:failure,putting-back-record:failure", True,
             "the earlier OUT's record is in {work}/earlier-LauncherKestrel.buildinfo, the new one at {record}; "
             "the earlier OUT is at {out}, untouched", ("out", "work"), (None, "record")),
            ("the record, where there was none", "file-renamed:failure,putting-back-record:failure", False,
             "there was no OUT's record before, and the new one stays at {record}; there was no OUT before, and "
             "the new one is removed", (None, None), (None, "record")),
        )
        for name, stop, earlier_pair, expected, earlier_at, new_at in cases:
            with self.subTest(name):
                folder, file, out, record = self.signed_over("putting back " + name, earlier_pair)

                result = self.sign(folder, file, out, ("working",), stop=stop)
                self.assertEqual(result.returncode, 1)
                (line,) = self.refusal(result, False)
                (work,) = [path for path in out.parent.iterdir() if path.is_dir()]
                self.assertIn("putting back %s failed too" % (out if "putting-back-file" in stop else record), line)
                self.assertTrue(line.endswith(expected.format(out=out, record=record, work=work)),
                                "the line does not say where each earlier file is: " + line)
                where = {"out": (out, record), "work": (work / "earlier-LauncherKestrel.exe",
                                                        work / "earlier-LauncherKestrel.buildinfo")}
                earlier = (b"the release before", b"the record before\n")
                for index, (place, before) in enumerate(zip(earlier_at, earlier)):
                    if place is not None:
                        self.assertEqual(where[place][index].read_bytes(), before)
                if "out" in new_at:
                    self.assertEqual(sha256(out), buildinfo.read_record(record)["Signed-SHA256"])
                if "record" in new_at:
                    self.assertEqual(buildinfo.read_record(record)["Signer"], signing_fixtures.SIGNER_SUBJECT)
                if not earlier_pair:
                    self.assertFalse(out.exists())

    def test_a_second_signal_while_a_failure_is_reported_or_cleaned_up(self):
        """A signal that comes while the run reports a failure, puts the earlier pair back or removes
        its work folder waits and goes with the process: one line, no traceback, no work folder."""
        # name, the stops, the one line
        cases = (
            ("SIGINT while a failure is reported", "staged:failure,reporting:SIGINT", "failed on purpose after staged"),
            ("SIGTERM, then SIGINT while it is reported and SIGTERM while cleaning up",
             "backed-up:SIGTERM,reporting:SIGINT,cleanup:SIGTERM", "stopped by SIGTERM"),
            ("SIGHUP while the earlier pair is put back", "file-renamed:failure,putting-back-file:SIGHUP",
             "failed on purpose after file-renamed"),
        )
        for name, stop, expected in cases:
            with self.subTest(name):
                folder, file, out, _ = self.signed_over("second signal " + name)

                result = self.sign(folder, file, out, ("working",), stop=stop)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertNotIn("Traceback", result.stderr, "a traceback, not one line")
                (line,) = self.refusal(result, False)
                self.assertIn(expected, line)
                self.assert_nothing_left_beside(out, ["LauncherKestrel.exe", "LauncherKestrel.buildinfo"])
                self.assertEqual(out.read_bytes(), b"the release before")

    def test_cleanup_runs_however_the_run_ends(self):
        """An error that nothing in the tool expects (a fault of its own) ends the run with its
        traceback, but the lock file and the work folder go all the same, and the earlier pair
        stays."""
        # name, the stops
        cases = (
            ("once the earlier pair has its second name", "backed-up:error"),
            ("while a failure is reported", "staged:failure,reporting:error"),
        )
        for name, stop in cases:
            with self.subTest(name):
                folder, file, out, record = self.signed_over("an unforeseen error " + name)

                result = self.sign(folder, file, out, ("working",), stop=stop)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("RuntimeError: an error nobody foresaw", result.stderr)
                self.assert_nothing_left_beside(out, ["LauncherKestrel.exe", "LauncherKestrel.buildinfo"])
                self.assertEqual(out.read_bytes(), b"the release before")
                self.assertEqual(record.read_text(), "the record before\n")

    def test_the_pin_prompt_ends_in_one_line(self):
        """At the terminal's PIN prompt, end of input (Ctrl+D), an interrupt (Ctrl+C), a quit
        (Ctrl+\\), an empty line or a hang-up ends make sign in one line, exit 1, with no login,
        nothing left beside OUT (the lock is taken before the prompt) and the terminal echoing
        again."""
        def keys(typed):
            return lambda master, process: os.write(master, typed)

        def sent(number):
            return lambda master, process: process.send_signal(number)

        # name, the answer to the prompt, what the one line says, through make
        cases = (
            ("end of input (Ctrl+D)", keys(b"\x04"),
             "no PIN given: the terminal's input ended (Ctrl+D) at the PIN prompt", False),
            ("end of input (Ctrl+D), through make", keys(b"\x04"),
             "no PIN given: the terminal's input ended (Ctrl+D) at the PIN prompt", True),
            ("an interrupt (Ctrl+C)", keys(b"\x03"), "make sign: stopped by SIGINT", False),
            ("a quit (Ctrl+\\)", keys(b"\x1c"), "make sign: stopped by SIGQUIT", False),
            ("an empty line", keys(b"\n"), "make sign: the PIN is empty", False),
            ("the terminal hung up (SIGHUP)", sent(signal.SIGHUP), "make sign: stopped by SIGHUP", False),
        )
        for name, answer, expected, through_make in cases:
            with self.subTest(name):
                folder, file, out, record = self.signed_over("at the prompt " + name)
                command = sign_command(self.sign_variables(file, out, pin_file=None), [self.servers.urls["working"]],
                                       through_make=through_make)

                result = at_terminal(command, self.environment(folder), answer)
                self.assertIn(PROMPT.decode(), result.screen, "no PIN prompt: " + result.stderr)
                self.assertEqual(result.returncode, 2 if through_make else 1, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                (line,) = self.refusal(result, through_make)
                self.assertIn(expected, line)
                self.assertEqual(self.logins(folder), 0)
                self.assert_nothing_left_beside(out, ["LauncherKestrel.exe", "LauncherKestrel.buildinfo"])
                self.assertEqual(out.read_bytes(), b"the release before")
                self.assertTrue(result.echo, "the terminal was left without echo")

    def keep_signal_mask(self):
        """For a test that calls the tool's functions, whose waits hold the stopping signals again
        after them: this process gets back the mask it had."""
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, [])
        self.addCleanup(signal.pthread_sigmask, signal.SIG_SETMASK, mask)

    def test_a_pin_file_that_is_a_pipe(self):
        """A PIN_FILE that is a pipe is read once, until its writer closes it, with the checks of a
        file's PIN; one that nobody writes, or whose writer holds it open and writes nothing, is
        refused once the time for it is up (one second here; make sign's own in test_refused)."""
        self.keep_signal_mask()
        self.enterContext(mock.patch.multiple(pin, PIPE_WRITER_SECONDS=1, PIPE_PIN_SECONDS=1))
        folder = self.folder("PIN pipes")

        def writer(path, pieces, delay=0.0, hold=0.0):
            """A program that opens the named pipe for writing (after delay), writes the pieces a
            moment apart and closes it (after hold)."""
            def write():
                time.sleep(delay)
                with open(path, "wb") as pipe:
                    for index, piece in enumerate(pieces):
                        time.sleep(0.2 if index else 0)
                        pipe.write(piece)
                        pipe.flush()
                    time.sleep(hold)
            threading.Thread(target=write, daemon=True).start()

        # name, what the writer writes, piece by piece (None: an unnamed pipe, as <(...) gives,
        # written and closed before it is read), its delay before opening, how long it holds the
        # pipe open after writing, the PIN or what the line says
        cases = (
            ("a named pipe that a program opens a moment later", (PIN.encode() + b"\n",), 0.5, 0.0, PIN.encode()),
            ("a named pipe written in two pieces", (PIN[:3].encode(), PIN[3:].encode() + b"\n"), 0.0, 0.0,
             PIN.encode()),
            ("an unnamed pipe, as PIN_FILE=<(...) gives", None, 0.0, 0.0, PIN.encode()),
            ("a pipe of two lines", (b"%s\n%s\n" % (PIN.encode(), PIN.encode()),), 0.0, 0.0,
             "holds more than one line"),
            ("a pipe of an empty line", (b"\n",), 0.0, 0.0, "is empty"),
            # (One closed at once, before a read could see its writer, is taken for one that nobody opens.)
            ("a pipe that its writer holds a moment, then closes with nothing written", (), 0.0, 0.3, "is empty"),
            ("a pipe whose writer writes nothing and holds it open", (), 0.0, 3.0,
             "is a pipe whose writer gave no PIN within 1 s"),
        )
        for index, (name, pieces, delay, hold, expected) in enumerate(cases):
            with self.subTest(name):
                if pieces is None:
                    reader, writing = os.pipe()
                    os.write(writing, PIN.encode() + b"\n")
                    os.close(writing)
                    self.addCleanup(os.close, reader)
                    path = pathlib.Path("/dev/fd/%d" % reader)
                else:
                    path = folder / ("pipe-%d" % index)
                    os.mkfifo(path, 0o600)
                    writer(path, pieces, delay, hold)
                if isinstance(expected, bytes):
                    self.assertEqual(pin.pin_from_file(path), expected)
                else:
                    with self.assertRaisesRegex(SigningError, "^PIN_FILE %s %s" % (re.escape(str(path)),
                                                                                 re.escape(expected))):
                        pin.pin_from_file(path)

        with self.subTest("a named pipe that others may read"):
            path = folder / "open pipe"
            os.mkfifo(path)
            path.chmod(0o644)
            with self.assertRaisesRegex(SigningError, "^UNPROTECTED PIN FILE: permissions 0644"):
                pin.pin_from_file(path)

    def test_a_lock_file_made_anew_before_the_lock_is_taken(self):
        """A signer opens the lock file; before it takes the lock, the signer that held it ends
        (it removes the file) and a third makes the file anew and takes the lock on it. The first
        then takes its lock at once, on a file that no longer has the name: it must see so, and
        stop, rather than go on beside the third."""
        folder = self.folder("lock made anew")
        out = folder / "LauncherKestrel.exe"
        holder = lock.SignerLock(out)
        third = []
        flock = fcntl.flock

        def meanwhile(descriptor, operation):
            """The first signer's flock, once the others have done as said."""
            if not third:
                third.append(None)
                holder.release()
                third[0] = lock.SignerLock(out)
                self.assertNotEqual(os.fstat(descriptor).st_ino, third[0].path.stat().st_ino, "not made anew")
            return flock(descriptor, operation)

        # The lock module's flock alone, for this test's length.
        self.enterContext(mock.patch.object(lock, "fcntl", types.SimpleNamespace(
            flock=meanwhile, LOCK_EX=fcntl.LOCK_EX, LOCK_NB=fcntl.LOCK_NB)))
        try:
            with self.assertRaisesRegex(SigningError, "another make sign is at work on OUT",
                                        msg="two signers hold the lock of one OUT at once"):
                lock.SignerLock(out)
        finally:
            if third and third[0] is not None:
                third[0].release()
        self.assertEqual(len(third), 1)

    def test_one_signer_at_a_time(self):
        """While one signer works on an OUT (here: waits for a server that never answers), a second
        for the same OUT refuses at once, and OUT stays the earlier pair; the first killed, its lock
        keeps nobody out: the next signs, and no lock file stays."""
        folder, file, out, record = self.signed_over("one signer at a time")
        lock_file = out.with_name(".LauncherKestrel.exe.signing.lock")
        first = self.sign(folder, file, out, ("silent", "working"), started=True)
        try:
            self.wait_for_time_stamp_try(folder)
            began = time.monotonic()
            second = self.sign(folder, file, out, ("working",))
            self.assertLess(time.monotonic() - began, 5 * TRY_SECONDS, "the second signer waited")
            self.assertEqual(second.returncode, 1, "a second signer for the same OUT did not refuse:\n"
                             + second.stdout + second.stderr)
            self.assertEqual(self.refusal(second, False), [
                "make sign: another make sign is at work on OUT %s (it holds %s): this one stops and changes nothing"
                % (out, lock_file)])
            self.assertEqual(out.read_bytes(), b"the release before")
            self.assertEqual(record.read_text(), "the record before\n")
        finally:
            # As a power cut or kill -9 ends it: no cleanup of its own.
            os.killpg(first.pid, signal.SIGKILL)
            first.communicate()
        self.assertTrue(lock_file.exists())
        third = self.sign(folder, file, out, ("working",))
        self.assertEqual(third.returncode, 0, "the lock of a killed signer kept the next one out: " + third.stderr)
        self.assertEqual(buildinfo.read_record(record)["Signed-SHA256"], sha256(out))
        self.assertFalse(lock_file.exists())
        # What the killed signer had begun stays, as SIGKILL leaves it: its work folder.
        self.assertEqual(len([path for path in out.parent.iterdir() if path.is_dir()]), 1)

    def test_what_is_published_is_on_disk_before_make_sign_says_so(self):
        """By the system calls of a run (strace): the staged file and record, then their folder, are
        flushed before the first rename; OUT's folder after the last, and before the line that says
        OUT is signed. The run's standard output is a terminal, and PYTHONUNBUFFERED is not set
        whatever this test's environment says: each line is then written when it is printed, not
        all at the end as on a pipe, so the trace shows where the line is said."""
        folder = self.folder("flushed")
        file, out = dev_signed_with_record(folder)
        trace = folder / "trace"
        command = ["strace", "-qq", "-y", "-s", "4096", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,write",
                   "-e", "signal=none", "-o", trace] + sign_command(self.sign_variables(file, out),
                                                                    [self.servers.urls["working"]])
        environment = self.environment(folder)
        environment.pop("PYTHONUNBUFFERED", None)
        result = at_terminal(command, environment, None)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("signed %s" % out, result.screen)
        events = []
        for line in trace.read_text().splitlines():
            call = re.match(r'(\w+)\((.*)\) += 0', line) or re.match(r'(write)\((.*)\) += \d+', line)
            if not call:
                continue
            name, arguments = call.groups()
            if name in ("fsync", "fdatasync"):
                events.append("flush " + strace_unescaped(re.search(r"<(.*)>", arguments).group(1)))
            elif name.startswith("rename"):
                events.append("rename to " + re.findall(r'"([^"]*)"', arguments)[-1].rsplit("/", 1)[-1])
            # The line, written alone, as a terminal has it.
            elif re.search(r'(?:"|\\n)signed ', arguments):
                events.append("says signed")
        (work,) = {pathlib.Path(event[6:]).parent for event in events
                   if event.startswith("flush ") and event.endswith("/record")}
        self.assertEqual([event for event in events if not event.startswith("flush ") or event[6:] in (
            str(work / "stamped.exe"), str(work / "record"), str(work), str(out.parent))], [
            "flush %s/stamped.exe" % work, "flush %s/record" % work, "flush %s" % work,
            "rename to LauncherKestrel.buildinfo", "rename to LauncherKestrel.exe", "flush %s" % out.parent,
            "says signed"], "not flushed to disk in this order before make sign says it signed")

    def wait_for_time_stamp_try(self, folder):
        """Until a running signer's first time-stamp try has begun (its command line recorded)."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and "add -ts" not in self.read(folder / "commands.log"):
            time.sleep(0.05)
        time.sleep(0.2)

    def test_a_signal_while_waiting_for_a_server_leaves_nothing(self):
        folder = self.folder("stopped while waiting")
        file, out = dev_signed_with_record(folder)
        signer = self.sign(folder, file, out, ("silent",), started=True)
        try:
            self.wait_for_time_stamp_try(folder)
            signer.send_signal(signal.SIGTERM)
            _, error = signer.communicate(timeout=20)
        finally:
            if signer.poll() is None:
                os.killpg(signer.pid, signal.SIGKILL)
                signer.wait()
        self.assertEqual(signer.returncode, 1)
        self.assertIn("stopped by SIGTERM", error)
        self.assert_nothing_left_beside(out, [])
        # Nothing of the run goes on: osslsigncode ended with it.
        session = subprocess.run(["ps", "-o", "pid=", "-s", str(signer.pid)], capture_output=True, text=True)
        self.assertEqual(session.stdout.split(), [])

    @staticmethod
    def read(path):
        return path.read_text() if path.exists() else ""


if __name__ == "__main__":
    unittest.main()
