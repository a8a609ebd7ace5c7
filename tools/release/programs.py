"""openssl and osslsigncode as the signing runs them, each a wait that the stopping signals may
end, and what their output says, told in a line."""

import os
import pathlib
import re
import subprocess

from .errors import SigningError
from .signals import interruptible


def openssl(*arguments, input=None, env=None):
    """openssl run to its end: its exit code, what it printed on standard output as .stdout."""
    with interruptible():
        return subprocess.run(["openssl", *map(str, arguments)], input=input, env=env,
                              stdin=None if input is not None else subprocess.DEVNULL,
                              capture_output=True, text=True, check=False)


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
        with interruptible():
            result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    pass_fds=pass_fds, timeout=timeout, check=False)
    finally:
        for descriptor in pass_fds:
            os.close(descriptor)
    return result.returncode, result.stdout + result.stderr


def pkcs11_engine():
    """OpenSSL's PKCS#11 engine, by its path: osslsigncode fails to load it by its name."""
    answer = openssl("version", "-e").stdout
    match = re.search(r'ENGINESDIR: "(.*)"', answer)
    engine = pathlib.Path(match.group(1) if match else "/nonexistent") / "pkcs11.so"
    if not engine.exists():
        raise SigningError("OpenSSL's PKCS#11 engine %s is missing (libengine-pkcs11-openssl)" % engine)
    return engine


def first_certificate_public_key(certificates):
    """The public key of the first certificate in CERTS, the signing certificate, as PEM."""
    return openssl("x509", "-noout", "-pubkey", input=certificates[0]).stdout


def token_public_key(module, key_uri):
    """The public key the token keeps beside the private key KEY names, as PEM, read without a
    login; None where the token keeps none or it cannot be read."""
    uri = key_uri.replace("type=private", "type=public") if "type=private" in key_uri else key_uri + ";type=public"
    # The engine by its name: openssl configures it so (by its path it loads, but finds no key).
    answer = openssl("pkey", "-pubin", "-engine", "pkcs11", "-inform", "engine", "-in", uri, "-pubout",
                     env=dict(os.environ, PKCS11_MODULE_PATH=str(module)))
    return answer.stdout if answer.returncode == 0 and "BEGIN PUBLIC KEY" in answer.stdout else None


def signer_fingerprint(certificates, signer):
    """The SHA-256 fingerprint of the certificate in CERTS whose subject is signer."""
    for certificate in certificates:
        answer = openssl("x509", "-noout", "-subject", "-nameopt", "compat", "-fingerprint", "-sha256",
                         input=certificate).stdout
        subject = re.search(r"^subject=(.*)$", answer, re.MULTILINE)
        fingerprint = re.search(r"Fingerprint=([0-9A-F:]+)", answer)
        if subject and fingerprint and subject.group(1).strip() == signer:
            return fingerprint.group(1).replace(":", "").lower()
    raise SigningError("the signer %s is none of the certificates in CERTS" % signer)


def openssl_reason(output):
    """The reason of OpenSSL's last error line, or osslsigncode's last line."""
    reasons = re.findall(r":error:[0-9A-F]+:[^:]*:[^:]*:([^:]+):", output)
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return reasons[-1] if reasons else (lines[-1] if lines else "no word why")


def sign_failure(output):
    """Why osslsigncode could not sign, in the signer's terms where the token's answer tells."""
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
