"""The token's PIN: read once from PIN_FILE (a file its owner alone may use, or a pipe that a
program writes), or asked for on the terminal without echo. It never stands on a command line."""

import getpass
import os
import re
import select
import stat
import time

from .errors import SigningError
from .files import require_file
from .signals import interruptible

# How long a named pipe given as PIN_FILE may go without anyone opening it for writing: a program
# that writes it is started with it, or has it open already (PIN_FILE=<(...)).
PIPE_WRITER_SECONDS = 5
# How long a program that holds the pipe open may take to write the PIN: a password manager may
# first ask for its own passphrase.
PIPE_PIN_SECONDS = 120


def _pipe_contents(pin_file, descriptor):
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
    require_file("PIN_FILE", pin_file, pipe=True)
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
            data = _pipe_contents(pin_file, descriptor)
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


def require_terminal():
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
