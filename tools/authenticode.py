"""The Authenticode signature of a Windows executable: taking it off, and osslsigncode's verdict on
it, read from what it prints. Its exit code says whether the signature holds, but not the time
stamp: a time stamp whose authority the trust does not hold, or no time stamp at all, still exits
0, so the time stamp's verdict is read from its own line."""

import collections
import re
import subprocess

import pefile

Verification = collections.namedtuple(
    "Verification", "signature_verified time_stamp signer signer_issuer chain_root time_stamp_authority reasons")
# The states of Verification.time_stamp; osslsigncode looks for a time stamp only in a signature
# whose digest matches the file.
VERIFIED, FAILED, MISSING, NOT_CHECKED = "verified", "failed", "missing", "not checked"
SECURITY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]


def without_signature(data):
    """The file as it was before signing: no certificate table, its directory entry empty, and the
    header checksum computed afresh, as the linker wrote it. Bytes after the table stay, so that
    they show up as a difference rather than vanish (osslsigncode's remove-signature refuses such a
    file: "No signature found")."""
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


def _certificates(text, heading):
    """{n: (subject, issuer)} of the certificates listed as "Signer #n" under heading, up to the
    next heading (a line that begins without a blank)."""
    _, found, rest = text.partition(heading)
    if not found:
        return {}
    section = re.split(r"\n(?=\S)", rest, maxsplit=1)[0]
    return {int(number): (subject.strip(), issuer.strip()) for number, subject, issuer in
            re.findall(r"Signer #(\d+):\s*\n\s*Subject: (.*)\n\s*Issuer : (.*)", section)}


def verify(path, trust):
    """Verification of path's signature and its time stamp, both against the PEM file trust."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(trust), "-TSA-CAfile", str(trust),
                             "-in", str(path)],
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
    time_stamp_signer = _certificates(output, "Timestamp verified using:").get(0, (None, None))
    signature_verified = result.returncode == 0 and \
        re.search(r"^Signature verification: ok", output, re.MULTILINE) is not None
    return Verification(
        signature_verified=signature_verified,
        time_stamp=time_stamp,
        signer=signer[0],
        signer_issuer=signer[1],
        chain_root=chain[max(chain)][0] if signature_verified and chain else None,
        time_stamp_authority=time_stamp_signer[0] if time_stamp == VERIFIED else None,
        reasons=list(dict.fromkeys(reasons)))
