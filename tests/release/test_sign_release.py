"""`make sign` (tools/sign-release.py) with a key that never leaves its token: a SoftHSM2 token
made here, a code-signing certificate for its key from a test root, and time-stamp servers on
127.0.0.1 that this test starts and ends. The token is reached through OpenSC's PKCS#11 spy, whose
log counts the logins, and osslsigncode through a stand-in that records each command line before
it runs the real one.

Environment: KESTREL_SOURCE_DIR, the checkout; KESTREL_WINDOWS_BUILD_ROOT and KESTREL_DIST_ROOT,
its Windows builds and their shipped files; KESTREL_WORK, a folder for the token and the copies.
"""

import hashlib
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import buildinfo
import signing_fixtures

SOURCE = pathlib.Path(os.environ["KESTREL_SOURCE_DIR"])
BUILD_ROOT = pathlib.Path(os.environ["KESTREL_WINDOWS_BUILD_ROOT"])
DIST_ROOT = pathlib.Path(os.environ["KESTREL_DIST_ROOT"])
DIST = DIST_ROOT / "x86"
UNSIGNED = BUILD_ROOT / "x86" / "unsigned" / "LauncherKestrel.exe"
SIGN = SOURCE / "tools" / "sign-release.py"
VERIFY = SOURCE / "tools" / "verify-release.py"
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
PUBLICATION_STEPS = ("staged", "backed-up", "record-renamed", "file-renamed")


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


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
        cls.trust = pki / "trust.pem"
        cls.trust.write_text(cls.signing_root.read_text() + cls.timestamp_root.read_text())
        cls.servers = signing_fixtures.TimeStampServers(authority)
        cls.addClassCleanup(cls.servers.close)
        # osslsigncode's stand-in, first on the path: it records its command line, then runs it.
        cls.stand_in = cls.work / "bin"
        cls.stand_in.mkdir()
        recorder = cls.stand_in / "osslsigncode"
        recorder.write_text('#!/bin/sh\nprintf "%%s\\n" "$*" >> "$KESTREL_COMMAND_LOG"\nexec %s "$@"\n'
                            % shutil.which("osslsigncode"))
        recorder.chmod(0o755)

    def folder(self, name):
        folder = self.work / re.sub(r"\W+", "-", name)
        folder.mkdir()
        return folder

    def environment(self, folder, **more):
        environment = self.token.environment(spy_log=folder / "spy.log")
        environment.update(PATH="%s:%s" % (self.stand_in, os.environ["PATH"]),
                           KESTREL_COMMAND_LOG=str(folder / "commands.log"), **more)
        for name in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL"):
            environment.pop(name, None)
        return environment

    def sign(self, folder, file, out, urls, pin_file=True, certs=None, key=None, allow_unreproducible=False,
             through_make=False, stop=None):
        """sign-release.py (or `make sign`) run to its end in a session of its own, so with no terminal;
        stop: where and how the publication is stopped (KESTREL_SIGN_TEST_STOP)."""
        settings = {"FILE": file, "OUT": out, "PKCS11_MODULE": signing_fixtures.pkcs11_spy(),
                    "KEY": key or self.token.key_uri, "CERTS": certs or self.chain,
                    "PIN_FILE": self.token.pin_file if pin_file is True else pin_file or "",
                    "TIMESTAMP_TRUST": self.timestamp_root,
                    "TIMESTAMP_URLS": " ".join(self.servers.urls[kind] for kind in urls)}
        if through_make:
            command = ["make", "-s", "--no-print-directory", "-C", SOURCE, "sign"] + \
                ["%s=%s" % setting for setting in settings.items()] + \
                (["ALLOW_UNREPRODUCIBLE=1"] if allow_unreproducible else [])
        else:
            command = [sys.executable, SIGN, "--file", file, "--out", out,
                       "--pkcs11-module", settings["PKCS11_MODULE"], "--key", settings["KEY"],
                       "--certs", settings["CERTS"], "--pin-file", settings["PIN_FILE"],
                       "--timestamp-trust", settings["TIMESTAMP_TRUST"],
                       "--timestamp-try-seconds", str(TRY_SECONDS),
                       *(["--allow-unreproducible"] if allow_unreproducible else []),
                       *[self.servers.urls[kind] for kind in urls]]
        more = {"KESTREL_SIGN_TEST_STOP": "%s:%s" % stop} if stop else {}
        started = time.monotonic()
        result = subprocess.run([str(part) for part in command], env=self.environment(folder, **more),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                start_new_session=True, check=False)
        print("%s (%.2f s, exit %d):\n%s%s" % (folder.name, time.monotonic() - started, result.returncode,
                                               result.stdout, result.stderr), file=sys.stderr)
        return result

    def logins(self, folder):
        log = folder / "spy.log"
        return len(re.findall(r"^\d+: C_Login$", log.read_text(), re.MULTILINE)) if log.exists() else 0

    def assert_pin_kept(self, folder, result):
        """The PIN in no output and on no command line, right or wrong."""
        commands = folder / "commands.log"
        for pin in (PIN, WRONG_PIN):
            self.assertNotIn(pin, result.stdout + result.stderr)
            if commands.exists():
                self.assertNotIn(pin, commands.read_text())

    def assert_nothing_left_beside(self, out, expected):
        self.assertEqual(sorted(path.name for path in out.parent.iterdir()), sorted(expected))

    def verify_release(self, out, trust):
        return subprocess.run([sys.executable, VERIFY, out, "--build-root", BUILD_ROOT, "--trust", trust],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)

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
        # name, FILE's layout, time-stamp servers in order, what the output says of them (patterns),
        # ALLOW_UNREPRODUCIBLE=1, through make
        cases = (
            ("the first server refuses", dev_signed_with_record, ("refused", "working"),
             [re.escape("time-stamp server %s: refused the connection, 2 times" % self.servers.urls["refused"])],
             False, True),
            ("a server that never answers, then a good one", dev_signed_with_record, ("silent", "working"),
             [re.escape("time-stamp server %s: did not answer within %g s, 2 times" % (self.servers.urls["silent"],
                                                                                       TRY_SECONDS))], False, False),
            ("a server that answers with an error, then a good one", unsigned_with_record, ("error", "working"),
             [re.escape("time-stamp server %s: " % self.servers.urls["error"]) + ERROR_ANSWER], False, False),
            ("in place: OUT is FILE", in_place, ("working",), [], False, False),
            ("a tree with uncommitted changes, on request", uncommitted, ("working",),
             ["its build record says: Unreproducible: the tree had uncommitted changes"], True, True),
            ("no commit named, on request", no_commit, ("working",),
             ["its build record says: Unreproducible: no commit named"], True, False),
        )
        for name, layout, urls, expected_lines, allow_unreproducible, through_make in cases:
            with self.subTest(name):
                folder = self.folder(name)
                file, out = layout(folder)
                record = buildinfo.read_record(file.with_suffix(".buildinfo"))

                result = self.sign(folder, file, out, urls, allow_unreproducible=allow_unreproducible,
                                   through_make=through_make)
                self.assertEqual(result.returncode, 0, result.stderr)
                for expected in expected_lines + [re.escape("time stamp from %s" % self.servers.urls["working"])]:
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
                    record["Commit"])} if allow_unreproducible else {}
                self.assertEqual(buildinfo.read_record(out.with_suffix(".buildinfo")), dict(
                    record, **{"Signed-SHA256": sha256(out), "Signer": signing_fixtures.SIGNER_SUBJECT,
                               "Signer-Certificate-SHA256": self.fingerprint(),
                               "Time-Stamp-Authority": signing_fixtures.TSA_SUBJECT}, **unreproducible))

                verified = self.verify_release(out, self.trust)
                self.assertEqual(verified.stdout.splitlines()[0].split(" -")[0], "bytes: MATCH")
                self.assertIn("signature: VERIFIED, a release - chains to /CN=Kestrel Test Root", verified.stdout)
                self.assertIn("time stamp: VERIFIED against %s, by %s" % (self.trust, signing_fixtures.TSA_SUBJECT),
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
        self.assertIn("time stamp: NOT VERIFIED against %s" % self.signing_root, verified.stdout)
        self.assertEqual(verified.returncode, 1, verified.stdout)

    def test_refused(self):
        # name, FILE's layout, servers, PIN file (True: the right one), other settings (CERTS, KEY),
        # what the one line on standard error says, logins into the token, through make
        wrong_pin = self.work / "wrong-pin"
        wrong_pin.write_text(WRONG_PIN + "\n")
        wrong_pin.chmod(0o600)
        open_pins = {}
        for mode in (0o644, 0o640, 0o604, 0o620):
            open_pins[mode] = self.work / ("pin-%04o" % mode)
            shutil.copy(self.token.pin_file, open_pins[mode])
            open_pins[mode].chmod(mode)
        other_certificate = {"certs": self.other_chain}
        cases = (
            ("a wrong PIN", dev_signed_with_record, ("working",), wrong_pin, {},
             "the token refused the PIN; it was tried once and is not tried again", 1, False),
            ("no server answers", dev_signed_with_record, ("refused", "silent", "error"), True, {},
             "no time-stamp server gave a time stamp", 1, False),
            # Told by the token's public key, before any login.
            ("a certificate that is not the key's", dev_signed_with_record, ("working",), True, other_certificate,
             "the certificate in CERTS is not the key's", 0, False),
            # A token that keeps no public key: osslsigncode tells, once logged in, and writes nothing.
            ("a certificate that is not the key's, no public key in the token", dev_signed_with_record, ("working",),
             True, dict(other_certificate, key=self.key_without_public_object),
             "the certificate in CERTS is not the key's", 1, False),
            ("FILE missing", missing, ("working",), True, {}, "is not there", 0, False),
            ("FILE is no program", text_file, ("working",), True, {},
             "is not the launcher: not a Windows executable", 0, False),
            ("FILE is another program", another_program, ("working",), True, {},
             "is not the launcher: its version block does not name LauncherKestrel.exe", 0, False),
            ("FILE is the x64 build", x64_build, ("working",), True, {},
             "is the launcher's x64 build, which does not ship: only the x86 build is signed", 0, True),
            ("FILE without a build record", without_record, ("working",), True, {},
             "has no build record beside it (LauncherKestrel.buildinfo): nobody could rebuild and check it", 0, True),
            ("a build record of another file", record_of_another_file, ("working",), True, {},
             "is not FILE's: neither its Unsigned-SHA256 nor its Signed-SHA256 is the SHA-256 of", 0, False),
            ("a build record that names another file as linked", record_of_another_unsigned_file, ("working",), True,
             {}, "without its signature is not the file its build record", 0, False),
            ("a tree with uncommitted changes", uncommitted, ("working",), True, {},
             "cannot be rebuilt from its build record %%s: the tree had uncommitted changes (Commit: %s); "
             "ALLOW_UNREPRODUCIBLE=1 signs it all the same" % UNCOMMITTED, 0, True),
            ("no commit named", no_commit, ("working",), True, {},
             "cannot be rebuilt from its build record %%s: no commit named (Commit: %s); "
             "ALLOW_UNREPRODUCIBLE=1 signs it all the same" % NO_COMMIT, 0, False),
            ("no PIN_FILE and no terminal", dev_signed_with_record, ("working",), None, {},
             "no PIN_FILE given, and no terminal to ask for the PIN on", 0, False),
        ) + tuple(
            ("a PIN file of mode %04o" % mode, dev_signed_with_record, ("working",), path, {},
             "make sign: UNPROTECTED PIN FILE: permissions %04o for '%s' are too open: it must be readable by its "
             "owner alone (chmod 600)" % (mode, path), 0, mode == 0o644) for mode, path in open_pins.items())
        for name, layout, urls, pin_file, settings, expected, logins, through_make in cases:
            with self.subTest(name):
                folder = self.folder(name)
                file, out = layout(folder)
                # An OUT and a record from before, which a refusal must leave as they were.
                out.write_bytes(b"the release before")
                out.with_suffix(".buildinfo").write_text("the record before\n")
                before = {path: path.read_bytes() for path in folder.rglob("*") if path.is_file()}

                result = self.sign(folder, file, out, urls, pin_file=pin_file, through_make=through_make, **settings)
                self.assertEqual(result.returncode, 2 if through_make else 1)
                lines = self.refusal(result, through_make)
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(expected.replace("%s", str(file.with_suffix(".buildinfo"))), lines[0])
                self.assertEqual(self.logins(folder), logins)
                self.assert_pin_kept(folder, result)
                # Nothing written: the case's files (the logs aside) as they were, and no others.
                self.assertEqual({path: path.read_bytes() for path in folder.rglob("*")
                                  if path.is_file() and path.name not in ("spy.log", "commands.log")}, before)
                if name == "no server answers":
                    lines = result.stdout.splitlines()
                    self.assertEqual(lines[:2], [
                        "time-stamp server %s: refused the connection, 2 times" % self.servers.urls["refused"],
                        "time-stamp server %s: did not answer within %g s, 2 times" % (self.servers.urls["silent"],
                                                                                     TRY_SECONDS)])
                    self.assertRegex("\n".join(lines[2:]),
                                     "^" + re.escape("time-stamp server %s: " % self.servers.urls["error"])
                                     + ERROR_ANSWER + "$")

    def test_publication_stopped_at_each_step(self):
        """OUT and its record are both the earlier pair (or both absent, as before a first release)
        or both the new pair, whatever stops the run right after any step of the publication: a
        signal waits while the two renames run and is taken after both, a failure between or
        after them puts the earlier pair back."""
        # step, how, an earlier pair there, through make
        cases = [(step, how, True, step == "record-renamed" and how == "SIGINT")
                 for step in PUBLICATION_STEPS for how in ("SIGINT", "SIGTERM", "SIGHUP", "failure")]
        cases += [(step, how, False, False) for step in PUBLICATION_STEPS for how in ("SIGTERM", "failure")]
        for step, how, earlier_pair, through_make in cases:
            name = "%s after %s%s" % (how, step, "" if earlier_pair else ", no earlier pair")
            with self.subTest(name):
                folder = self.folder("stopped " + name)
                file, out = dev_signed_with_record(folder)
                record = out.with_suffix(".buildinfo")
                if earlier_pair:
                    out.write_bytes(b"the release before")
                    record.write_text("the record before\n")

                result = self.sign(folder, file, out, ("working",), through_make=through_make, stop=(step, how))
                self.assertEqual(result.returncode, 2 if through_make else 1)
                (line,) = self.refusal(result, through_make)
                published = how != "failure" and PUBLICATION_STEPS.index(step) >= PUBLICATION_STEPS.index("record-renamed")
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

    def test_a_signal_while_waiting_for_a_server_leaves_nothing(self):
        folder = self.folder("stopped while waiting")
        file, out = dev_signed_with_record(folder)
        command = [sys.executable, SIGN, "--file", file, "--out", out, "--pkcs11-module", signing_fixtures.pkcs11_spy(),
                   "--key", self.token.key_uri, "--certs", self.chain, "--pin-file", self.token.pin_file,
                   "--timestamp-trust", self.timestamp_root, self.servers.urls["silent"]]
        signer = subprocess.Popen([str(part) for part in command], env=self.environment(folder),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, start_new_session=True)
        try:
            # The time stamp's try has begun when osslsigncode's command line for it is recorded.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and "add -ts" not in self.read(folder / "commands.log"):
                time.sleep(0.05)
            time.sleep(0.5)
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
