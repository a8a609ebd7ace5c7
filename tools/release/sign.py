"""Signs a launcher that is already built with a key that never leaves its PKCS#11 token, and
time-stamps the signature: the command behind `make sign`.

    python3 -m release.sign --file FILE --out OUT --pkcs11-module MODULE --key pkcs11:URI --certs PEM
                    [--pin-file FILE] [--timestamp-trust PEM] [--timestamp-try-seconds N]
                    [--allow-unreproducible] URL...       (from tools/, or with it on PYTHONPATH)

- Only the launcher that ships is signed: an x86 Windows GUI executable whose version block names
  LauncherKestrel.exe, with its build record beside it (LauncherKestrel.buildinfo) whose
  Unsigned-SHA256 or Signed-SHA256 is FILE's, and whose Commit names the commit of a clean tree.
  --allow-unreproducible signs a build of an unnamed or changed tree all the same; OUT's record says
  so (Unreproducible). A PIN file that group or others may use is refused, as ssh refuses such a
  key file. PIN_FILE may be a pipe (PIN_FILE=<(pass show ...), or a named one that a program
  writes), read once; one that nobody writes is refused after PIPE_WRITER_SECONDS, never waited
  on without end. Every input that cannot be read, or not as what it must be, is refused in one
  line that names it. Every refusal comes before the PIN is asked for and before anything is
  written (inputs.py, pin.py).
- One signer at a time for an OUT: a second one refuses at once, before the PIN. The lock is a file
  beside OUT, .<OUT's name>.signing.lock, locked with flock and removed at the end; one left by a
  signer that was killed holds nothing (the kernel let go of its lock) and is taken over (lock.py).
- A signature FILE already carries (the development one) is taken off first (authenticode.py), so
  OUT without its signature is FILE as linked. OUT may be FILE.
- One login: osslsigncode signs once without a time stamp, reaching the key through OpenSSL's
  PKCS#11 engine, with the PIN handed over a pipe (from --pin-file, or asked for on the terminal
  without echo); it never stands on a command line. A PIN the token refuses is not tried again.
  End of input (Ctrl+D), Ctrl+C, Ctrl+\\ or an empty line at the prompt ends the run in one line.
- The time-stamp servers are then asked in order, each at most twice for --timestamp-try-seconds
  (30: a minute a server) (timestamps.py). The signature and each time stamp are verified against
  CERTS, --timestamp-trust and the system's roots: for the time stamp, the rule verify.py follows
  with TRUST in place of CERTS. A time stamp that does not verify is that server's failure, and
  the next is asked.
- The build record beside FILE, with OUT's Signed-SHA256 and the signer's fields, and the signed
  file are then published together (publish.py): after any failure, SIGINT, SIGTERM, SIGHUP or
  SIGQUIT, OUT and its record are both the earlier pair (or absent) or both the new one. Both are
  on disk (fsync, their folder too) before the command says so. Everything lies in a folder of its
  own beside OUT until then, removed at the end.
- The stopping signals are held except while the command waits on something outside it (a program
  it runs, the terminal): a signal stops the run there, never in the middle of its own steps, and
  one that comes while it reports a failure or cleans up waits and goes with the process
  (signals.py).
Exits 0 when OUT is written, 1 otherwise, saying why in one line (one more a time-stamp server).
However the run ends, short of SIGKILL, its lock file and work folder are removed (the work folder
stays only where it keeps an earlier file that could not be put back, and the line says so).

"""

import argparse
import pathlib
import shutil
import sys
import tempfile

from . import authenticode, buildinfo, publish
from .errors import ReleaseError, SigningError
from .inputs import gather_inputs
from .lock import SignerLock
from .pin import pin_from_terminal
from .programs import osslsigncode, pkcs11_engine, sign_failure, signer_fingerprint
from .signals import hold_stopping_signals, interruptible
from .timestamps import TimeStampFailed, time_stamp

# Right before the run reports a failure, and right before it cleans up: Steps as publish.py's.
REPORTING, CLEANUP = "reporting", "cleanup"
STEPS = publish.STEPS + (REPORTING, CLEANUP)


def optional_path(text):
    return pathlib.Path(text) if text else None


def command_line():
    parser = argparse.ArgumentParser(prog="python3 -m release.sign", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    # Empty is as good as not given: make passes its variables as they are.
    parser.add_argument("--file", type=optional_path, help="FILE: the launcher, signed or not")
    parser.add_argument("--out", type=optional_path, help="OUT: where the signed launcher goes")
    parser.add_argument("--pkcs11-module", type=optional_path, help="PKCS11_MODULE: the token's PKCS#11 module")
    parser.add_argument("--key", help="KEY: pkcs11: URI of the private key")
    parser.add_argument("--certs", type=optional_path, help="CERTS: PEM file of the certificate and its chain")
    parser.add_argument("--pin-file", type=optional_path, help="PIN_FILE: a file holding the PIN (default: asked for)")
    parser.add_argument("--timestamp-trust", type=optional_path,
                        help="TIMESTAMP_TRUST: PEM roots of the time-stamp authority besides the system's")
    parser.add_argument("--timestamp-try-seconds", type=float, default=30,
                        help="how long one try of a server may take (default: %(default)s; two tries a server)")
    parser.add_argument("--allow-unreproducible", action="store_true",
                        help="ALLOW_UNREPRODUCIBLE=1: sign a build whose record names no commit or a tree with "
                             "uncommitted changes, and say so in OUT's record")
    parser.add_argument("urls", nargs="*", metavar="URL", help="RFC 3161 time-stamp servers, in order")
    return parser


def signed_record(record, stamped, certificates, verification):
    """FILE's build record made OUT's: OUT's checksum and who signed it."""
    fields = dict(record)
    fields["Signed-SHA256"] = buildinfo.sha256(stamped)
    fields["Signer"] = verification.signer
    fields["Signer-Certificate-SHA256"] = signer_fingerprint(certificates, verification.signer)
    fields["Time-Stamp-Authority"] = verification.time_stamp_authority
    return buildinfo.format_record(fields)


def sign(arguments, inputs, pin, work, steps):
    out = arguments.out
    unsigned, signed, stamped = work / "unsigned.exe", work / "signed.exe", work / "stamped.exe"
    unsigned.write_bytes(inputs.unsigned)

    code, output = osslsigncode("sign", "-pkcs11engine", pkcs11_engine(), "-pkcs11module", arguments.pkcs11_module,
                                "-key", arguments.key, "-certs", arguments.certs, "-h", "sha256",
                                "-n", inputs.product_name, "-in", unsigned, "-out", signed, pin=pin)
    if code != 0:
        raise SigningError(sign_failure(output))
    # The time stamp by the rule verify.py follows, and the signature against the same roots.
    trusted = authenticode.time_stamp_trust(work / "trust.pem", inputs.certificates, inputs.timestamp_trust)
    # The signature on its own first: that it does not verify is no time-stamp server's doing.
    with interruptible():
        verification = authenticode.verify(signed, trusted)
    if not verification.signature_verified:
        raise SigningError("the signature does not verify against CERTS, TIMESTAMP_TRUST and the system's roots: %s"
                           % ("; ".join(verification.reasons) or "no word why"))

    for url in arguments.urls:
        try:
            verification = time_stamp(signed, stamped, url, arguments.timestamp_try_seconds, trusted)
        except TimeStampFailed as failure:
            print("time-stamp server %s: %s" % (url, failure))
            continue
        print("time stamp from %s" % url)
        break
    else:
        raise SigningError("no time-stamp server gave a time stamp: %s not written" % out)

    stamped.chmod(arguments.file.stat().st_mode & 0o7777)
    staged_record = work / "record"
    staged_record.write_text(signed_record(inputs.record, stamped, inputs.certificates, verification),
                             encoding="utf-8")

    publish.publish(work, stamped, staged_record, out, steps)
    print("signed %s by %s, time-stamped by %s (SHA-256 %s)"
          % (out, verification.signer, verification.time_stamp_authority, buildinfo.sha256(out)))
    if "Unreproducible" in inputs.record:
        print("its build record says: Unreproducible: %s" % inputs.record["Unreproducible"])


def work_folder(out):
    try:
        return pathlib.Path(tempfile.mkdtemp(prefix=".%s.signing-" % out.name, dir=out.parent))
    except OSError as error:
        raise SigningError("cannot make a work folder beside OUT in %s: %s" % (out.parent, error.strerror)) from error


def clean_up(work, lock):
    """Removes the work folder (None: there is none, or it keeps what could not be put back) and
    the lock."""
    try:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)
    finally:
        if lock is not None:
            lock.release()


def main(argv=None, steps=publish.Steps()):
    """The command, on argv (default: its own command line); steps is told of each step it reaches."""
    # Held from the start (interruptible() lets them through where the run waits), and caught.
    hold_stopping_signals()
    arguments = command_line().parse_args(argv)
    lock, work, keep_work = None, None, False
    try:
        inputs = gather_inputs(arguments)
        lock = SignerLock(arguments.out)
        pin = inputs.pin or pin_from_terminal()
        work = work_folder(arguments.out)
        sign(arguments, inputs, pin, work, steps)
        return 0
    except (ReleaseError, OSError) as error:
        # The signals are held here: one that comes now waits, and goes with the process.
        steps.reached(REPORTING)
        print("make sign: %s" % error, file=sys.stderr)
        keep_work = isinstance(error, publish.HalfPublished)
        return 1
    finally:
        # However the run ends: an error nobody foresaw too, whose traceback then follows.
        steps.reached(CLEANUP)
        clean_up(None if keep_work else work, lock)


if __name__ == "__main__":
    sys.exit(main())
