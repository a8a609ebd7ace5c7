#!/usr/bin/python3
"""Signs a launcher that is already built with a key that never leaves its PKCS#11 token, and
time-stamps the signature: the command behind `make sign`.

    sign-release.py --file FILE --out OUT --pkcs11-module MODULE --key pkcs11:URI --certs PEM
                    [--pin-file FILE] [--timestamp-trust PEM] [--timestamp-try-seconds N]
                    [--allow-unreproducible] URL...

- Only the launcher that ships is signed: an x86 Windows GUI executable whose version block names
  LauncherKestrel.exe, with its build record beside it (LauncherKestrel.buildinfo) whose
  Unsigned-SHA256 or Signed-SHA256 is FILE's, and whose Commit names the commit of a clean tree.
  --allow-unreproducible signs a build of an unnamed or changed tree all the same; OUT's record says
  so (Unreproducible). A PIN file that group or others may use is refused, as ssh refuses such a
  key file. PIN_FILE may be a pipe (PIN_FILE=<(pass show ...), or a named one that a program
  writes), read once; one that nobody writes is refused after PIPE_WRITER_SECONDS, never waited
  on without end. Every input that cannot be read, or not as what it must be, is refused in one
  line that names it. Every refusal comes before the PIN is asked for and before anything is written.
- One signer at a time for an OUT: a second one refuses at once, before the PIN. The lock is a file
  beside OUT, .<OUT's name>.signing.lock, locked with flock and removed at the end; one left by a
  signer that was killed holds nothing (the kernel let go of its lock) and is taken over.
- A signature FILE already carries (the development one) is taken off first (authenticode.py), so
  OUT without its signature is FILE as linked. OUT may be FILE.
- One login: osslsigncode signs once without a time stamp, reaching the key through OpenSSL's
  PKCS#11 engine, with the PIN handed over a pipe (from --pin-file, or asked for on the terminal
  without echo); it never stands on a command line. A PIN the token refuses is not tried again.
  End of input (Ctrl+D), Ctrl+C, Ctrl+\\ or an empty line at the prompt ends the run in one line.
- The time-stamp servers are then asked in order, each at most twice for --timestamp-try-seconds
  (30: a minute a server), since osslsigncode alone waits for ever on a server that never answers.
  A time stamp needs no login, so asking again costs the token nothing. The signature and each time
  stamp are verified against CERTS, --timestamp-trust and the system's roots: for the time stamp,
  the rule verify-release.py follows with TRUST in place of CERTS. A time stamp that does not verify
  is that server's failure, and the next is asked.
- The build record beside FILE, with OUT's Signed-SHA256 and the signer's fields, and the signed
  file are then published together (publish()): after any failure, SIGINT, SIGTERM, SIGHUP or
  SIGQUIT, OUT and its record are both the earlier pair (or absent) or both the new one. Both are
  on disk (fsync, their folder too) before the command says so. Everything lies in a folder of its
  own beside OUT until then, removed at the end.
- The stopping signals are held except while the command waits on something outside it (a program
  it runs, the terminal): a signal stops the run there, never in the middle of its own steps, and
  one that comes while it reports a failure or cleans up waits and goes with the process.
Exits 0 when OUT is written, 1 otherwise, saying why in one line (one more a time-stamp server).
However the run ends, short of SIGKILL, its lock file and work folder are removed (the work folder
stays only where it keeps an earlier file that could not be put back, and the line says so).

"""

import argparse
import contextlib
import ctypes
import fcntl
import getpass
import hashlib
import os
import pathlib
import re
import shutil
import select
import signal
import stat
import subprocess
import sys
import tempfile
import time

import pefile

import authenticode
import buildinfo

LAUNCHER_NAME = b"LauncherKestrel.exe"
I386 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]
BUILDS = {I386: "x86", pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]: "x64"}
GUI = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
# Ctrl+C, kill, a closed terminal, Ctrl+\: each would otherwise end the run without its cleanup.
STOPPING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
TRIES_PER_SERVER = 2
SHA256 = re.compile(r"^[0-9a-f]{64}$")
# How long a named pipe given as PIN_FILE may go without anyone opening it for writing: a program
# that writes it is started with it, or has it open already (PIN_FILE=<(...)).
PIPE_WRITER_SECONDS = 5
# How long a program that holds the pipe open may take to write the PIN: a password manager may
# first ask for its own passphrase.
PIPE_PIN_SECONDS = 120


class SigningError(Exception):
    """What stopped the signing, in one line."""


class Stopped(Exception):
    """A signal ended the run; the cleanup runs as after any failure."""


class HalfPublished(SigningError):
    """The earlier OUT or record could not be put back: the work folder keeps what was not."""


def optional_path(text):
    return pathlib.Path(text) if text else None


def stop(signal_number, frame):
    raise Stopped("stopped by %s" % signal.Signals(signal_number).name)


@contextlib.contextmanager
def interruptible():
    """Lets the stopping signals through while the run waits on something outside it. Held
    everywhere else, a signal stops the run only where it waits, and never cuts short the
    publication, the report of a failure or the cleanup. A program started here starts with them
    let through, as it should."""
    try:
        # A signal that waited is taken here, in the call; the finally holds them again all the same.
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING_SIGNALS)
        yield
    finally:
        # A signal that came meanwhile is taken here, before the call returns.
        signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING_SIGNALS)


def input_file(name, path, pipe=False):
    """Refuses a path given for a file that is not one (nor a pipe, where one may be), naming the
    input."""
    if not path.exists():
        raise SigningError("%s %s is not there" % (name, path))
    if path.is_dir():
        raise SigningError("%s %s is not a file (a folder?)" % (name, path))
    if pipe and path.is_fifo():
        return
    if not path.is_file():
        raise SigningError("%s %s is not a regular file%s (a device?): give one that is"
                           % (name, path, " or a pipe" if pipe else ""))


def read_input(name, path):
    try:
        return path.read_bytes()
    except OSError as error:
        raise SigningError("cannot read %s %s: %s" % (name, path, error.strerror)) from error


def pkcs11_module(path):
    """Refuses a PKCS11_MODULE that cannot be loaded or has no PKCS#11 entry point, before the PIN."""
    try:
        module = ctypes.CDLL(os.path.abspath(path))  # by its path: a bare name would be looked for elsewhere
    except OSError as error:
        raise SigningError("PKCS11_MODULE %s cannot be loaded: %s" % (path, error)) from error
    if not hasattr(module, "C_GetFunctionList"):
        raise SigningError("PKCS11_MODULE %s is no PKCS#11 module: it has no C_GetFunctionList" % path)


def shipped_launcher(path, data):
    """The product name in FILE's version block, when FILE is the launcher that ships."""
    try:
        pe = pefile.PE(data=data)
        strings = {key: value for file_info in getattr(pe, "FileInfo", []) for info in file_info
                   if info.Key == b"StringFileInfo" for table in info.StringTable
                   for key, value in table.entries.items()}
    # pefile's own error, and what it lets through from a header whose fields point outside the file.
    except (pefile.PEFormatError, AttributeError, IndexError, ValueError, TypeError) as error:
        raise SigningError("FILE %s is not the launcher: not a Windows executable (%s)" % (path, error)) from error
    if strings.get(b"OriginalFilename") != LAUNCHER_NAME:
        raise SigningError("FILE %s is not the launcher: its version block does not name %s"
                           % (path, LAUNCHER_NAME.decode()))
    machine = pe.FILE_HEADER.Machine
    if machine != I386:
        raise SigningError("FILE %s is the launcher's %s build, which does not ship: only the x86 build is signed"
                           % (path, BUILDS.get(machine, "machine 0x%04x" % machine)))
    if pe.OPTIONAL_HEADER.Subsystem != GUI or pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]:
        raise SigningError("FILE %s is not the launcher: not a Windows GUI executable" % path)
    return strings.get(b"ProductName", b"").decode("utf-8", "replace")


def build_record(file, data, unsigned, allow_unreproducible):
    """The fields of FILE's build record, which must be there and be FILE's: nobody could rebuild
    and check a file without one. A build that cannot be rebuilt from its Commit is refused unless
    allowed, and then its record says so."""
    path = file.with_suffix(".buildinfo")
    if not path.exists():
        raise SigningError("FILE %s has no build record beside it (%s): nobody could rebuild and check it"
                           % (file, path.name))
    fields = buildinfo.read_record(path)
    for name in buildinfo.CHECKSUMS:
        if not SHA256.match(fields.get(name, "")):
            raise SigningError("the build record %s has no %s (%s): a record names the file as linked and as "
                               "shipped" % (path, name, "none" if name not in fields else "not a SHA-256"))
    if hashlib.sha256(data).hexdigest() not in (fields["Unsigned-SHA256"], fields["Signed-SHA256"]):
        raise SigningError("the build record %s is not FILE's: neither its Unsigned-SHA256 nor its Signed-SHA256 "
                           "is the SHA-256 of %s" % (path, file))
    if hashlib.sha256(unsigned).hexdigest() != fields["Unsigned-SHA256"]:
        raise SigningError("FILE %s without its signature is not the file its build record %s names "
                           "(Unsigned-SHA256)" % (file, path))
    why = buildinfo.why_unreproducible(fields)
    why = "%s (Commit: %s)" % (why, fields.get("Commit", "none")) if why else None
    if why and not allow_unreproducible:
        raise SigningError("FILE %s cannot be rebuilt from its build record %s: %s; ALLOW_UNREPRODUCIBLE=1 "
                           "signs it all the same" % (file, path, why))
    if why:
        fields["Unreproducible"] = why + "; signed with ALLOW_UNREPRODUCIBLE=1"
    return fields


def pipe_contents(pin_file, descriptor):
    """All that is written to the pipe PIN_FILE (opened without waiting) until its writer closes it.
    A read with nothing there tells whether anyone holds the pipe open for writing (it would
    block) or not (it ends): nothing and nobody within PIPE_WRITER_SECONDS (a writer that closed
    it at once, empty, looks the same), or no end within PIPE_PIN_SECONDS of a writer, is refused
    rather than waited for without end. The waits let the stopping signals through, as the
    terminal's prompt does."""
    data, writer_seen = b"", False
    began = time.monotonic()
    poller = select.poll()
    poller.register(descriptor, select.POLLIN)
    while True:
        try:
            chunk = os.read(descriptor, 4096)
        except BlockingIOError:
            writer_seen = True
        else:
            if chunk:
                data, writer_seen = data + chunk, True
                continue
            if writer_seen:
                return data  # written and closed
        left = began + (PIPE_PIN_SECONDS if writer_seen else PIPE_WRITER_SECONDS) - time.monotonic()
        if left <= 0:
            if writer_seen:
                raise SigningError("PIN_FILE %s is a pipe whose writer gave no PIN within %g s (it did not close "
                                   "the pipe)" % (pin_file, PIPE_PIN_SECONDS))
            raise SigningError("PIN_FILE %s is a pipe that nobody wrote a PIN to within %g s: give a file, or a "
                               "pipe that a program writes the PIN to" % (pin_file, PIPE_WRITER_SECONDS))
        # Polled a little at a time: a writer that closes the pipe with nothing more to read wakes
        # no poll of a named pipe's reader.
        with interruptible():
            poller.poll(min(left, 0.1) * 1000)


def pin_from_file(pin_file):
    """The PIN in PIN_FILE, which its owner alone may use. A PIN that cannot be one (empty, more
    than a line, control characters: a binary file given by mistake) is refused before the token
    sees it: each wrong PIN counts towards locking a real token."""
    input_file("PIN_FILE", pin_file, pipe=True)
    try:
        # Without waiting: a named pipe that nobody writes would hold the open itself for ever.
        descriptor = os.open(pin_file, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as error:
        raise SigningError("cannot read PIN_FILE %s: %s" % (pin_file, error.strerror)) from error
    try:
        status = os.fstat(descriptor)
        mode = status.st_mode & 0o7777
        # As ssh refuses a private key file that others may read: whoever reads the PIN uses the
        # token, and whoever writes it can make it lock the token. A named pipe too.
        if mode & 0o077:
            raise SigningError("UNPROTECTED PIN FILE: permissions %04o for '%s' are too open: it must be "
                               "readable by its owner alone (chmod 600)" % (mode, pin_file))
        if stat.S_ISFIFO(status.st_mode):
            data = pipe_contents(pin_file, descriptor)
        elif stat.S_ISREG(status.st_mode):
            with open(descriptor, "rb", closefd=False) as opened:
                data = opened.read()
        else:  # what the name came to name since it was looked at
            raise SigningError("PIN_FILE %s is not a regular file or a pipe (a device?): give one that is" % pin_file)
    except OSError as error:
        raise SigningError("cannot read PIN_FILE %s: %s" % (pin_file, error.strerror)) from error
    finally:
        os.close(descriptor)
    pin = data.rstrip(b"\r\n")
    if not pin:
        raise SigningError("PIN_FILE %s is empty" % pin_file)
    if re.search(rb"[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]", pin):
        raise SigningError("PIN_FILE %s holds control characters (a binary file?): a PIN file holds the PIN alone, "
                           "on one line" % pin_file)
    if re.search(rb"[\r\n]", pin):
        raise SigningError("PIN_FILE %s holds more than one line: a PIN file holds the PIN alone, on one line"
                           % pin_file)
    return pin


def terminal():
    """Refuses a run without a PIN_FILE that has no terminal to ask on."""
    try:
        os.close(os.open("/dev/tty", os.O_RDWR))
    except OSError as error:
        raise SigningError("no PIN_FILE given, and no terminal to ask for the PIN on") from error


def pin_from_terminal():
    """The PIN typed at the terminal, without echo. getpass puts the terminal back however it
    ends: Enter, end of input, or a signal let through while it waits."""
    try:
        with interruptible():
            pin = getpass.getpass("PIN of the token: ").encode()
    except EOFError:
        raise SigningError("no PIN given: the terminal's input ended (Ctrl+D) at the PIN prompt") from None
    if not pin:
        raise SigningError("the PIN is empty: nothing was typed at the PIN prompt")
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
    with interruptible():
        return subprocess.run(["openssl", *map(str, arguments)], input=input, env=env,
                              stdin=None if input is not None else subprocess.DEVNULL,
                              capture_output=True, text=True, check=False)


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
    if "Failed to convert timestamp reply" in output:
        return "answered with bytes that are no time-stamp reply (%s)" % openssl_reason(output)
    return "failed (%s)" % openssl_reason(output)


def time_stamp(signed, stamped, url, seconds, trust):
    """The verification of stamped when url's server time-stamped signed into it with a time stamp
    that verifies against trust, else a string that says what the server did, each try."""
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
            outcomes.append(time_stamp_failure(output))
            continue
        with interruptible():  # osslsigncode may fetch revocation lists: a wait like any other
            verification = authenticode.verify(stamped, trust)
        if not verification.signature_verified:
            raise SigningError("the signature does not verify once time-stamped by %s: %s"
                               % (url, "; ".join(verification.reasons) or "no word why"))
        if verification.time_stamp == authenticode.VERIFIED:
            return verification
        # The same authority would answer a second try alike.
        return "gave a time stamp that does not verify against CERTS, TIMESTAMP_TRUST and the system's roots (%s)" \
            % ("; ".join(verification.reasons) or verification.time_stamp)
    if len(set(outcomes)) == 1:
        return "%s, %d times" % (outcomes[0], len(outcomes))
    return ", then ".join(outcomes)


def signer_fingerprint(certificates, verification):
    """The SHA-256 fingerprint of the certificate in CERTS that signed, found by its subject."""
    for certificate in certificates:
        answer = openssl("x509", "-noout", "-subject", "-nameopt", "compat", "-fingerprint", "-sha256",
                         input=certificate).stdout
        subject = re.search(r"^subject=(.*)$", answer, re.MULTILINE)
        fingerprint = re.search(r"Fingerprint=([0-9A-F:]+)", answer)
        if subject and fingerprint and subject.group(1).strip() == verification.signer:
            return fingerprint.group(1).replace(":", "").lower()
    raise SigningError("the signer %s is none of the certificates in CERTS" % verification.signer)


def signed_record(record, stamped, certificates, verification):
    """FILE's build record made OUT's: OUT's checksum and who signed it."""
    fields = dict(record)
    fields["Signed-SHA256"] = buildinfo.sha256(stamped)
    fields["Signer"] = verification.signer
    fields["Signer-Certificate-SHA256"] = signer_fingerprint(certificates, verification)
    fields["Time-Stamp-Authority"] = verification.time_stamp_authority
    return buildinfo.format_record(fields)


def sign(arguments, inputs, pin, work):
    out = arguments.out
    unsigned, signed, stamped = work / "unsigned.exe", work / "signed.exe", work / "stamped.exe"
    unsigned.write_bytes(inputs.unsigned)

    code, output = osslsigncode("sign", "-pkcs11engine", pkcs11_engine(), "-pkcs11module", arguments.pkcs11_module,
                                "-key", arguments.key, "-certs", arguments.certs, "-h", "sha256",
                                "-n", inputs.product_name, "-in", unsigned, "-out", signed, pin=pin)
    if code != 0:
        raise SigningError(sign_failure(output))
    # The time stamp by the rule verify-release.py follows, and the signature against the same roots.
    trusted = authenticode.time_stamp_trust(work / "trust.pem", inputs.certificates, inputs.timestamp_trust)
    # The signature on its own first: that it does not verify is no time-stamp server's doing.
    with interruptible():
        verification = authenticode.verify(signed, trusted)
    if not verification.signature_verified:
        raise SigningError("the signature does not verify against CERTS, TIMESTAMP_TRUST and the system's roots: %s"
                           % ("; ".join(verification.reasons) or "no word why"))

    for url in arguments.urls:
        verification = time_stamp(signed, stamped, url, arguments.timestamp_try_seconds, trusted)
        if not isinstance(verification, str):
            print("time stamp from %s" % url)
            break
        print("time-stamp server %s: %s" % (url, verification))
    else:
        raise SigningError("no time-stamp server gave a time stamp: %s not written" % out)

    stamped.chmod(arguments.file.stat().st_mode & 0o7777)
    staged_record = work / "record"
    staged_record.write_text(signed_record(inputs.record, stamped, inputs.certificates, verification),
                             encoding="utf-8")

    publish(work, stamped, staged_record, out)
    print("signed %s by %s, time-stamped by %s (SHA-256 %s)"
          % (out, verification.signer, verification.time_stamp_authority, buildinfo.sha256(out)))
    if "Unreproducible" in inputs.record:
        print("its build record says: Unreproducible: %s" % inputs.record["Unreproducible"])


def reason(error):
    return error.strerror or str(error)


def flush(path):
    """What path holds on disk: a file's bytes, or a folder's names."""
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def back_up(target, backup):
    """backup as a second name of target, or None when there is no target."""
    try:
        os.link(target, backup)
    except FileNotFoundError:
        return None
    except OSError:
        shutil.copy2(target, backup)  # a file system without hard links
        flush(backup)
    return backup


def publish(work, staged_file, staged_record, out):
    """Gives the staged record and file the names of OUT's record and OUT as one. Two renames are
    not one, so the earlier pair keeps a second name in the work folder, and the stopping signals
    wait while the renames run: a failure between them puts the earlier pair back, a signal is
    taken after both. Then OUT and its record are always both the earlier pair (or absent) or
    both the new one. The staged files and their folder are on disk before the renames, OUT's
    folder after them, before the run says it signed: a power cut after that leaves the new pair
    whole, never a name on an empty file. (Between the two renames, as SIGKILL there, it is not
    covered.)"""
    flush(staged_file)
    flush(staged_record)
    renames = [(staged_record, out.with_suffix(".buildinfo"), "OUT's record"), (staged_file, out, "OUT")]
    backups = [back_up(target, work / ("earlier-" + target.name)) for _, target, _ in renames]
    flush(work)
    with interruptible():
        pass  # the last point where a signal stops the run with nothing published
    done = 0
    try:
        for staged, target, _ in renames:
            staged.replace(target)
            done += 1
        flush(out.parent)
    except BaseException as error:
        put_back(work, out, renames, backups, done, error)
        raise SigningError("%s: %s and its record left as they were" % (error, out)) from error
    try:
        with interruptible():
            pass  # a signal that came during the renames
    except Stopped as stopped:
        raise Stopped("%s after %s and its record were published" % (stopped, out)) from None


def put_back(work, out, renames, backups, done, error):
    """Gives the earlier OUT and record their names again, OUT first; the first that fails stops
    it, so that a new pair is not broken up further. HalfPublished then says where each earlier file
    is, and the work folder that keeps what was not put back stays."""
    failure = None
    put = set()
    for index in reversed(range(done)):
        _, target, _ = renames[index]
        try:
            if backups[index] is None:
                target.unlink()
            else:
                backups[index].replace(target)
            put.add(index)
        except OSError as second:
            failure = (target, second)
            break
    try:
        flush(out.parent)
    except OSError:
        pass  # the names are as said; only their durability is not assured
    if failure is None:
        return
    whereabouts = []
    for index, (_, target, name) in enumerate(renames):
        backup = backups[index]
        if index >= done:
            whereabouts.append("the earlier %s is at %s, untouched" % (name, target) if backup is not None else
                               "there was no %s before, and there is none" % name)
        elif index in put:
            whereabouts.append("the earlier %s is back at %s" % (name, target) if backup is not None else
                               "there was no %s before, and the new one is removed" % name)
        else:
            whereabouts.append("the earlier %s is in %s, the new one at %s" % (name, backup, target)
                               if backup is not None else
                               "there was no %s before, and the new one stays at %s" % (name, target))
    raise HalfPublished("%s, and putting back %s failed too (%s): %s"
                        % (error, failure[0], reason(failure[1]), "; ".join(whereabouts))) from error


class SignerLock:
    """One signer at a time for an OUT: an flock on .<OUT's name>.signing.lock beside OUT, taken
    without waiting. The kernel lets go of it when its signer ends, killed too; the file that such
    a signer leaves is taken over by the next, which removes it at its end."""

    def __init__(self, out):
        self.path = out.with_name(".%s.signing.lock" % out.name)
        while True:
            try:
                descriptor = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
            except OSError as error:
                raise SigningError("cannot take the lock %s beside OUT: %s" % (self.path, error.strerror)) from error
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError as error:
                os.close(descriptor)
                if isinstance(error, BlockingIOError):
                    raise SigningError("another make sign is at work on OUT %s (it holds %s): this one stops and "
                                       "changes nothing" % (out, self.path)) from error
                raise SigningError("cannot take the lock %s beside OUT: %s" % (self.path, error.strerror)) from error
            # A signer that ended between the open here and the lock removed the file: a lock on a
            # file that no longer has the name keeps nobody out, so it is taken on the file there now.
            held = os.fstat(descriptor)
            try:
                named = os.stat(self.path, follow_symlinks=False)
            except FileNotFoundError:
                named = None
            if named is not None and (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino):
                self.descriptor = descriptor
                return
            os.close(descriptor)

    def release(self):
        # Removed while still held, so that whoever opened it meanwhile sees it gone and opens anew.
        try:
            self.path.unlink()
        except OSError:
            pass
        os.close(self.descriptor)


class Inputs:
    """What the run signs and with what, each read and checked before the PIN and before anything
    is written."""

    def __init__(self, arguments):
        missing = [name for name in ("file", "out", "pkcs11_module", "key", "certs") if not getattr(arguments, name)]
        if missing:
            raise SigningError("give %s" % ", ".join(name.upper() for name in missing))
        if not arguments.urls:
            raise SigningError("no time-stamp server given (TIMESTAMP_URLS): a release is never without a time stamp")
        if not arguments.key.startswith("pkcs11:") or "pin-value=" in arguments.key:
            raise SigningError("KEY must be a pkcs11: URI without its PIN (the PIN goes in PIN_FILE or is asked for)")
        for name, path in (("FILE", arguments.file), ("PKCS11_MODULE", arguments.pkcs11_module),
                           ("CERTS", arguments.certs), ("TIMESTAMP_TRUST", arguments.timestamp_trust)):
            if path is not None:
                input_file(name, path)
        out = arguments.out
        if not out.parent.is_dir():
            raise SigningError("OUT's folder %s is not there" % out.parent)
        if out.suffix == ".buildinfo":
            raise SigningError("OUT %s would be its own build record: OUT's name must not end in .buildinfo" % out)
        for name, path in (("OUT", out), ("OUT's record", out.with_suffix(".buildinfo"))):
            if path.is_symlink() or (path.exists() and not path.is_file()):
                raise SigningError("%s %s is there and is not a file (a folder or a link): it is not replaced"
                                   % (name, path))
        pkcs11_module(arguments.pkcs11_module)
        self.certificates = authenticode.certificates("CERTS", arguments.certs)
        self.timestamp_trust = authenticode.certificates("TIMESTAMP_TRUST", arguments.timestamp_trust) \
            if arguments.timestamp_trust else []
        data = read_input("FILE", arguments.file)
        self.product_name = shipped_launcher(arguments.file, data)
        try:
            self.unsigned = authenticode.without_signature(data)
        except authenticode.NotAnExecutable as error:
            raise SigningError("FILE %s is not the launcher: %s" % (arguments.file, error)) from error
        self.record = build_record(arguments.file, data, self.unsigned, arguments.allow_unreproducible)
        # A certificate that is not the key's is refused before the PIN is asked for and anything is
        # written. A token that keeps no public key leaves that to osslsigncode, which refuses it too.
        public_key = token_public_key(arguments.pkcs11_module, arguments.key)
        if public_key is not None and public_key != first_certificate_public_key(self.certificates):
            raise SigningError("the certificate in CERTS is not the key's")
        if arguments.pin_file:
            self.pin = pin_from_file(arguments.pin_file)
        else:
            terminal()
            self.pin = None


def main():
    # Held from the start (interruptible() lets them through where the run waits), and caught.
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING_SIGNALS)
    for signal_number in STOPPING_SIGNALS:
        signal.signal(signal_number, stop)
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
    parser.add_argument("--allow-unreproducible", action="store_true",
                        help="ALLOW_UNREPRODUCIBLE=1: sign a build whose record names no commit or a tree with "
                             "uncommitted changes, and say so in OUT's record")
    parser.add_argument("urls", nargs="*", metavar="URL", help="RFC 3161 time-stamp servers, in order")
    arguments = parser.parse_args()

    lock, work, keep_work = None, None, False
    try:
        inputs = Inputs(arguments)
        lock = SignerLock(arguments.out)
        pin = inputs.pin or pin_from_terminal()
        work = work_folder(arguments.out)
        sign(arguments, inputs, pin, work)
        return 0
    except (SigningError, Stopped, OSError, buildinfo.RecordError, authenticode.NotCertificates) as error:
        # The signals are held here: one that comes now waits, and goes with the process.
        report(error)
        keep_work = isinstance(error, HalfPublished)
        return 1
    finally:
        # However the run ends: an error nobody foresaw too, whose traceback then follows.
        clean_up(None if keep_work else work, lock)


def work_folder(out):
    try:
        return pathlib.Path(tempfile.mkdtemp(prefix=".%s.signing-" % out.name, dir=out.parent))
    except OSError as error:
        raise SigningError("cannot make a work folder beside OUT in %s: %s" % (out.parent, error.strerror)) from error


def report(error):
    print("make sign: %s" % error, file=sys.stderr)


def clean_up(work, lock):
    """Removes the work folder (None: there is none, or it keeps what could not be put back) and
    the lock."""
    try:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)
    finally:
        if lock is not None:
            lock.release()


if __name__ == "__main__":
    sys.exit(main())
