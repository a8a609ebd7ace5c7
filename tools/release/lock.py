"""One signer at a time for an OUT."""

import fcntl
import os

from .errors import SigningError


class SignerLock:
    """An flock on .<OUT's name>.signing.lock beside OUT, taken without waiting: a second signer
    for the same OUT refuses at once. The kernel lets go of it when its signer ends, killed too;
    the file that such a signer leaves is taken over by the next, which removes it at its end."""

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
