"""Publishing the signed file and its build record as one: OUT and OUT's record are always both
the earlier pair (or absent) or both the new one, and on disk before the run says so.

The steps of a publication have names (the constants below). A Steps object is told of each as
the run reaches it; the command's own does nothing, and a test's stops the run there
(tests/release/sign_with_stops.py)."""

import dataclasses
import os
import pathlib
import shutil

from .errors import SigningError
from .signals import Stopped, take_pending_signals

# Right after: the staged file and record are on disk; the earlier pair has its second name.
STAGED, BACKED_UP = "staged", "backed-up"
# Right after each rename.
RECORD_RENAMED, FILE_RENAMED = "record-renamed", "file-renamed"
# Right before an earlier file is given its name again.
PUTTING_BACK_RECORD, PUTTING_BACK_FILE = "putting-back-record", "putting-back-file"
STEPS = (STAGED, BACKED_UP, RECORD_RENAMED, FILE_RENAMED, PUTTING_BACK_RECORD, PUTTING_BACK_FILE)


class Steps:
    """Told of each named step as the run reaches it."""

    def reached(self, step):
        pass


class HalfPublished(SigningError):
    """The earlier OUT or record could not be put back: the work folder keeps what was not."""


@dataclasses.dataclass
class _Rename:
    staged: pathlib.Path
    target: pathlib.Path
    name: str  # as the line names it
    renamed: str  # the step right after the rename
    putting_back: str  # the step right before the earlier file is put back
    earlier: pathlib.Path = None  # the earlier target's second name; None: there was none


def flush(path):
    """What path holds on disk: a file's bytes, or a folder's names."""
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _back_up(target, backup):
    """backup as a second name of target, or None when there is no target."""
    try:
        os.link(target, backup)
    except FileNotFoundError:
        return None
    except OSError:
        shutil.copy2(target, backup)  # a file system without hard links
        flush(backup)
    return backup


def publish(work, staged_file, staged_record, out, steps=Steps()):
    """Gives the staged record and file the names of OUT's record and OUT as one. Two renames are
    not one, so the earlier pair keeps a second name in the work folder, and the stopping signals
    wait while the renames run: a failure between them puts the earlier pair back, a signal is
    taken after both. The staged files and their folder are on disk before the renames, OUT's
    folder after them, before the run says it signed: a power cut after that leaves the new pair
    whole, never a name on an empty file. (Between the two renames, as SIGKILL there, it is not
    covered.)"""
    flush(staged_file)
    flush(staged_record)
    steps.reached(STAGED)
    renames = [_Rename(staged_record, out.with_suffix(".buildinfo"), "OUT's record", RECORD_RENAMED,
                       PUTTING_BACK_RECORD),
               _Rename(staged_file, out, "OUT", FILE_RENAMED, PUTTING_BACK_FILE)]
    for rename in renames:
        rename.earlier = _back_up(rename.target, work / ("earlier-" + rename.target.name))
    flush(work)
    steps.reached(BACKED_UP)
    take_pending_signals()  # the last point where a signal stops the run with nothing published
    done = 0
    try:
        for rename in renames:
            rename.staged.replace(rename.target)
            done += 1
            steps.reached(rename.renamed)
        flush(out.parent)
    except BaseException as error:
        _put_back(out, renames[:done], renames[done:], error, steps)
        raise SigningError("%s: %s and its record left as they were" % (error, out)) from error
    try:
        take_pending_signals()  # a signal that came during the renames
    except Stopped as stopped:
        raise Stopped("%s after %s and its record were published" % (stopped, out)) from None


def _put_back(out, renamed, untouched, error, steps):
    """Gives the earlier OUT and record their names again, OUT first; the first that fails stops
    it, so that a new pair is not broken up further. HalfPublished then says where each earlier file
    is, and the work folder that keeps what was not put back stays."""
    put, failure = [], None
    for rename in reversed(renamed):
        try:
            steps.reached(rename.putting_back)
            if rename.earlier is None:
                rename.target.unlink()
            else:
                rename.earlier.replace(rename.target)
            put.append(rename)
        except OSError as second:
            failure = (rename.target, second)
            break
    try:
        flush(out.parent)
    except OSError:
        pass  # the names are as said; only their durability is not assured
    if failure is None:
        return
    whereabouts = []
    for rename in renamed + untouched:
        name, target, earlier = rename.name, rename.target, rename.earlier
        if rename in untouched:
            whereabouts.append("the earlier %s is at %s, untouched" % (name, target) if earlier is not None else
                               "there was no %s before, and there is none" % name)
        elif rename in put:
            whereabouts.append("the earlier %s is back at %s" % (name, target) if earlier is not None else
                               "there was no %s before, and the new one is removed" % name)
        else:
            whereabouts.append("the earlier %s is in %s, the new one at %s" % (name, earlier, target)
                               if earlier is not None else
                               "there was no %s before, and the new one stays at %s" % (name, target))
    target, second = failure
    raise HalfPublished("%s, and putting back %s failed too (%s): %s"
                        % (error, target, second.strerror or second, "; ".join(whereabouts))) from error
