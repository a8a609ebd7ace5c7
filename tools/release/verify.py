"""Checks a signed LauncherKestrel.exe that someone holds against this checkout.

Three verdicts, one line each:
  bytes       the file with its signature taken off is exactly this checkout's launcher as linked
              (build/<arch>/unsigned/LauncherKestrel.exe, the architecture read from the file);
  signature   what its Authenticode signature chains to: the release's root (--trust, else
              KESTREL_SIGNING_TRUST of the native build tree), or the development root that this
              build made (build/<arch>/signing/ca.pem), which is "not a release" and holds only
              with --development-build;
  time stamp  the signature carries a time stamp, and its authority chains to a root that make sign
              takes for time stamps too: the signature's root, --timestamp-trust (TIMESTAMP_TRUST,
              as make sign was given it) or the system's roots.
The file's build record (beside it, LauncherKestrel.buildinfo, or the one given by --buildinfo),
when its checksums are the file's, says what it was built with. When the bytes differ, the lines
under the verdict name each version that differs from this checkout's build
(build/<arch>/dist/LauncherKestrel.buildinfo), so that whoever verifies knows what to install; a
record of another file is not compared: it would tell of another build. A record that says its
build was signed although it could not be rebuilt (Unreproducible) is repeated there too.
Exits 0 when all three hold, 1 when any does not, 2 when the check cannot be made (an input that
cannot be read, or not as what it must be, said in one line).
"""

import argparse
import hashlib
import pathlib
import re
import sys
import tempfile

import pefile

from . import authenticode, buildinfo, pe_differences
from .errors import ReleaseError

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]
ARCHITECTURES = {pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]: "x86",
                 pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]: "x64"}


class CannotCheck(ReleaseError):
    pass


def read_file(path):
    if not path.exists():
        raise CannotCheck("it is not there")
    if not path.is_file():
        raise CannotCheck("it is not a file (a folder?)")
    try:
        return path.read_bytes()
    except OSError as error:
        raise CannotCheck("it cannot be read (%s)" % error.strerror) from error


def architecture(data):
    try:
        machine = pefile.PE(data=data, fast_load=True).FILE_HEADER.Machine
    except pefile.PEFormatError as error:
        raise CannotCheck("not a Windows executable: %s" % error) from error
    if machine not in ARCHITECTURES:
        raise CannotCheck("machine type 0x%04x is none of the launcher's builds" % machine)
    return ARCHITECTURES[machine]


def configured_trust(build_root):
    """The release's root as the native build tree names it, or None."""
    cache = build_root / "native" / "CMakeCache.txt"
    if cache.exists():
        match = re.search(r"^KESTREL_SIGNING_TRUST:[A-Z]+=(.+)$", cache.read_text(), re.MULTILINE)
        if match:
            return pathlib.Path(match.group(1))
    return None


def verdict(line, details):
    """The verdict's one line, and below it, indented, what explains it."""
    return "\n".join([line] + ["  " + detail for detail in details])


def file_record(data, unsigned, record_path):
    """The file's build record, or None and the line that says why there is none to read."""
    if not record_path.exists():
        return None, "no build record %s: which versions differ cannot be told" % record_path
    record = buildinfo.read_record(record_path)
    if hashlib.sha256(data).hexdigest() != record.get("Signed-SHA256") and \
            hashlib.sha256(unsigned).hexdigest() != record.get("Unsigned-SHA256"):
        return None, "build record %s: of another file (neither checksum matches), not compared" % record_path
    return record, None


def record_comparison(record, record_path, our_record_path):
    """Lines that say how the file's build differs from this checkout's, as its record tells."""
    differences = buildinfo.differences(record, buildinfo.read_record(our_record_path))
    if not differences:
        return ["build record %s: built as this checkout was, with the same versions" % record_path]
    return ["build record %s: built otherwise than here (there: the record; here: this build)" % record_path] + \
        ["  " + line for line in differences]


def bytes_verdict(data, reference, record_path, our_record_path):
    if not reference.exists():
        raise CannotCheck("%s is missing: build this checkout first (make)" % reference)
    try:
        unsigned = authenticode.without_signature(data)
    except authenticode.NotAnExecutable as error:
        raise CannotCheck(str(error)) from error
    record, no_record = file_record(data, unsigned, record_path)
    unreproducible = ["build record %s: UNREPRODUCIBLE, signed all the same: %s" % (record_path, record["Unreproducible"])] \
        if record and "Unreproducible" in record else []
    differences = pe_differences.report(reference.read_bytes(), unsigned)
    if differences is None:
        return True, verdict("bytes: MATCH - signature taken off, the file is %s" % reference, unreproducible)
    first, *details = differences
    details += [no_record] if record is None else record_comparison(record, record_path, our_record_path)
    return False, verdict("bytes: DIFFER from %s - %s" % (reference, first), details + unreproducible)


def signer(verification):
    """Who signed, and, where no chain to a root was found, who issued the signer's certificate."""
    if verification.signer is None:
        return "no signer found"
    if verification.signature_verified:
        return "signed by %s" % verification.signer
    return "signed by %s, issued by %s" % (verification.signer, verification.signer_issuer)


class TimeStampTrust:
    """The roots a time stamp may chain to, in one file for osslsigncode, as make sign takes them:
    the signature's root, TIMESTAMP_TRUST and the system's roots."""

    def __init__(self, folder, timestamp_trust):
        self.folder, self.timestamp_trust = folder, timestamp_trust
        self.given = authenticode.certificates("TIMESTAMP_TRUST", timestamp_trust) if timestamp_trust else []

    def with_root(self, name, root):
        return authenticode.time_stamp_trust(pathlib.Path(self.folder) / "time-stamp-trust.pem",
                                             authenticode.certificates(name, root), self.given)

    def sources(self, root_name):
        sources = [root_name] + (["TIMESTAMP_TRUST %s" % self.timestamp_trust] if self.timestamp_trust else [])
        return "%s and the system's roots" % ", ".join(sources)


def signature_verdicts(path, release_trust, development_root, development_build, time_stamp_trust):
    """The signature's verdict, which names what it chains to, and its time stamp's. The
    development root is tried first, so that no trust given as the release's can make a development
    signature pass for a release."""
    if not development_root.exists():
        raise CannotCheck("%s is missing: build this checkout first (make)" % development_root)
    if release_trust is not None:
        authenticode.certificates("TRUST", release_trust)
    development = authenticode.verify(path, development_root,
                                      time_stamp_trust.with_root("the development root", development_root))
    if development.signature_verified:
        trust, verification = development_root, development
        root_name = "this build's development root %s" % development_root
        signature = development_build, verdict(
            "signature: DEVELOPMENT, not a release - chains to %s, this build's development root (%s); %s"
            % (verification.chain_root, development_root, signer(verification)),
            [] if development_build else ["a release chains to TRUST; DEVELOPMENT_BUILD=1 checks a development build"])
    elif release_trust is None:
        trust, verification = None, development
        signature = False, verdict("signature: NOT VERIFIED - no TRUST names the release's root; %s"
                                   % signer(verification), verification.reasons)
    else:
        trust, root_name = release_trust, "TRUST %s" % release_trust
        verification = authenticode.verify(path, release_trust, time_stamp_trust.with_root("TRUST", release_trust))
        if verification.signature_verified:
            signature = True, "signature: VERIFIED, a release - chains to %s (TRUST %s); %s" % (
                verification.chain_root, release_trust, signer(verification))
        else:
            signature = False, verdict("signature: NOT VERIFIED against %s - %s" % (release_trust, signer(verification)),
                                       verification.reasons)
    if verification.time_stamp == authenticode.MISSING:
        time_stamp = False, "time stamp: MISSING"
    elif trust is None:
        time_stamp = False, "time stamp: NOT CHECKED - no TRUST to check it against"
    elif verification.time_stamp == authenticode.VERIFIED:
        time_stamp = True, "time stamp: VERIFIED, by %s - chains to %s; against %s" % (
            verification.time_stamp_authority, verification.time_stamp_root, time_stamp_trust.sources(root_name))
    elif verification.time_stamp == authenticode.NOT_CHECKED:
        time_stamp = False, "time stamp: NOT CHECKED - the signature does not hold"
    else:
        time_stamp = False, verdict("time stamp: NOT VERIFIED against %s - the time-stamp authority's root is "
                                    "none of them (TIMESTAMP_TRUST: the roots make sign was given)"
                                    % time_stamp_trust.sources(root_name), verification.reasons)
    return [signature, time_stamp]


def main():
    parser = argparse.ArgumentParser(prog="python3 -m release.verify", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", type=pathlib.Path, help="the signed LauncherKestrel.exe to check")
    parser.add_argument("--build-root", type=pathlib.Path, default=CHECKOUT / "build",
                        help="the checkout's build trees (default: %(default)s)")
    parser.add_argument("--trust", type=pathlib.Path,
                        help="TRUST: the release's root, PEM certificates the signature and its time stamp must "
                             "chain to (default: KESTREL_SIGNING_TRUST of the native build tree)")
    parser.add_argument("--timestamp-trust", type=pathlib.Path,
                        help="TIMESTAMP_TRUST: PEM roots of time-stamp authorities besides TRUST's and the system's, "
                             "as make sign was given them")
    parser.add_argument("--development-build", action="store_true",
                        help="DEVELOPMENT_BUILD=1: a signature that chains to this build's development root holds")
    parser.add_argument("--buildinfo", type=pathlib.Path,
                        help="the file's build record (default: LauncherKestrel.buildinfo beside it)")
    arguments = parser.parse_args()
    try:
        if arguments.buildinfo:
            # Named on purpose, so a record that cannot be read is a mistake to say, even where
            # the bytes match and the record would not be needed.
            buildinfo.read_record(arguments.buildinfo)
        data = read_file(arguments.file)
        arch = architecture(data)
        build = arguments.build_root / arch
        with tempfile.TemporaryDirectory(prefix="verify-release-") as folder:
            time_stamp_trust = TimeStampTrust(folder, arguments.timestamp_trust)
            verdicts = [bytes_verdict(data, build / "unsigned" / "LauncherKestrel.exe",
                                      arguments.buildinfo or arguments.file.with_suffix(".buildinfo"),
                                      build / "dist" / "LauncherKestrel.buildinfo")]
            verdicts += signature_verdicts(arguments.file, arguments.trust or configured_trust(arguments.build_root),
                                           build / "signing" / "ca.pem", arguments.development_build,
                                           time_stamp_trust)
    except (ReleaseError, OSError) as error:
        print("cannot check %s: %s" % (arguments.file, error), file=sys.stderr)
        return 2
    for _, line in verdicts:
        print(line)
    return 0 if all(holds for holds, _ in verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
