"""`tools/release/verify.py`, the command behind `make verify-release`, on the launchers `make`
shipped and on copies changed the ways a release could be: its bytes verdict, its signature
verdict (what the signature chains to: a release's root, or the build's development root, which is
not a release), its exit code and, where bytes differ, the first offset it names and what the
file's build record says of the versions it was built with.

Environment: KESTREL_SOURCE_DIR, the checkout; KESTREL_WINDOWS_BUILD_ROOT and KESTREL_DIST_ROOT,
its Windows builds and their shipped files; KESTREL_WORK, a folder for the copies.
"""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import pefile

import signing_fixtures
from release import authenticode, buildinfo

SOURCE = pathlib.Path(os.environ["KESTREL_SOURCE_DIR"])
BUILD_ROOT = pathlib.Path(os.environ["KESTREL_WINDOWS_BUILD_ROOT"])
DIST_ROOT = pathlib.Path(os.environ["KESTREL_DIST_ROOT"])
VERIFY = (sys.executable, "-m", "release.verify")
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
SECURITY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]


def image(path):
    return pefile.PE(data=path.read_bytes())


def flip(path, offset):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0xFF
    path.write_bytes(bytes(data))
    return offset


def as_shipped(copy, other_identity):
    return None


def change_code_byte(copy, other_identity):
    return flip(copy, image(copy).sections[0].PointerToRawData + 16)


def change_resource_byte(copy, other_identity):
    """A byte inside the version block, which names the file to the shell."""
    pe = image(copy)
    (version,) = [entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries if entry.id == RT_VERSION]
    data_entry = version.directory.entries[0].directory.entries[0].data.struct
    return flip(copy, pe.get_offset_from_rva(data_entry.OffsetToData) + data_entry.Size // 2)


def append_after_signature(copy, other_identity):
    """Bytes after the certificate table: outside what the signature covers, yet in the file."""
    security = image(copy).OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY]
    with copy.open("ab") as executable:
        executable.write(b"payload!")
    return security.VirtualAddress  # where the unsigned file ends


def sign_again_elsewhere(copy, other_identity):
    """The signature taken off and another signed in its place, by a certificate of another root."""
    stripped = copy.with_suffix(".stripped")
    osslsigncode("remove-signature", "-in", copy, "-out", stripped)
    copy.unlink()
    osslsigncode("sign", "-certs", other_identity / "signer-chain.pem", "-key", other_identity / "signer.key",
                 "-TSA-certs", other_identity / "tsa-chain.pem", "-TSA-key", other_identity / "tsa.key",
                 "-h", "sha256", "-in", stripped, "-out", copy)
    return None


def osslsigncode(*arguments):
    subprocess.run(["osslsigncode", *map(str, arguments)], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True)


# The build records a copy can come with: where it lies, and what it says.

def no_record(copy, arch):
    return []


def shipped_record_beside(copy, arch):
    shutil.copy(DIST_ROOT / arch / "LauncherKestrel.buildinfo", copy.with_suffix(".buildinfo"))
    return []


def other_versions(copy, arch, record):
    """A record of the copy as it is, as if built with another compiler, on another date and with
    a package this machine lacks; the arguments that name it, if it does not lie beside the copy."""
    fields = buildinfo.read_record(DIST_ROOT / arch / "LauncherKestrel.buildinfo")
    (compiler,) = [name for name in fields["Packages"] if name.startswith("g++-mingw-w64-")]
    fields["Packages"].update({compiler: "0.0-other", "kestrel-absent-package": "1.0"})
    fields["Source-Date-Epoch"] = str(int(fields["Source-Date-Epoch"]) + 1)
    fields["Signed-SHA256"] = hashlib.sha256(copy.read_bytes()).hexdigest()
    record.write_text(buildinfo.format_record(fields))
    return [compiler + ": 0.0-other there, ",
            "Source-Date-Epoch: %s there, %s here" % (fields["Source-Date-Epoch"],
                                                      int(fields["Source-Date-Epoch"]) - 1),
            "kestrel-absent-package: 1.0 there, not installed here"]


def other_versions_beside(copy, arch):
    return other_versions(copy, arch, copy.with_suffix(".buildinfo"))


def other_versions_given(copy, arch):
    return other_versions(copy, arch, copy.parent / "given" / "record.buildinfo")


def unreproducible_record_beside(copy, arch):
    """The record of a build signed although its tree had uncommitted changes, as `make sign
    ALLOW_UNREPRODUCIBLE=1` writes it."""
    fields = buildinfo.read_record(DIST_ROOT / arch / "LauncherKestrel.buildinfo")
    fields["Signed-SHA256"] = hashlib.sha256(copy.read_bytes()).hexdigest()
    fields["Unreproducible"] = "the tree had uncommitted changes (Commit: %s with uncommitted changes); " \
        "signed with ALLOW_UNREPRODUCIBLE=1" % ("0" * 40)
    copy.with_suffix(".buildinfo").write_text(buildinfo.format_record(fields))
    return ["UNREPRODUCIBLE, signed all the same: " + fields["Unreproducible"]]


# What verify-release is asked: to check a development build, or a release against a root.
DEVELOPMENT = {"DEVELOPMENT_BUILD": "1"}
RELEASE = {}
OTHER_ROOT = {"TRUST": "other"}  # the root of the other identity, made by the test
DEVELOPMENT_ROOT = {"TRUST": "development"}  # the build's own development root, given as the release's

# name, shipped file, how the copy is made (gives the changed offset), its build record (gives the
# lines that must stand under the bytes verdict), what is asked, bytes match, the signature's
# verdict, the time stamp's verdict (osslsigncode checks the time stamp only of a signature whose
# digest holds), whether all holds, through make
CASES = (
    ("x86 as shipped, checked as a development build", "x86", as_shipped, shipped_record_beside, DEVELOPMENT,
     True, "DEVELOPMENT, not a release", "VERIFIED", True, False),
    ("x64 as shipped: the reference follows the machine type", "x64", as_shipped, shipped_record_beside,
     DEVELOPMENT, True, "DEVELOPMENT, not a release", "VERIFIED", True, False),
    ("x86 as shipped, checked as a release: not a release", "x86", as_shipped, shipped_record_beside, RELEASE,
     True, "DEVELOPMENT, not a release", "VERIFIED", False, True),
    ("x86 as shipped, the development root given as the release's: not a release", "x86", as_shipped,
     no_record, DEVELOPMENT_ROOT, True, "DEVELOPMENT, not a release", "VERIFIED", False, False),
    ("one byte of the code changed, no record", "x86", change_code_byte, no_record, DEVELOPMENT,
     False, "NOT VERIFIED", "NOT CHECKED", False, False),
    ("one byte of the code changed, the shipped record beside", "x86", change_code_byte, shipped_record_beside,
     DEVELOPMENT, False, "NOT VERIFIED", "NOT CHECKED", False, False),
    ("one byte of the code changed, a record of other versions beside", "x86", change_code_byte,
     other_versions_beside, DEVELOPMENT, False, "NOT VERIFIED", "NOT CHECKED", False, False),
    ("one byte of the code changed, a record of other versions given", "x86", change_code_byte,
     other_versions_given, DEVELOPMENT, False, "NOT VERIFIED", "NOT CHECKED", False, True),
    ("one byte of the version resource changed", "x86", change_resource_byte, no_record, DEVELOPMENT, False,
     "NOT VERIFIED", "NOT CHECKED", False, False),
    ("bytes appended after the signature", "x86", append_after_signature, shipped_record_beside, DEVELOPMENT,
     False, "NOT VERIFIED", "NOT CHECKED", False, False),
    ("re-signed by another certificate, no release root given", "x86", sign_again_elsewhere, no_record, RELEASE,
     True, "NOT VERIFIED", "NOT CHECKED", False, False),
    ("re-signed by another certificate, checked as a development build", "x86", sign_again_elsewhere, no_record,
     DEVELOPMENT, True, "NOT VERIFIED", "NOT CHECKED", False, False),
    ("re-signed by another certificate, its root given as the release's", "x86", sign_again_elsewhere, no_record,
     OTHER_ROOT, True, "VERIFIED, a release", "VERIFIED", True, True),
    ("re-signed, a record beside that says it was signed unreproducible", "x86", sign_again_elsewhere,
     unreproducible_record_beside, OTHER_ROOT, True, "VERIFIED, a release", "VERIFIED", True, False),
)

# What the record beside a copy or given for it adds under a bytes verdict that differs.
RECORD_LINES = {
    no_record: ["no build record "],
    shipped_record_beside: ["of another file (neither checksum matches), not compared"],
    other_versions_beside: ["built otherwise than here"],
    other_versions_given: ["built otherwise than here"],
    unreproducible_record_beside: [],
}


class VerifyReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="verify-release-", dir=os.environ["KESTREL_WORK"]))
        cls.other_identity = cls.work / "other-identity"
        subprocess.run([SOURCE / "tools" / "make-dev-signing-identity.sh", cls.other_identity],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def verify_release(self, copy, asked, given, through_make):
        """verify-release on copy, run to its end as asked; through make, with the build that this
        suite tests taken as made (-o build), so that make builds nothing while the suite runs."""
        trust = {"other": self.other_identity / "ca.pem",
                 "development": BUILD_ROOT / "x86" / "signing" / "ca.pem"}.get(asked.get("TRUST"))
        if through_make:
            command = ["make", "-s", "--no-print-directory", "-C", SOURCE, "-o", "build", "verify-release",
                       "FILE=%s" % copy] + ["%s=%s" % setting for setting in dict(asked, TRUST=trust or "").items()] \
                + ["BUILDINFO=%s" % record for record in given]
            environment = {name: value for name, value in os.environ.items()
                           if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "KESTREL_SIGNING_TRUST")}
        else:
            command = [*VERIFY, copy, "--build-root", BUILD_ROOT] \
                + [argument for record in given for argument in ("--buildinfo", record)] \
                + (["--trust", trust] if trust else []) + (["--development-build"] if asked.get("DEVELOPMENT_BUILD") else [])
            environment = None
        return subprocess.run([str(part) for part in command], env=environment, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=False)

    def test_verdicts(self):
        for number, (name, arch, make_copy, make_record, asked, bytes_match, signature, time_stamp, holds,
                     through_make) in enumerate(CASES):
            with self.subTest(name):
                copy = self.work / str(number) / "LauncherKestrel.exe"
                (copy.parent / "given").mkdir(parents=True)
                shutil.copy(DIST_ROOT / arch / "LauncherKestrel.exe", copy)
                changed_offset = make_copy(copy, self.other_identity)
                record_lines = make_record(copy, arch)
                given = list((copy.parent / "given").iterdir())

                result = self.verify_release(copy, asked, given, through_make)
                print("%s:\n%s%s" % (name, result.stdout, result.stderr), file=sys.stderr)
                lines = result.stdout.splitlines()
                verdicts = [line for line in lines if not line.startswith(" ")]
                self.assertEqual(len(verdicts), 3, result.stdout + result.stderr)
                bytes_line, signature_line, time_stamp_line = verdicts
                bytes_details = lines[1:lines.index(signature_line)]

                reference = BUILD_ROOT / arch / "unsigned" / "LauncherKestrel.exe"
                self.assertTrue(bytes_line.startswith("bytes: MATCH" if bytes_match else "bytes: DIFFER"), bytes_line)
                self.assertIn(str(reference), bytes_line)
                if changed_offset is not None:
                    self.assertIn("first difference at offset 0x%x " % changed_offset, bytes_line)
                record = given[0] if given else copy.with_suffix(".buildinfo")
                if bytes_match:
                    # A file that is this checkout's launcher needs no word on how it was built,
                    # unless its record says it was signed although nobody could rebuild it.
                    self.assertEqual(bytes_details, ["  build record %s: %s" % (record, line) for line in record_lines])
                else:
                    self.assertTrue(any(str(record) in line for line in bytes_details), bytes_details)
                    for expected in RECORD_LINES[make_record] + record_lines:
                        self.assertTrue(any(expected in line for line in bytes_details), (expected, bytes_details))
                self.assertTrue(signature_line.startswith("signature: %s" % signature), signature_line)
                # What a signature that holds chains to is named by the root's subject.
                root = {"DEVELOPMENT, not a release": "/CN=Kestrel Development Root, this build's development root (%s)"
                        % (BUILD_ROOT / arch / "signing" / "ca.pem"),
                        "VERIFIED, a release": "/CN=Kestrel Development Root (TRUST %s)"
                        % (self.other_identity / "ca.pem")}.get(signature)
                if root:
                    self.assertIn(" - chains to /O=Kestrel Imaging (development)" + root, signature_line)
                self.assertTrue(time_stamp_line.startswith("time stamp: %s" % time_stamp), time_stamp_line)
                if through_make:
                    self.assertEqual(result.returncode, 0 if holds else 2, result.stderr)
                else:
                    self.assertEqual(result.returncode, 0 if holds else 1)

    def test_the_shipped_record_describes_the_shipped_file(self):
        for arch, triplet in (("x86", "i686"), ("x64", "x86-64")):
            with self.subTest(arch):
                record = buildinfo.read_record(DIST_ROOT / arch / "LauncherKestrel.buildinfo")
                self.assertEqual(record["Architecture"], arch)
                self.assertEqual(record["Signed-SHA256"],
                                 hashlib.sha256((DIST_ROOT / arch / "LauncherKestrel.exe").read_bytes()).hexdigest())
                self.assertEqual(record["Unsigned-SHA256"], hashlib.sha256(
                    (BUILD_ROOT / arch / "unsigned" / "LauncherKestrel.exe").read_bytes()).hexdigest())
                self.assertEqual(record["Source-Date-Epoch"], (BUILD_ROOT / arch / "source-date-epoch").read_text().strip())
                # Each part of the toolchain by the package that holds it, whatever the release calls it.
                packages = " ".join(record["Packages"])
                for part in ("g++-mingw-w64-%s" % triplet, "binutils-mingw-w64-%s" % triplet,
                             "mingw-w64-%s-dev" % triplet, "mingw-w64-common", "cmake", "osslsigncode", "python3"):
                    self.assertIn(part, packages)
                self.assertNotIn(buildinfo.UNPACKAGED, record["Packages"].values())

    def test_certificates_amid_text_in_any_letters(self):
        """A PEM file as `openssl x509 -text` writes it, or with a comment naming its issuer, is read
        for its certificates, whatever letters the text around them holds."""
        root = (self.other_identity / "ca.pem").read_text()
        annotated = self.work / "annotated.pem"
        annotated.write_bytes("Ausgestellt von: Müller Prüfstelle\n".encode("utf-8") + root.encode() +
                              "Zertifikat für Zeitstempel (Latin-1: \xe9)\n".encode("latin-1"))
        self.assertEqual(authenticode.certificates("TRUST", annotated), [root])

    def test_what_cannot_be_checked(self):
        """Each input that cannot be read, or not as what it must be: exit 2, one line on standard
        error that names it, nothing on standard output, and nothing left in the temporary folder."""
        folder = self.work / "cannot-check"
        folder.mkdir()
        shipped = DIST_ROOT / "x86" / "LauncherKestrel.exe"
        files = {"notes.txt": b"not a program\n", "empty": b"", "binary": bytes(range(256)) * 4,
                 "cut.exe": shipped.read_bytes()[:-100], "unreadable.exe": shipped.read_bytes(),
                 "broken.pem": b"-----BEGIN CERTIFICATE-----\nS2VzdHJlbA==\n-----END CERTIFICATE-----\n"}
        for name, content in files.items():
            (folder / name).write_bytes(content)
        (folder / "unreadable.exe").chmod(0)
        (folder / "a-folder").mkdir()
        subprocess.run(["openssl", "x509", "-in", self.other_identity / "ca.pem", "-outform", "DER",
                        "-out", folder / "root.der"], check=True)
        key = next(self.other_identity.glob("*.key"))
        latin1 = folder / "latin1" / "LauncherKestrel.exe"
        latin1.parent.mkdir()
        shutil.copy(shipped, latin1)
        latin1.with_suffix(".buildinfo").write_bytes(
            (DIST_ROOT / "x86" / "LauncherKestrel.buildinfo").read_bytes().replace(b"Commit: ", b"Commit: caf\xe9 "))
        trust = self.other_identity / "ca.pem"
        # name, arguments, what the one line on standard error says, run without the power to read any file
        cases = (
            ("a file that is no executable", [folder / "notes.txt"], "not a Windows executable", False),
            ("a file that is not there", [folder / "missing.exe"], "it is not there", False),
            ("a folder", [folder / "a-folder"], "it is not a file (a folder?)", False),
            ("an empty file", [folder / "empty"], "not a Windows executable", False),
            ("binary garbage", [folder / "binary"], "not a Windows executable", False),
            ("a file cut short in its signature", [folder / "cut.exe"],
             "its certificate table runs past the end of its", False),
            ("a file its user cannot read", [folder / "unreadable.exe"], "it cannot be read (Permission denied)", True),
            ("a build record given that is not there", [shipped, "--buildinfo", self.work / "missing.buildinfo"],
             "cannot read the build record %s" % (self.work / "missing.buildinfo"), False),
            ("a build record given that is no record", [shipped, "--buildinfo", folder / "notes.txt"],
             "cannot read the build record %s" % (folder / "notes.txt"), False),
            ("a build record given that is a folder", [shipped, "--buildinfo", folder / "a-folder"],
             "cannot read the build record %s: [Errno 21] Is a directory" % (folder / "a-folder"), False),
            ("a build record beside that is not UTF-8", [latin1],
             "cannot read the build record %s: 'utf-8' codec can't decode byte 0xe9" % latin1.with_suffix(".buildinfo"),
             False),
            ("TRUST not there", [shipped, "--trust", folder / "missing.pem"],
             "TRUST %s cannot be read (No such file or directory)" % (folder / "missing.pem"), False),
            ("TRUST a folder", [shipped, "--trust", folder / "a-folder"],
             "TRUST %s cannot be read (Is a directory)" % (folder / "a-folder"), False),
            ("TRUST a DER certificate", [shipped, "--trust", folder / "root.der"],
             "TRUST %s is not PEM text (byte 0x82 at offset 1; DER?)" % (folder / "root.der"), False),
            ("TRUST a PEM key, no certificate", [shipped, "--trust", key], "TRUST %s holds no PEM certificate" % key,
             False),
            ("TRUST with a broken certificate", [shipped, "--trust", folder / "broken.pem"],
             "TRUST %s holds a certificate that OpenSSL cannot read" % (folder / "broken.pem"), False),
            ("TIMESTAMP_TRUST empty", [shipped, "--trust", trust, "--timestamp-trust", folder / "empty"],
             "TIMESTAMP_TRUST %s holds no PEM certificate" % (folder / "empty"), False),
            ("TIMESTAMP_TRUST binary garbage", [shipped, "--trust", trust, "--timestamp-trust", folder / "binary"],
             "TIMESTAMP_TRUST %s is not PEM text" % (folder / "binary"), False),
        )
        for number, (name, arguments, expected, unprivileged) in enumerate(cases):
            with self.subTest(name):
                temporary = folder / ("tmp-%d" % number)
                temporary.mkdir()
                limited = signing_fixtures.WITHOUT_READ_OVERRIDE if unprivileged else []
                result = subprocess.run([str(part) for part in limited + [*VERIFY, *arguments,
                                                                         "--build-root", BUILD_ROOT]],
                                        env=dict(os.environ, TMPDIR=str(temporary)), stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, check=False)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                (line,) = result.stderr.splitlines()
                self.assertEqual(line.split(": ")[0], "cannot check %s" % arguments[0])
                self.assertIn(expected, line)
                self.assertEqual(list(temporary.iterdir()), [], "left in the temporary folder")


if __name__ == "__main__":
    unittest.main()
