"""The signature's time stamp, asked of one RFC 3161 server: at most TRIES_PER_SERVER times, each
for a bounded time, since osslsigncode alone waits for ever on a server that never answers. A time
stamp needs no login, so asking again costs the token nothing."""

import re
import subprocess

from . import authenticode
from .errors import ReleaseError, SigningError
from .programs import openssl_reason, osslsigncode
from .signals import interruptible

TRIES_PER_SERVER = 2


class TimeStampFailed(ReleaseError):
    """What a server that gave no time stamp that verifies did, each try: the next server is asked."""


def _what_the_server_did(output):
    """What a server that gave no time stamp did, by OpenSSL's account of the exchange. OpenSSL 3.0
    (Debian 12) names an error status; 3.5 (Debian 13) looks at the content type first, and names
    only that when it is not a time-stamp reply's."""
    http_error = re.search(r"code=(\d+), reason=(.*?)(?::|$)", output, re.MULTILINE)
    if http_error:
        return "answered with an error (HTTP %s %s)" % http_error.groups()
    content_type = re.search(r"(?:unexpected|missing) content type:[^\n]*?(?:actual=(\S+))?$", output, re.MULTILINE)
    if content_type:
        return "answered with an error (%s, not a time-stamp reply)" % (content_type.group(1) or "no content type")
    if "Connection refused" in output:
        return "refused the connection"
    if "Failed to convert timestamp reply" in output:
        return "answered with bytes that are no time-stamp reply (%s)" % openssl_reason(output)
    return "failed (%s)" % openssl_reason(output)


def time_stamp(signed, stamped, url, seconds, trust):
    """The verification of stamped once url's server has time-stamped signed into it with a time
    stamp that verifies against trust; TimeStampFailed when the server gave none. A signature that
    no longer verifies once stamped is no server's failure: SigningError."""
    outcomes = []
    for _ in range(TRIES_PER_SERVER):
        stamped.unlink(missing_ok=True)  # what a try that ran out of time had begun to write
        try:
            code, output = osslsigncode("add", "-ts", url, "-h", "sha256", "-in", signed, "-out", stamped,
                                        timeout=seconds)
        except subprocess.TimeoutExpired:
            outcomes.append("did not answer within %g s" % seconds)
            continue
        if code != 0:
            outcomes.append(_what_the_server_did(output))
            continue
        with interruptible():  # osslsigncode may fetch revocation lists: a wait like any other
            verification = authenticode.verify(stamped, trust)
        if not verification.signature_verified:
            raise SigningError("the signature does not verify once time-stamped by %s: %s"
                               % (url, "; ".join(verification.reasons) or "no word why"))
        if verification.time_stamp == authenticode.VERIFIED:
            return verification
        # The same authority would answer a second try alike.
        raise TimeStampFailed("gave a time stamp that does not verify against CERTS, TIMESTAMP_TRUST and the "
                              "system's roots (%s)" % ("; ".join(verification.reasons) or verification.time_stamp))
    if len(set(outcomes)) == 1:
        raise TimeStampFailed("%s, %d times" % (outcomes[0], len(outcomes)))
    raise TimeStampFailed(", then ".join(outcomes))
