"""What a signing run signs and with what, gathered by gather_inputs(): each input read and
checked, and every refusal said, before the PIN is asked for and before anything is written."""

import ctypes
import dataclasses
import hashlib
import os
import re

import pefile

from . import authenticode, buildinfo
from .errors import SigningError
from .files import read_input, require_file
from .pin import pin_from_file, require_terminal
from .programs import first_certificate_public_key, token_public_key

LAUNCHER_NAME = b"LauncherKestrel.exe"
I386 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]
BUILDS = {I386: "x86", pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]: "x64"}
GUI = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
SHA256 = re.compile(r"^[0-9a-f]{64}$")


@dataclasses.dataclass
class Inputs:
    certificates: list  # CERTS, as PEM texts, the signing certificate first
    timestamp_trust: list  # TIMESTAMP_TRUST, as PEM texts
    product_name: str  # in FILE's version block
    unsigned: bytes  # FILE without its signature: the file as linked
    record: dict  # the fields of FILE's build record, and Unreproducible where allowed
    pin: bytes  # from PIN_FILE; None: to be asked for on the terminal


def require_pkcs11_module(path):
    """Refuses a PKCS11_MODULE that cannot be loaded or has no PKCS#11 entry point, before the PIN."""
    try:
        module = ctypes.CDLL(os.path.abspath(path))  # by its path: a bare name would be looked for elsewhere
    except OSError as error:
        raise SigningError("PKCS11_MODULE %s cannot be loaded: %s" % (path, error)) from error
    if not hasattr(module, "C_GetFunctionList"):
        raise SigningError("PKCS11_MODULE %s is no PKCS#11 module: it has no C_GetFunctionList" % path)


def launcher_product_name(path, data):
    """The product name in FILE's version block; refuses FILE unless it is the launcher that ships."""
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


def _require_arguments(arguments):
    """Refuses what is missing or malformed on the command line itself, and an OUT that cannot be
    written as one with its record."""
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
            require_file(name, path)
    out = arguments.out
    if not out.parent.is_dir():
        raise SigningError("OUT's folder %s is not there" % out.parent)
    if out.suffix == ".buildinfo":
        raise SigningError("OUT %s would be its own build record: OUT's name must not end in .buildinfo" % out)
    for name, path in (("OUT", out), ("OUT's record", out.with_suffix(".buildinfo"))):
        if path.is_symlink() or (path.exists() and not path.is_file()):
            raise SigningError("%s %s is there and is not a file (a folder or a link): it is not replaced"
                               % (name, path))


def gather_inputs(arguments):
    """The run's Inputs, from its command line's arguments; SigningError for the first that is
    refused."""
    _require_arguments(arguments)
    require_pkcs11_module(arguments.pkcs11_module)
    certificates = authenticode.certificates("CERTS", arguments.certs)
    timestamp_trust = authenticode.certificates("TIMESTAMP_TRUST", arguments.timestamp_trust) \
        if arguments.timestamp_trust else []
    data = read_input("FILE", arguments.file)
    product_name = launcher_product_name(arguments.file, data)
    try:
        unsigned = authenticode.without_signature(data)
    except authenticode.NotAnExecutable as error:
        raise SigningError("FILE %s is not the launcher: %s" % (arguments.file, error)) from error
    record = build_record(arguments.file, data, unsigned, arguments.allow_unreproducible)
    # A certificate that is not the key's is refused before the PIN is asked for and anything is
    # written. A token that keeps no public key leaves that to osslsigncode, which refuses it too.
    public_key = token_public_key(arguments.pkcs11_module, arguments.key)
    if public_key is not None and public_key != first_certificate_public_key(certificates):
        raise SigningError("the certificate in CERTS is not the key's")
    if arguments.pin_file:
        pin = pin_from_file(arguments.pin_file)
    else:
        require_terminal()
        pin = None
    return Inputs(certificates, timestamp_trust, product_name, unsigned, record, pin)
