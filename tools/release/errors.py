"""The release tools' one base exception: what stops a run, said in one line that names the input.
Each tool's `main` catches it (with OSError, the system's own) once, prints the line and ends with
its exit code; each kind below says where it comes from."""


class ReleaseError(Exception):
    """What stops a release tool, in one line."""


class SigningError(ReleaseError):
    """What stopped the signing, in one line."""
