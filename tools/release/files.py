"""Inputs given as paths (FILE, CERTS, PIN_FILE, ...): each that is not there, is not what it must
be, or cannot be read is refused in one line that names it."""

from .errors import SigningError


def require_file(name, path, pipe=False):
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
