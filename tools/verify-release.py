#!/usr/bin/python3
"""Checks a signed LauncherKestrel.exe that someone holds against this checkout.

Three verdicts, one line each:
  bytes       the file with its signature taken off is exactly this checkout's launcher as linked
              (build/<arch>/unsigned/LauncherKestrel.exe, the architecture read from the file);
  signature   its Authenticode signature verifies against the trust given: --trust, else
              KESTREL_SIGNING_TRUST of the native build tree, else the development root that the
              build made, build/<arch>/signing/ca.pem;
  time stamp  the signature carries a time stamp, and its authority verifies against that trust.
When the bytes differ, the file's build record (beside it, LauncherKestrel.buildinfo, or the one
given by --buildinfo) says what it was built with: the lines under the verdict name each version
that differs from this checkout's build (build/<arch>/dist/LauncherKestrel.buildinfo), so that
whoever verifies knows what to install. A record whose checksums are not of the file is not
compared: it would tell of another build.
Exits 0 when all three hold, 1 when any does not, 2 when the check cannot be made.
"""

import argparse
import hashlib
import pathlib
import re
import sys

import pefile

import authenticode
import buildinfo
import pe_differences

CHECKOUT = pathlib.Path(__file__).resolve().parent.parent
ARCHITECTURES = {pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]: "x86",
                 pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]: "x64"}
SECURITY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]


class CannotCheck(Exception):
    pass


def without_signature(data):
    """The file as it was before signing: no certificate table, its directory entry empty, and the
    header checksum computed afresh, as the linker wrote it. Bytes after the table stay, so that
    they show up as a difference rather than vanish."""
    pe = pefile.PE(data=data, fast_load=True)
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY]
    if directory.Size == 0:
        return data
    stripped = bytearray(data[:directory.VirtualAddress] + data[directory.VirtualAddress + directory.Size:])
    entry = directory.get_file_offset()
    stripped[entry:entry + 8] = bytes(8)
    stripped_pe = pefile.PE(data=bytes(stripped), fast_load=True)
    stripped_pe.OPTIONAL_HEADER.CheckSum = stripped_pe.generate_checksum()
    return stripped_pe.write()


def architecture(data):
    try:
        machine = pefile.PE(data=data, fast_load=True).FILE_HEADER.Machine
    except pefile.PEFormatError as error:
        raise CannotCheck("not a Windows executable: %s" % error) from error
    if machine not in ARCHITECTURES:
        raise CannotCheck("machine type 0x%04x is none of the launcher's builds" % machine)
    return ARCHITECTURES[machine]


def configured_trust(build_root, arch):
    cache = build_root / "native" / "CMakeCache.txt"
    if cache.exists():
        match = re.search(r"^KESTREL_SIGNING_TRUST:[A-Z]+=(.+)$", cache.read_text(), re.MULTILINE)
        if match:
            return pathlib.Path(match.group(1))
    return build_root / arch / "signing" / "ca.pem"


def verdict(line, details):
    """The verdict's one line, and below it, indented, what explains it."""
    return "\n".join([line] + ["  " + detail for detail in details])


def record_comparison(data, unsigned, record_path, our_record_path):
    """Lines that say how the file's build differs from this checkout's, as its record tells."""
    if not record_path.exists():
        return ["no build record %s: which versions differ cannot be told" % record_path]
    theirs = buildinfo.read_record(record_path)
    if hashlib.sha256(data).hexdigest() != theirs.get("Signed-SHA256") and \
            hashlib.sha256(unsigned).hexdigest() != theirs.get("Unsigned-SHA256"):
        return ["build record %s: of another file (neither checksum matches), not compared" % record_path]
    differences = buildinfo.differences(theirs, buildinfo.read_record(our_record_path))
    if not differences:
        return ["build record %s: built as this checkout was, with the same versions" % record_path]
    return ["build record %s: built otherwise than here (there: the record; here: this build)" % record_path] + \
        ["  " + line for line in differences]


def bytes_verdict(data, reference, record_path, our_record_path):
    if not reference.exists():
        raise CannotCheck("%s is missing: build this checkout first (make)" % reference)
    unsigned = without_signature(data)
    differences = pe_differences.report(reference.read_bytes(), unsigned)
    if differences is None:
        return True, "bytes: MATCH - signature taken off, the file is %s" % reference
    first, *details = differences
    details += record_comparison(data, unsigned, record_path, our_record_path)
    return False, verdict("bytes: DIFFER from %s - %s" % (reference, first), details)


def signature_verdicts(path, trust):
    """The signature's verdict and its time stamp's, both against trust."""
    if not trust.exists():
        raise CannotCheck("the trust %s is missing" % trust)
    verification = authenticode.verify(path, trust)
    if verification.signature_verified:
        signature = True, "signature: VERIFIED against %s" % trust
    else:
        signature = False, verdict("signature: NOT VERIFIED against %s" % trust, verification.reasons)
    if verification.time_stamp == authenticode.VERIFIED:
        time_stamp = True, "time stamp: VERIFIED against %s, by %s" % (trust, verification.time_stamp_authority)
    elif verification.time_stamp == authenticode.FAILED:
        time_stamp = False, "time stamp: NOT VERIFIED against %s" % trust
    elif verification.time_stamp == authenticode.MISSING:
        time_stamp = False, "time stamp: MISSING"
    else:
        time_stamp = False, "time stamp: NOT CHECKED - the signature does not hold"
    return [signature, time_stamp]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", type=pathlib.Path, help="the signed LauncherKestrel.exe to check")
    parser.add_argument("--build-root", type=pathlib.Path, default=CHECKOUT / "build",
                        help="the checkout's build trees (default: %(default)s)")
    parser.add_argument("--trust", type=pathlib.Path, help="PEM certificates the signature must chain to")
    parser.add_argument("--buildinfo", type=pathlib.Path,
                        help="the file's build record (default: LauncherKestrel.buildinfo beside it)")
    arguments = parser.parse_args()
    try:
        if arguments.buildinfo:
            # Named on purpose, so a record that cannot be read is a mistake to say, even where
            # the bytes match and the record would not be needed.
            buildinfo.read_record(arguments.buildinfo)
        data = arguments.file.read_bytes()
        arch = architecture(data)
        trust = arguments.trust or configured_trust(arguments.build_root, arch)
        build = arguments.build_root / arch
        verdicts = [bytes_verdict(data, build / "unsigned" / "LauncherKestrel.exe",
                                  arguments.buildinfo or arguments.file.with_suffix(".buildinfo"),
                                  build / "dist" / "LauncherKestrel.buildinfo")]
        verdicts += signature_verdicts(arguments.file, trust)
    except (OSError, CannotCheck, buildinfo.RecordError) as error:
        print("cannot check %s: %s" % (arguments.file, error), file=sys.stderr)
        return 2
    for _, line in verdicts:
        print(line)
    return 0 if all(holds for holds, _ in verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
