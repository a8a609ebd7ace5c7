"""osslsigncode's verdict on a signed file, read from what it prints: its exit code says whether the
signature holds, but not the time stamp. A time stamp whose authority the trust does not hold, or
no time stamp at all, still exits 0, so the time stamp's verdict is read from its own line."""

import collections
import re
import subprocess

Verification = collections.namedtuple(
    "Verification", "signature_verified time_stamp signer time_stamp_authority reasons")
# The states of Verification.time_stamp; osslsigncode looks for a time stamp only in a signature
# whose digest matches the file.
VERIFIED, FAILED, MISSING, NOT_CHECKED = "verified", "failed", "missing", "not checked"


def _first_subject(text, heading):
    """The subject of the certificate listed as "Signer #0" (the end of the chain) under heading."""
    _, found, rest = text.partition(heading)
    match = re.search(r"Signer #0:\s*\n\s*Subject: (.*)", rest) if found else None
    return match.group(1).strip() if match else None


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
    return Verification(
        signature_verified=result.returncode == 0
        and re.search(r"^Signature verification: ok", output, re.MULTILINE) is not None,
        time_stamp=time_stamp,
        signer=_first_subject(output, "Signer's certificate:"),
        time_stamp_authority=_first_subject(output, "Timestamp verified using:") if time_stamp == VERIFIED else None,
        reasons=list(dict.fromkeys(reasons)))
