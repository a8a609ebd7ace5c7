"""The command behind `make sign` (release.sign), run as make runs it, but stopped where a test
asks: at a named step of the run (release.publish's, and release.sign's REPORTING and CLEANUP),
by a signal it sends itself, by a failure of the file system there, or by an error nobody
foresaw. The stops come through the tool's own Steps, which the command's run ignores.

    sign_with_stops.py STEP:HOW[,STEP:HOW...] ARGUMENT...   (ARGUMENTs: release.sign's)

HOW: SIGINT, SIGTERM, SIGHUP; failure (OSError "failed on purpose after STEP"); error
(RuntimeError, which nothing in the tool expects). A step the tool does not name, or a stop that
the run never reached, ends it with exit code 3, saying so: a test that asked for it would check
nothing.
"""

import os
import signal
import sys

from release import publish, sign

NOT_REACHED = 3


class Stops(publish.Steps):
    def __init__(self, text):
        self.left = dict(item.split(":") for item in text.split(","))

    def reached(self, step):
        how = self.left.pop(step, None)
        if how == "failure":
            raise OSError("failed on purpose after %s" % step)
        if how == "error":
            raise RuntimeError("an error nobody foresaw, after %s" % step)
        if how is not None:
            os.kill(os.getpid(), signal.Signals[how])


def main():
    stops = Stops(sys.argv[1])
    unknown = sorted(set(stops.left) - set(sign.STEPS))
    if unknown:
        print("sign_with_stops: no such step: %s" % ", ".join(unknown), file=sys.stderr)
        return NOT_REACHED
    status = sign.main(sys.argv[2:], stops)
    if stops.left:
        print("sign_with_stops: never reached: %s" % ", ".join(sorted(stops.left)), file=sys.stderr)
        return NOT_REACHED
    return status


if __name__ == "__main__":
    sys.exit(main())
