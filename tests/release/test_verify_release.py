"""`tools/verify-release.py`, the command behind `make verify-release`, on the launchers `make`
shipped and on copies changed the ways a release could be: its bytes verdict, its signature
verdict, its exit code and, where bytes differ, the first offset it names.

Environment: KESTREL_SOURCE_DIR, the checkout; KESTREL_WINDOWS_BUILD_ROOT and KESTREL_DIST_ROOT,
its Windows builds and their shipped files; KESTREL_WORK, a folder for the copies.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import pefile

SOURCE = pathlib.Path(os.environ["KESTREL_SOURCE_DIR"])
BUILD_ROOT = pathlib.Path(os.environ["KESTREL_WINDOWS_BUILD_ROOT"])
DIST_ROOT = pathlib.Path(os.environ["KESTREL_DIST_ROOT"])
TOOL = SOURCE / "tools" / "verify-release.py"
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


# name, shipped file, how the copy is made (gives the changed offset), bytes match, signature verifies
CASES = (
    ("x86 as shipped", "x86", as_shipped, True, True),
    ("x64 as shipped: the reference follows the machine type", "x64", as_shipped, True, True),
    ("one byte of the code changed", "x86", change_code_byte, False, False),
    ("one byte of the version resource changed", "x86", change_resource_byte, False, False),
    ("bytes appended after the signature", "x86", append_after_signature, False, False),
    ("re-signed by another certificate", "x86", sign_again_elsewhere, True, False),
)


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

    def test_verdicts(self):
        for number, (name, arch, make_copy, bytes_match, signature_verifies) in enumerate(CASES):
            with self.subTest(name):
                copy = self.work / str(number) / "LauncherKestrel.exe"
                copy.parent.mkdir()
                shutil.copy(DIST_ROOT / arch / "LauncherKestrel.exe", copy)
                changed_offset = make_copy(copy, self.other_identity)

                result = subprocess.run([sys.executable, TOOL, copy, "--build-root", BUILD_ROOT],
                                        stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
                print("%s:\n%s%s" % (name, result.stdout, result.stderr), file=sys.stderr)
                verdicts = [line for line in result.stdout.splitlines() if not line.startswith(" ")]
                self.assertEqual(len(verdicts), 2, result.stdout + result.stderr)
                bytes_line, signature_line = verdicts

                reference = BUILD_ROOT / arch / "unsigned" / "LauncherKestrel.exe"
                self.assertTrue(bytes_line.startswith("bytes: MATCH" if bytes_match else "bytes: DIFFER"), bytes_line)
                self.assertIn(str(reference), bytes_line)
                if changed_offset is not None:
                    self.assertIn("first difference at offset 0x%x " % changed_offset, bytes_line)
                self.assertTrue(signature_line.startswith(
                    "signature: VERIFIED" if signature_verifies else "signature: NOT VERIFIED"), signature_line)
                self.assertEqual(result.returncode, 0 if bytes_match and signature_verifies else 1)

    def test_a_file_that_is_no_executable_cannot_be_checked(self):
        text = self.work / "notes.txt"
        text.write_text("not a program\n")
        result = subprocess.run([sys.executable, TOOL, text, "--build-root", BUILD_ROOT],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("not a Windows executable", result.stderr)


if __name__ == "__main__":
    unittest.main()
