"""tools/sign-release.py run as `make sign` runs it, but stopped where a test asks: right after a
step of the publication, before the earlier record or OUT is put back, or before a failure is
reported or the work folder removed; by a signal it sends itself, by a failure of the file system
there, or by an error nobody foresaw. The stops are this program's: it loads the tool as a module
and wraps the calls each step makes (the tool's flush, report and clean_up, and the renames and
removals of pathlib.Path), so the tool itself has no stop of its own.

    sign_with_stops.py STEP:HOW[,STEP:HOW...] ARGUMENT...   (ARGUMENTs: sign-release.py's)

STEP: staged, backed-up, record-renamed, file-renamed (right after it), putting-back-record,
putting-back-file, reporting, cleanup (right before it). HOW: SIGINT, SIGTERM, SIGHUP; failure
(OSError "failed on purpose after STEP"); error (RuntimeError, which nothing in the tool expects).
A stop that the run never reached ends it with exit code 3, saying so: a test that asked for it
would check nothing.

load_tool() gives the tool as a module to tests that call its functions themselves.
"""

import importlib.util
import os
import pathlib
import signal
import sys

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
NOT_REACHED = 3


def load_tool():
    if str(TOOLS) not in sys.path:
        sys.path.insert(0, str(TOOLS))
    spec = importlib.util.spec_from_file_location("sign_release", TOOLS / "sign-release.py")
    tool = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tool)
    return tool


class Stops:
    def __init__(self, text):
        self.left = dict(item.split(":") for item in text.split(","))
        # A failure right after a rename comes at the next call the run makes: the rename itself
        # is done, and the run has counted it, as it would have had the failure come then.
        self.pending = None

    def at(self, step, deferred=False):
        how = self.left.pop(step, None)
        if how in ("failure", "error") and deferred:
            self.pending = (step, how)
        elif how == "failure":
            raise OSError("failed on purpose after %s" % step)
        elif how == "error":
            raise RuntimeError("an error nobody foresaw, after %s" % step)
        elif how is not None:
            os.kill(os.getpid(), signal.Signals[how])

    def come_due(self):
        if self.pending:
            (step, how), self.pending = self.pending, None
            self.left[step] = how
            self.at(step)


def install(tool, stops, out):
    out = pathlib.Path(out)
    record = out.with_suffix(".buildinfo")
    work_prefix = ".%s.signing-" % out.name
    flush, report, clean_up = tool.flush, tool.report, tool.clean_up
    replace, unlink = pathlib.Path.replace, pathlib.Path.unlink

    def flushing(path):
        stops.come_due()
        flush(path)
        path = pathlib.Path(path)
        if path.name == "record" and path.parent.name.startswith(work_prefix):
            stops.at("staged")
        elif path.name.startswith(work_prefix):
            stops.at("backed-up")

    def putting_back(target):
        if target == out:
            stops.at("putting-back-file")
        elif target == record:
            stops.at("putting-back-record")

    def replacing(path, target):
        target = pathlib.Path(target)
        earlier = path.name.startswith("earlier-")
        if earlier:
            putting_back(target)
        stops.come_due()
        result = replace(path, target)
        if not earlier and target == record:
            stops.at("record-renamed", deferred=True)
        elif not earlier and target == out:
            stops.at("file-renamed", deferred=True)
        return result

    def unlinking(path, missing_ok=False):
        putting_back(path)
        return unlink(path, missing_ok=missing_ok)

    def reporting(error):
        stops.at("reporting")
        report(error)

    def cleaning_up(work, lock):
        stops.at("cleanup")
        clean_up(work, lock)

    tool.flush, tool.report, tool.clean_up = flushing, reporting, cleaning_up
    pathlib.Path.replace, pathlib.Path.unlink = replacing, unlinking


def main():
    stops = Stops(sys.argv[1])
    arguments = sys.argv[2:]
    tool = load_tool()
    install(tool, stops, arguments[arguments.index("--out") + 1])
    sys.argv = [str(TOOLS / "sign-release.py")] + arguments
    status = tool.main()
    if stops.left or stops.pending:
        print("sign_with_stops: never reached: %s" % ", ".join(sorted(stops.left)), file=sys.stderr)
        return NOT_REACHED
    return status


if __name__ == "__main__":
    sys.exit(main())
