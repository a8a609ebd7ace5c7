#!/usr/bin/python3
"""The build record (buildinfo) of a Windows build: what someone who rebuilds the launcher needs to
get the same bytes, and the checksums to tell whether they did.

A record is a paragraph of "Field: value" lines, as Debian's control files are (read and written
with python3-debian); a field whose value runs over several lines continues on lines that begin
with a blank:

  Format: 1
  Architecture: x86
  Commit: 36631bf...                  (with " with uncommitted changes" when the tree had them)
  Source-Date-Epoch: 1797085648
  Debian-Release: 12.11 (bookworm)
  Build-Architecture: amd64
  Packages:
   binutils-mingw-w64-i686 (= 2.40-2+10.4)
   ...
  Unsigned-SHA256: <the file as linked>
  Signed-SHA256: <the file as shipped>

A release signed with `make sign` (tools/release/sign.py) carries its build's record with its own
Signed-SHA256 and three fields more: Signer (the certificate's subject), Signer-Certificate-SHA256
(its fingerprint) and Time-Stamp-Authority (the subject of the certificate that signed the time
stamp). A build that cannot be rebuilt (its Commit names none, or a tree with uncommitted changes)
is signed only on request, and its record then says so in one field more, Unreproducible.

Packages are every Debian package that holds a program or file the build really used: the
compiler drivers and what they run and link (asked of the compiler itself), the resource
compiler and its preprocessor, CMake and its modules, the icon's interpreter, osslsigncode. Found
by `dpkg -S` on those paths, so a release that names the toolchain's packages otherwise is
recorded as it is. A file that no package holds is listed by its path.

    python3 -m release.buildinfo write OUTPUT --architecture A --source-dir D --source-date-epoch N
                                 --unsigned FILE --signed FILE [--compiler PROGRAM]... [--used PATH]...
"""

import argparse
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys

from debian import deb822

from .errors import ReleaseError

FORMAT = "1"
# Fields that say which file it is and who signed it, as opposed to how it was made.
CHECKSUMS = ("Unsigned-SHA256", "Signed-SHA256")
SIGNER = ("Signer", "Signer-Certificate-SHA256", "Time-Stamp-Authority", "Unreproducible")
UNPACKAGED = "no Debian package"
UNCOMMITTED = " with uncommitted changes"
# The commit as git names it: SHA-1, or SHA-256 in a repository of that format.
COMMIT = re.compile(r"^(?:[0-9a-f]{40}|[0-9a-f]{64})$")
# " name (= version)", or " path (no Debian package)"
PACKAGE_LINE = re.compile(r"^[ \t]+(.+) \((?:= )?(.+)\)$")


class RecordError(ReleaseError):
    pass


def _run(command, cwd=None, stdin_text=None):
    """Standard output of a command, or None when it cannot run or fails."""
    try:
        result = subprocess.run(command, cwd=cwd, input=stdin_text if stdin_text is not None else "",
                                capture_output=True, text=True, check=False)
    except OSError:
        return None
    return result.stdout if result.returncode == 0 else None


def commit(source_dir):
    """HEAD of the checkout, marked when the working tree differs from it. Sources without their
    history (an archive, or the reproducibility test's copy) have none to name."""
    if shutil.which("git") is None:
        return "unknown (no git)"
    # Sources copied into another checkout's folder are not that checkout's commit.
    top = _run(["git", "rev-parse", "--show-toplevel"], cwd=source_dir)
    head = _run(["git", "rev-parse", "--verify", "HEAD"], cwd=source_dir)
    if top is None or head is None or os.path.realpath(top.strip()) != os.path.realpath(source_dir):
        return "unknown (not a git checkout)"
    changes = _run(["git", "status", "--porcelain"], cwd=source_dir)
    return head.strip() + (UNCOMMITTED if changes else "")


def why_unreproducible(fields):
    """Why nobody could rebuild, from its Commit, the build a record describes; None when they can."""
    named = fields.get("Commit", "")
    if named.endswith(UNCOMMITTED) and COMMIT.match(named[:-len(UNCOMMITTED)]):
        return "the tree had uncommitted changes"
    if not COMMIT.match(named):
        return "no commit named"
    return None


def debian_release():
    try:
        version = pathlib.Path("/etc/debian_version").read_text().strip()
    except OSError:
        return "none"
    codename = None
    try:
        for line in pathlib.Path("/etc/os-release").read_text().splitlines():
            if line.startswith("VERSION_CODENAME="):
                codename = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return "%s (%s)" % (version, codename) if codename else version


def _compiler_files(compiler):
    """What a GCC driver runs and links, as it reports them: its compilers proper, assembler and
    linker, its own runtime, the C runtime's start-up and import libraries, and the system
    headers (windows.h stands for them)."""
    files = [compiler]
    queries = ["-print-prog-name=" + name for name in ("cc1", "cc1plus", "collect2", "as", "ld")]
    queries += ["-print-libgcc-file-name"]
    queries += ["-print-file-name=" + name for name in ("libstdc++.a", "crt2.o", "libmsvcrt.a", "libkernel32.a")]
    for query in queries:
        answer = _run([compiler, query])
        # An unknown name comes back as given: the driver has no such file.
        if answer and os.path.isabs(answer.strip()):
            files.append(answer.strip())
    dependencies = _run([compiler, "-x", "c", "-E", "-M", "-"], stdin_text="#include <windows.h>\n")
    if dependencies:
        files += [word for word in dependencies.replace("\\\n", " ").split() if word.endswith("windows.h")]
    return files


def _owners(paths):
    """{path: {packages}} from dpkg, for the paths that a package holds. A path is looked up as
    given and as resolved: dpkg knows a file by the path its package ships it under, which may
    run through a link (an alternative, or a folder that is a link)."""
    candidates = {}
    for path in paths:
        for form in (os.path.normpath(path), os.path.realpath(path)):
            candidates.setdefault(form, path)
    answer = subprocess.run(["dpkg-query", "--search", *candidates], capture_output=True, text=True,
                            check=False).stdout if shutil.which("dpkg-query") else ""
    owners = {}
    for line in answer.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        packages, found = line.split(": ", 1)
        if found in candidates:
            owners.setdefault(candidates[found], set()).update(
                package.split(":")[0] for package in packages.split(", "))
    return owners


def installed_version(package):
    answer = _run(["dpkg-query", "--show", "--showformat=${Version}\\n", package]) if shutil.which("dpkg-query") else None
    versions = sorted(set(answer.split())) if answer else []
    return " ".join(versions) or None


def packages(compilers, used):
    """{package or unpackaged path: version} of everything the build used."""
    paths = [file for compiler in compilers for file in _compiler_files(compiler)] + list(used)
    owners = _owners(paths)
    found = {}
    for path in paths:
        if path in owners:
            for package in owners[path]:
                found[package] = installed_version(package) or "unknown"
        else:
            found[os.path.realpath(path)] = UNPACKAGED
    return found


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def format_record(fields):
    """The record's text: the fields in their order, the packages one a line."""
    paragraph = deb822.Deb822()
    for name, value in fields.items():
        if isinstance(value, dict):
            value = "".join("\n %s (%s)" % (package, version if version == UNPACKAGED else "= " + version)
                            for package, version in sorted(value.items()))
        paragraph[name] = value
    return paragraph.dump()


def parse_record(text):
    """{field: value}, the packages as {name: version}."""
    paragraphs = list(deb822.Deb822.iter_paragraphs(text.splitlines()))
    if len(paragraphs) != 1:
        raise RecordError("%d paragraphs where a record has one" % len(paragraphs))
    fields = dict(paragraphs[0])
    if fields.get("Format") != FORMAT:
        raise RecordError("not a build record of format %s" % FORMAT)
    if "Packages" in fields:
        packages = {}
        for line in fields["Packages"].splitlines()[1:]:
            package = PACKAGE_LINE.match(line)
            if not package:
                raise RecordError("no package: %r" % line)
            packages[package.group(1)] = package.group(2)
        fields["Packages"] = packages
    return fields


def read_record(path):
    try:
        return parse_record(pathlib.Path(path).read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, RecordError) as error:
        raise RecordError("cannot read the build record %s: %s" % (path, error)) from error


def differences(theirs, ours):
    """Lines naming what the other build was made with that this one was not: each field, then
    each package, as "name: theirs there, ours here"."""
    lines = []
    for name in theirs.keys() | ours.keys():
        if name in CHECKSUMS or name in SIGNER or name == "Packages":
            continue
        if theirs.get(name) != ours.get(name):
            lines.append("%s: %s there, %s here" % (name, theirs.get(name, "none"), ours.get(name, "none")))
    lines.sort()
    their_packages, our_packages = theirs.get("Packages", {}), ours.get("Packages", {})
    for package in sorted(their_packages.keys() | our_packages.keys()):
        there, here = their_packages.get(package), our_packages.get(package)
        if there == here:
            continue
        if here is None:
            installed = installed_version(package)
            here = "installed as %s but unused" % installed if installed else "not installed"
        lines.append("%s: %s there, %s here" % (package, there or "not used", here))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    write = commands.add_parser("write", help="write the record of a build")
    write.add_argument("output", type=pathlib.Path)
    write.add_argument("--architecture", required=True)
    write.add_argument("--source-dir", required=True)
    write.add_argument("--source-date-epoch", required=True)
    write.add_argument("--unsigned", required=True)
    write.add_argument("--signed", required=True)
    write.add_argument("--compiler", action="append", default=[], help="a GCC driver the build ran")
    write.add_argument("--used", action="append", default=[], help="another program or file the build used")
    arguments = parser.parse_args()
    try:
        write_record(arguments)
    except (ReleaseError, OSError) as error:
        print("buildinfo: cannot write %s: %s" % (arguments.output, error), file=sys.stderr)
        return 1
    return 0


def write_record(arguments):
    record = format_record({
        "Format": FORMAT,
        "Architecture": arguments.architecture,
        "Commit": commit(arguments.source_dir),
        "Source-Date-Epoch": arguments.source_date_epoch,
        "Debian-Release": debian_release(),
        "Build-Architecture": (_run(["dpkg", "--print-architecture"]) or "unknown").strip(),
        "Packages": packages(arguments.compiler, arguments.used),
        "Unsigned-SHA256": sha256(arguments.unsigned),
        "Signed-SHA256": sha256(arguments.signed),
    })
    # Written beside and then moved over the old one, so that no reader meets half a record.
    partial = arguments.output.with_name(arguments.output.name + ".part")
    partial.write_text(record, encoding="utf-8")
    partial.replace(arguments.output)


if __name__ == "__main__":
    sys.exit(main())
