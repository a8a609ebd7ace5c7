"""The signals that stop a signing run: Ctrl+C, kill, a closed terminal, Ctrl+\\. Each would
otherwise end the run without its cleanup, so they are held from the start and let through only
where the run waits on something outside it (a program it runs, the terminal, a pipe), and at the
points where stopping leaves nothing half done. A signal then stops the run there, as Stopped,
never in the middle of its own steps; one that comes while it reports a failure or cleans up waits
and goes with the process."""

import contextlib
import signal

from .errors import ReleaseError

STOPPING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


class Stopped(ReleaseError):
    """A signal ended the run; the cleanup runs as after any failure."""


def _stop(signal_number, frame):
    raise Stopped("stopped by %s" % signal.Signals(signal_number).name)


def hold_stopping_signals():
    """From here on a stopping signal waits until the run lets it through, and then raises Stopped."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING_SIGNALS)
    for signal_number in STOPPING_SIGNALS:
        signal.signal(signal_number, _stop)


@contextlib.contextmanager
def interruptible():
    """Lets the stopping signals through while the run waits on something outside it. A program
    started here starts with them let through, as it should."""
    try:
        # A signal that waited is taken here, in the call; the finally holds them again all the same.
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING_SIGNALS)
        yield
    finally:
        # A signal that came meanwhile is taken here, before the call returns.
        signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING_SIGNALS)


def take_pending_signals():
    """Raises Stopped for a stopping signal that came while they were held: a point where the run
    may stop with nothing half done."""
    with interruptible():
        pass
