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
DIST = pathlib.Path(os.environ["KESTREL_DIST_ROOT"]) / "x86"
UNSIGNED = BUILD_ROOT / "x86" / "unsigned" / "LauncherKestrel.exe"
SIGN = SOURCE / "tools" / "sign-release.py"
VERIFY = SOURCE / "tools" / "verify-release.py"
PIN, WRONG_PIN = "731946", "284650"
# Short, so that a server that never answers costs the tests seconds, not the minute it may cost a release.
TRY_SECONDS = 2
# The error server's answer as OpenSSL tells it: 3.0 (Debian 12) names the status, 3.5 (Debian 13)
# only the content type, which it looks at first.
ERROR_ANSWER = r"answered with an error \((HTTP 503 Kestrel test server busy|text/html, not a time-stamp reply)\), 2 times"


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


# How FILE is laid out for a case; each gives FILE and OUT in the case's folder.

def dev_signed_with_record(folder):
    """The shipped file as `make` left it, signed with the development identity, its record beside."""
    (folder / "built").mkdir()
    (folder / "release").mkdir()
    for name in ("LauncherKestrel.exe", "LauncherKestrel.buildinfo"):
        shutil.copy(DIST / name, folder / "built" / name)
    return folder / "built" / "LauncherKestrel.exe", folder / "release" / "LauncherKestrel.exe"


def unsigned_with_record(folder):
    file, out = dev_signed_with_record(folder)
    shutil.copy(UNSIGNED, file)
    return file, out


def without_record(folder):
    file, out = dev_signed_with_record(folder)
    file.with_suffix(".buildinfo").unlink()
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

    def environment(self, folder):
        environment = self.token.environment(spy_log=folder / "spy.log")
        environment.update(PATH="%s:%s" % (self.stand_in, os.environ["PATH"]),
                           KESTREL_COMMAND_LOG=str(folder / "commands.log"))
        for name in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL"):
            environment.pop(name, None)
        return environment

    def sign(self, folder, file, out, urls, pin_file=True, certs=None, key=None, through_make=False):
        """sign-release.py (or `make sign`) run to its end in a session of its own, so with no terminal."""
        settings = {"FILE": file, "OUT": out, "PKCS11_MODULE": signing_fixtures.pkcs11_spy(),
                    "KEY": key or self.token.key_uri, "CERTS": certs or self.chain,
                    "PIN_FILE": self.token.pin_file if pin_file is True else pin_file or "",
                    "TIMESTAMP_TRUST": self.timestamp_root,
                    "TIMESTAMP_URLS": " ".join(self.servers.urls[kind] for kind in urls)}
        if through_make:
            command = ["make", "-s", "--no-print-directory", "-C", SOURCE, "sign"] + \
                ["%s=%s" % setting for setting in settings.items()]
        else:
            command = [sys.executable, SIGN, "--file", file, "--out", out,
                       "--pkcs11-module", settings["PKCS11_MODULE"], "--key", settings["KEY"],
                       "--certs", settings["CERTS"], "--pin-file", settings["PIN_FILE"],
                       "--timestamp-trust", settings["TIMESTAMP_TRUST"],
                       "--timestamp-try-seconds", str(TRY_SECONDS),
                       *[self.servers.urls[kind] for kind in urls]]
        started = time.monotonic()
        result = subprocess.run([str(part) for part in command], env=self.environment(folder),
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

    def test_token_key_is_generated_inside_and_never_extractable(self):
        keys = self.token.private_keys()
        self.assertIn("never extractable", keys)
        self.assertIn("local", keys)

    def test_signed(self):
        # name, FILE's layout, time-stamp servers in order, what the output says of them (patterns),
        # through make
        cases = (
            ("the first server refuses", dev_signed_with_record, ("refused", "working"),
             [re.escape("time-stamp server %s: refused the connection, 2 times" % self.servers.urls["refused"])],
             True),
            ("a server that never answers, then a good one", dev_signed_with_record, ("silent", "working"),
             [re.escape("time-stamp server %s: did not answer within %g s, 2 times" % (self.servers.urls["silent"],
                                                                                       TRY_SECONDS))], False),
            ("a server that answers with an error, then a good one", unsigned_with_record, ("error", "working"),
             [re.escape("time-stamp server %s: " % self.servers.urls["error"]) + ERROR_ANSWER], False),
            ("in place: OUT is FILE", in_place, ("working",), [], False),
            ("FILE without a build record", without_record, ("working",), ["no build record beside"], False),
        )
        for name, layout, urls, expected_lines, through_make in cases:
            with self.subTest(name):
                folder = self.folder(name)
                file, out = layout(folder)
                record = buildinfo.read_record(file.with_suffix(".buildinfo")) \
                    if file.with_suffix(".buildinfo").exists() else None

                result = self.sign(folder, file, out, urls, through_make=through_make)
                self.assertEqual(result.returncode, 0, result.stderr)
                for expected in expected_lines + [re.escape("time stamp from %s" % self.servers.urls["working"])]:
                    self.assertRegex(result.stdout, expected)
                self.assertEqual(self.logins(folder), 1)
                self.assert_pin_kept(folder, result)
                self.assertEqual(len(re.findall(r"^sign ", (folder / "commands.log").read_text(), re.MULTILINE)), 1)

                # OUT, its signature taken off, is the launcher as linked.
                stripped = folder / "stripped.exe"
                subprocess.run(["osslsigncode", "remove-signature", "-in", out, "-out", stripped],
                               stdin=subprocess.DEVNULL, capture_output=True, check=True)
                self.assertEqual(stripped.read_bytes(), UNSIGNED.read_bytes())
                stripped.unlink()
                self.assert_nothing_left_beside(out, ["LauncherKestrel.exe"] + (
                    ["LauncherKestrel.buildinfo"] if record else []))
                self.assertTrue(os.access(out, os.X_OK))

                if record:
                    signed_record = buildinfo.read_record(out.with_suffix(".buildinfo"))
                    fingerprint = subprocess.run(
                        ["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", self.chain],
                        capture_output=True, text=True, check=True).stdout.split("=")[1].strip()
                    self.assertEqual(signed_record, dict(
                        record, **{"Signed-SHA256": sha256(out), "Signer": signing_fixtures.SIGNER_SUBJECT,
                                   "Signer-Certificate-SHA256": fingerprint.replace(":", "").lower(),
                                   "Time-Stamp-Authority": signing_fixtures.TSA_SUBJECT}))

                verified = self.verify_release(out, self.trust)
                self.assertEqual(verified.stdout.splitlines()[0].split(" -")[0], "bytes: MATCH")
                self.assertIn("signature: VERIFIED", verified.stdout)
                self.assertIn("time stamp: VERIFIED against %s, by %s" % (self.trust, signing_fixtures.TSA_SUBJECT),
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
        # what the one line on standard error says, logins into the token
        wrong_pin = self.work / "wrong-pin"
        wrong_pin.write_text(WRONG_PIN + "\n")
        other_certificate = {"certs": self.other_chain}
        cases = (
            ("a wrong PIN", dev_signed_with_record, ("working",), wrong_pin, {},
             "the token refused the PIN; it was tried once and is not tried again", 1),
            ("no server answers", dev_signed_with_record, ("refused", "silent", "error"), True, {},
             "no time-stamp server gave a time stamp", 1),
            # Told by the token's public key, before any login.
            ("a certificate that is not the key's", dev_signed_with_record, ("working",), True, other_certificate,
             "the certificate in CERTS is not the key's", 0),
            # A token that keeps no public key: osslsigncode tells, once logged in, and writes nothing.
            ("a certificate that is not the key's, no public key in the token", dev_signed_with_record, ("working",),
             True, dict(other_certificate, key=self.key_without_public_object),
             "the certificate in CERTS is not the key's", 1),
            ("FILE missing", missing, ("working",), True, {}, "is not there", 0),
            ("FILE is no program", text_file, ("working",), True, {}, "is not a launcher: not a Windows executable", 0),
            ("FILE is another program", another_program, ("working",), True, {},
             "is not a launcher: its version block does not name LauncherKestrel.exe", 0),
            ("no PIN_FILE and no terminal", dev_signed_with_record, ("working",), None, {},
             "no PIN_FILE given, and no terminal to ask for the PIN on", 0),
        )
        for name, layout, urls, pin_file, settings, expected, logins in cases:
            with self.subTest(name):
                folder = self.folder(name)
                file, out = layout(folder)
                # An OUT from before, which a failure must leave as it was.
                out.write_bytes(b"the release before")
                before = sorted(path.name for path in out.parent.iterdir())

                result = self.sign(folder, file, out, urls, pin_file=pin_file, **settings)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(expected, result.stderr)
                self.assertEqual(self.logins(folder), logins)
                self.assert_pin_kept(folder, result)
                self.assertEqual(out.read_bytes(), b"the release before")
                self.assert_nothing_left_beside(out, before)
                if name == "no server answers":
                    lines = result.stdout.splitlines()
                    self.assertEqual(lines[:2], [
                        "time-stamp server %s: refused the connection, 2 times" % self.servers.urls["refused"],
                        "time-stamp server %s: did not answer within %g s, 2 times" % (self.servers.urls["silent"],
                                                                                     TRY_SECONDS)])
                    self.assertRegex("\n".join(lines[2:]),
                                     "^" + re.escape("time-stamp server %s: " % self.servers.urls["error"])
                                     + ERROR_ANSWER + "$")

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
