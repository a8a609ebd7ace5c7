#!/usr/bin/python3
"""Signs a launcher that is already built with a key that never leaves its PKCS#11 token, and
time-stamps the signature: the command behind `make sign`.

    sign-release.py --file FILE --out OUT --pkcs11-module MODULE --key pkcs11:URI --certs PEM
                    [--pin-file FILE] [--timestamp-trust PEM] [--timestamp-try-seconds N] URL...

- A signature FILE already carries (the development one) is taken off first, so OUT without its
  signature is FILE as linked. OUT may be FILE.
- One login: osslsigncode signs once without a time stamp, reaching the key through OpenSSL's
  PKCS#11 engine, with the PIN handed over a pipe (from --pin-file, or asked for on the terminal
  without echo); it never stands on a command line. A PIN the token refuses is not tried again.
- The time-stamp servers are then asked in order, each at most twice for --timestamp-try-seconds
  (30: a minute a server), since osslsigncode alone waits for ever on a server that never answers.
  A time stamp needs no login, so asking again costs the token nothing.
- The result is verified (signature against CERTS, time stamp against --timestamp-trust, both with
  the system's trusted roots besides) before it takes OUT's name, in one rename on OUT's file
  system. Everything before lies in a folder of its own beside OUT, removed on any failure or
  signal: a failure leaves no OUT, or the OUT there was, untouched.
- The build record beside FILE goes beside OUT with OUT's Signed-SHA256 and the signer's fields.
Exits 0 when OUT is written, 1 otherwise, saying why in one line (one more a time-stamp server).
"""

import argparse
import getpass
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import pefile

import authenticode
import buildinfo

LAUNCHER_NAME = b"LauncherKestrel.exe"
SYSTEM_ROOTS = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")
TRIES_PER_SERVER = 2
CERTIFICATE = re.compile(r"-----BEGIN CERTIFICATE-----.+?-----END CERTIFICATE-----\n?", re.DOTALL)


class SigningError(Exception):
    """What stopped the signing, in one line."""


class Stopped(Exception):
    """A signal ended the run; the cleanup runs as after any failure."""


def optional_path(text):
    return pathlib.Path(text) if text else None


def stop(signal_number, frame):
    raise Stopped("stopped by %s" % signal.Signals(signal_number).name)


def launcher(path):
    """FILE's version block's product name, when FILE is a launcher, and whether it is signed."""
    try:
        pe = pefile.PE(str(path))
    except OSError as error:
        raise SigningError("cannot read %s: %s" % (path, error.strerror)) from error
    except pefile.PEFormatError as error:
        raise SigningError("%s is not a launcher: not a Windows executable (%s)" % (path, error)) from error
    strings = {key: value for file_info in getattr(pe, "FileInfo", []) for info in file_info
               if info.Key == b"StringFileInfo" for table in info.StringTable for key, value in table.entries.items()}
    if strings.get(b"OriginalFilename") != LAUNCHER_NAME:
        raise SigningError("%s is not a launcher: its version block does not name %s"
                           % (path, LAUNCHER_NAME.decode()))
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    return strings.get(b"ProductName", b"").decode(), security.Size > 0


def read_pin(pin_file):
    if pin_file:
        try:
            pin = pathlib.Path(pin_file).read_bytes().rstrip(b"\r\n")
        except OSError as error:
            raise SigningError("cannot read PIN_FILE %s: %s" % (pin_file, error.strerror)) from error
    else:
        try:
            os.close(os.open("/dev/tty", os.O_RDWR))
        except OSError as error:
            raise SigningError("no PIN_FILE given, and no terminal to ask for the PIN on") from error
        pin = getpass.getpass("PIN of the token: ").encode()
    if not pin:
        raise SigningError("the PIN is empty")
    return pin


def pkcs11_engine():
    """OpenSSL's PKCS#11 engine, by its path: osslsigncode fails to load it by its name."""
    answer = openssl("version", "-e").stdout
    match = re.search(r'ENGINESDIR: "(.*)"', answer)
    engine = pathlib.Path(match.group(1) if match else "/nonexistent") / "pkcs11.so"
    if not engine.exists():
        raise SigningError("OpenSSL's PKCS#11 engine %s is missing (libengine-pkcs11-openssl)" % engine)
    return engine


def openssl(*arguments, input=None, env=None):
    """openssl run to its end: its exit code, what it printed on standard output as .stdout."""
    return subprocess.run(["openssl", *map(str, arguments)], input=input, env=env,
                          stdin=None if input is not None else subprocess.DEVNULL,
                          capture_output=True, text=True, check=False)


def first_certificate_public_key(certs):
    """The public key of the first certificate in CERTS, the signing certificate, as PEM."""
    answer = openssl("x509", "-noout", "-pubkey", "-in", certs)
    if answer.returncode != 0:
        raise SigningError("CERTS %s holds no certificate that can be read" % certs)
    return answer.stdout


def token_public_key(module, key_uri):
    """The public key the token keeps beside the private key KEY names, as PEM, read without a
    login; None where the token keeps none or it cannot be read."""
    uri = key_uri.replace("type=private", "type=public") if "type=private" in key_uri else key_uri + ";type=public"
    # The engine by its name: openssl configures it so (by its path it loads, but finds no key).
    answer = openssl("pkey", "-pubin", "-engine", "pkcs11", "-inform", "engine", "-in", uri, "-pubout",
                     env=dict(os.environ, PKCS11_MODULE_PATH=str(module)))
    return answer.stdout if answer.returncode == 0 and "BEGIN PUBLIC KEY" in answer.stdout else None


def osslsigncode(*arguments, pin=None, timeout=None):
    """osslsigncode's exit code and all it printed; the PIN goes through a pipe it reads."""
    command = ["osslsigncode", *map(str, arguments)]
    pass_fds = ()
    if pin is not None:
        reader, writer = os.pipe()
        os.write(writer, pin)
        os.close(writer)
        command[2:2] = ["-readpass", "/dev/fd/%d" % reader]
        pass_fds = (reader,)
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                pass_fds=pass_fds, timeout=timeout, check=False)
    finally:
        for descriptor in pass_fds:
            os.close(descriptor)
    return result.returncode, result.stdout + result.stderr


def openssl_reason(output):
    """The reason of OpenSSL's last error line, or osslsigncode's last line."""
    reasons = re.findall(r":error:[0-9A-F]+:[^:]*:[^:]*:([^:]+):", output)
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return reasons[-1] if reasons else (lines[-1] if lines else "no word why")


def sign_failure(output):
    if "PIN incorrect" in output:
        return "the token refused the PIN; it was tried once and is not tried again"
    if "PIN locked" in output or "PIN_LOCKED" in output:
        return "the token's PIN is locked"
    if "No matching initialized token" in output:
        return "no token of PKCS11_MODULE matches KEY (is the token there?)"
    if "private key was not found" in output:
        return "the token holds no private key that KEY names"
    if "key values mismatch" in output:
        return "the certificate in CERTS is not the key's"
    return "osslsigncode could not sign: %s" % openssl_reason(output)


def time_stamp_failure(output):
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
    return "failed (%s)" % openssl_reason(output)


def time_stamp(signed, stamped, url, seconds):
    """None when url's server time-stamped signed into stamped, else what it did, each try."""
    outcomes = []
    for _ in range(TRIES_PER_SERVER):
        stamped.unlink(missing_ok=True)  # what a try that ran out of time had begun to write
        try:
            code, output = osslsigncode("add", "-ts", url, "-h", "sha256", "-in", signed, "-out", stamped,
                                        timeout=seconds)
        except subprocess.TimeoutExpired:
            outcomes.append("did not answer within %g s" % seconds)
            continue
        if code == 0:
            return None
        outcomes.append(time_stamp_failure(output))
    if len(set(outcomes)) == 1:
        return "%s, %d times" % (outcomes[0], len(outcomes))
    return ", then ".join(outcomes)


def signer_fingerprint(certs, verification):
    """The SHA-256 fingerprint of the certificate in CERTS that signed, found by its subject."""
    for certificate in CERTIFICATE.findall(certs.read_text()):
        answer = openssl("x509", "-noout", "-subject", "-nameopt", "compat", "-fingerprint", "-sha256",
                         input=certificate).stdout
        subject = re.search(r"^subject=(.*)$", answer, re.MULTILINE)
        fingerprint = re.search(r"Fingerprint=([0-9A-F:]+)", answer)
        if subject and fingerprint and subject.group(1).strip() == verification.signer:
            return fingerprint.group(1).replace(":", "").lower()
    raise SigningError("the signer %s is none of the certificates in CERTS" % verification.signer)


def carried_record(file, unsigned, stamped, certs, verification):
    """The build record beside FILE, made OUT's, or None (saying why) when there is none to carry."""
    source = file.with_suffix(".buildinfo")
    if not source.exists():
        print("no build record beside %s (%s): signing without one" % (file, source.name))
        return None
    fields = buildinfo.read_record(source)
    if fields.get("Unsigned-SHA256") != buildinfo.sha256(unsigned):
        print("the build record %s is of another file: not carried over" % source)
        return None
    fields["Signed-SHA256"] = buildinfo.sha256(stamped)
    fields["Signer"] = verification.signer
    fields["Signer-Certificate-SHA256"] = signer_fingerprint(certs, verification)
    fields["Time-Stamp-Authority"] = verification.time_stamp_authority
    return buildinfo.format_record(fields)


def trust(work, certs, timestamp_trust):
    """What the result must verify against: CERTS' chain, the time-stamp trust given, and the
    system's roots (a chain that ends below its root, a public time-stamp authority)."""
    path = work / "trust.pem"
    sources = [certs] + ([timestamp_trust] if timestamp_trust else []) + \
        ([SYSTEM_ROOTS] if SYSTEM_ROOTS.exists() else [])
    path.write_text("".join(source.read_text() for source in sources))
    return path


def sign(arguments, pin, work, product_name, signed_before):
    out = arguments.out
    unsigned, signed, stamped = work / "unsigned.exe", work / "signed.exe", work / "stamped.exe"
    if signed_before:
        code, output = osslsigncode("remove-signature", "-in", arguments.file, "-out", unsigned)
        if code != 0:
            raise SigningError("cannot take the signature off %s: %s" % (arguments.file, openssl_reason(output)))
    else:
        shutil.copyfile(arguments.file, unsigned)

    code, output = osslsigncode("sign", "-pkcs11engine", pkcs11_engine(), "-pkcs11module", arguments.pkcs11_module,
                                "-key", arguments.key, "-certs", arguments.certs, "-h", "sha256",
                                "-n", product_name, "-in", unsigned, "-out", signed, pin=pin)
    if code != 0:
        raise SigningError(sign_failure(output))

    for url in arguments.urls:
        failure = time_stamp(signed, stamped, url, arguments.timestamp_try_seconds)
        if failure is None:
            print("time stamp from %s" % url)
            break
        print("time-stamp server %s: %s" % (url, failure))
    else:
        raise SigningError("no time-stamp server gave a time stamp: %s not written" % out)

    verification = authenticode.verify(stamped, trust(work, arguments.certs, arguments.timestamp_trust))
    if not verification.signature_verified or verification.time_stamp != authenticode.VERIFIED:
        raise SigningError("the signed file does not verify (signature: %s, time stamp: %s): %s"
                           % ("verified" if verification.signature_verified else "failed",
                              verification.time_stamp, "; ".join(verification.reasons) or "no word why"))
    record = carried_record(arguments.file, unsigned, stamped, arguments.certs, verification)
    if record is not None:
        (work / "record").write_text(record, encoding="utf-8")

    stamped.chmod(arguments.file.stat().st_mode & 0o7777)
    stamped.replace(out)
    out_record = out.with_suffix(".buildinfo")
    if record is not None:
        (work / "record").replace(out_record)
    elif out_record.exists():
        out_record.unlink()
        print("removed %s, the record of the file %s replaced" % (out_record, out.name))
    print("signed %s by %s, time-stamped by %s (SHA-256 %s)"
          % (out, verification.signer, verification.time_stamp_authority, buildinfo.sha256(out)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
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
    parser.add_argument("urls", nargs="*", metavar="URL", help="RFC 3161 time-stamp servers, in order")
    arguments = parser.parse_args()

    for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signal_number, stop)
    work = None
    try:
        missing = [name for name in ("file", "out", "pkcs11_module", "key", "certs") if not getattr(arguments, name)]
        if missing:
            raise SigningError("give %s" % ", ".join(name.upper() for name in missing))
        if not arguments.urls:
            raise SigningError("no time-stamp server given (TIMESTAMP_URLS): a release is never without a time stamp")
        if not arguments.key.startswith("pkcs11:") or "pin-value=" in arguments.key:
            raise SigningError("KEY must be a pkcs11: URI without its PIN (the PIN goes in PIN_FILE or is asked for)")
        for name, path in (("FILE", arguments.file), ("PKCS11_MODULE", arguments.pkcs11_module),
                           ("CERTS", arguments.certs), ("TIMESTAMP_TRUST", arguments.timestamp_trust)):
            if path is not None and not path.is_file():
                raise SigningError("%s %s is not there" % (name, path))
        if not arguments.out.parent.is_dir():
            raise SigningError("OUT's folder %s is not there" % arguments.out.parent)
        product_name, signed_before = launcher(arguments.file)
        # A certificate that is not the key's is refused before the PIN is asked for and anything is
        # written. A token that keeps no public key leaves that to osslsigncode, which refuses it too.
        public_key = token_public_key(arguments.pkcs11_module, arguments.key)
        if public_key is not None and public_key != first_certificate_public_key(arguments.certs):
            raise SigningError("the certificate in CERTS is not the key's")
        pin = read_pin(arguments.pin_file)
        work = pathlib.Path(tempfile.mkdtemp(prefix=".%s.signing-" % arguments.out.name, dir=arguments.out.parent))
        sign(arguments, pin, work, product_name, signed_before)
    except (SigningError, Stopped, OSError, buildinfo.RecordError) as error:
        print("make sign: %s" % error, file=sys.stderr)
        return 1
    finally:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
