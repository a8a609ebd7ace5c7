"""The Authenticode signature of a Windows executable: taking it off, and osslsigncode's verdict on
it, read from what it prints. Its exit code says whether the signature holds, but not the time
stamp: a time stamp whose authority the trust does not hold, or no time stamp at all, still exits
0, so the time stamp's verdict is read from its own line."""

import collections
import pathlib
import re
import subprocess

import pefile

from .errors import ReleaseError

Verification = collections.namedtuple(
    "Verification",
    "signature_verified time_stamp signer signer_issuer chain_root time_stamp_authority time_stamp_root reasons")
# The states of Verification.time_stamp; osslsigncode looks for a time stamp only in a signature
# whose digest matches the file.
VERIFIED, FAILED, MISSING, NOT_CHECKED = "verified", "failed", "missing", "not checked"
SECURITY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
CERTIFICATE = re.compile(r"-----BEGIN CERTIFICATE-----.+?-----END CERTIFICATE-----\n?", re.DOTALL)
# Debian's bundle of the roots the system trusts (ca-certificates).
SYSTEM_ROOTS = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")


class NotAnExecutable(ReleaseError):
    """What keeps a file from being read as a signed Windows executable, in a few words."""


class NotCertificates(ReleaseError):
    """What keeps a file given as PEM certificates from being read as such, naming it."""


def without_signature(data):
    """The file as it was before signing: no certificate table, its directory entry empty, and the
    header checksum computed afresh, as the linker wrote it. Bytes after the table stay, so that
    they show up as a difference rather than vanish (osslsigncode's remove-signature refuses such a
    file: "No signature found")."""
    try:
        pe = pefile.PE(data=data, fast_load=True)
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY]
        if directory.Size == 0:
            return data
        if directory.VirtualAddress + directory.Size > len(data):
            raise NotAnExecutable("its certificate table runs past the end of its 0x%x bytes: cut short?" % len(data))
        stripped = bytearray(data[:directory.VirtualAddress] + data[directory.VirtualAddress + directory.Size:])
        entry = directory.get_file_offset()
        stripped[entry:entry + 8] = bytes(8)
        stripped_pe = pefile.PE(data=bytes(stripped), fast_load=True)
        stripped_pe.OPTIONAL_HEADER.CheckSum = stripped_pe.generate_checksum()
        return stripped_pe.write()
    # pefile's own error, and what it lets through from a header whose fields point outside the file.
    except (pefile.PEFormatError, AttributeError, IndexError, ValueError, TypeError) as error:
        raise NotAnExecutable("not a Windows executable (%s)" % error) from error


def certificates(name, path):
    """The PEM certificates in path, each one OpenSSL can read, as text; NotCertificates, naming the
    input (name path), when the file cannot be read, is no PEM text, holds no certificate or one that
    OpenSSL cannot read."""
    try:
        data = pathlib.Path(path).read_bytes()
    except OSError as error:
        raise NotCertificates("%s %s cannot be read (%s)" % (name, path, error.strerror)) from error
    # Latin-1 reads any byte: text around the certificates (openssl x509 -text, a comment with an
    # issuer's name) may hold any letter, as OpenSSL allows.
    found = CERTIFICATE.findall(data.decode("latin-1"))
    if not found:
        try:
            data.decode("ascii")
        except UnicodeDecodeError as error:
            raise NotCertificates("%s %s is not PEM text (byte 0x%02x at offset %d; DER?)"
                                  % (name, path, data[error.start], error.start)) from error
        raise NotCertificates("%s %s holds no PEM certificate" % (name, path))
    # All of them in one run: crl2pkcs7 fails on the first it cannot read.
    answer = subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", "/dev/stdin"], input="".join(found),
                            capture_output=True, text=True, check=False)
    if answer.returncode != 0:
        raise NotCertificates("%s %s holds a certificate that OpenSSL cannot read" % (name, path))
    return [certificate if certificate.endswith("\n") else certificate + "\n" for certificate in found]


def time_stamp_trust(path, signature_trust, timestamp_trust):
    """path, written as the one PEM file of the roots a time stamp may chain to: those the
    signature is checked against (CERTS when signing, TRUST or the development root when
    verifying), TIMESTAMP_TRUST and the system's roots. make sign and make verify-release take a
    time stamp by this rule alike, so that what one accepts the other does. The lists hold PEM
    certificates as certificates() reads them."""
    system = SYSTEM_ROOTS.read_text() if SYSTEM_ROOTS.exists() else ""
    path = pathlib.Path(path)
    path.write_text("".join(list(signature_trust) + list(timestamp_trust)) + system)
    return path


def _certificates(text, heading):
    """{n: (subject, issuer)} of the certificates listed as "Signer #n" under heading, up to the
    next heading (a line that begins without a blank)."""
    _, found, rest = text.partition(heading)
    if not found:
        return {}
    section = re.split(r"\n(?=\S)", rest, maxsplit=1)[0]
    return {int(number): (subject.strip(), issuer.strip()) for number, subject, issuer in
            re.findall(r"Signer #(\d+):\s*\n\s*Subject: (.*)\n\s*Issuer : (.*)", section)}


def verify(path, trust, time_stamp_trust=None):
    """Verification of path's signature against the PEM file trust, and of its time stamp against
    time_stamp_trust (by default the same)."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(trust),
                             "-TSA-CAfile", str(time_stamp_trust or trust), "-in", str(path)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
    output = result.stdout + result.stderr
    time_stamp = re.search(r"^Timestamp Server Signature verification: (\w+)", output, re.MULTILINE)
    if time_stamp:
        time_stamp = VERIFIED if time_stamp.group(1) == "ok" else FAILED
    elif re.search(r"^Timestamp is not available", output, re.MULTILINE):
        time_stamp = MISSING
    else:
        time_stamp = NOT_CHECKED
    # osslsigncode's own account, its summary lines only, for whoever needs to know why.
    reasons = [line.strip() for line in output.splitlines()
               if re.search(r"Error:|MISMATCH|No signature|verification: failed", line)]
    signer = _certificates(output, "Signer's certificate:").get(0, (None, None))
    # The chain osslsigncode built to the trust, from the signer (#0) up to the root it ended at.
    chain = _certificates(output, "Signing certificate chain verified using:")
    time_stamp_chain = _certificates(output, "Timestamp verified using:")
    verified_time_stamp = time_stamp == VERIFIED and time_stamp_chain
    signature_verified = result.returncode == 0 and \
        re.search(r"^Signature verification: ok", output, re.MULTILINE) is not None
    return Verification(
        signature_verified=signature_verified,
        time_stamp=time_stamp,
        signer=signer[0],
        signer_issuer=signer[1],
        chain_root=chain[max(chain)][0] if signature_verified and chain else None,
        time_stamp_authority=time_stamp_chain[0][0] if verified_time_stamp and 0 in time_stamp_chain else None,
        time_stamp_root=time_stamp_chain[max(time_stamp_chain)][0] if verified_time_stamp else None,
        reasons=list(dict.fromkeys(reasons)))
