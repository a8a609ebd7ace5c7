"""What a first run of the Windows workflow on a hosted runner needs, which each was mended once by
hand and no linter sees come back:

- in a workflow: every upload of the check job runs `if: always()`, so that a leg that failed,
  timed out or was cancelled keeps its reports; and no step's `timeout-minutes` reaches its job's,
  so that a step that hangs is ended while the job still runs its uploads;
- in a PowerShell script: `net user ... /add` answers its question with `/y` (for a password of
  more than 14 characters it asks, and a step's closed input waits for ever); and a script that runs
  the check kit switches on its exit code with a branch for each code the kit gives, read from
  the kit's own declaration of them, and a default.

    python3 first_run.py EXIT_CODES_HEADER FILE...

A file ending in .yml or .yaml is read as a workflow, one ending in .ps1 as a script. Prints one line
for each problem, `FILE: what`, and exits 1 when there was one; a file that cannot be read, or a
header without the exit codes, is one line and exit code 2.
"""

import re
import sys

import yaml

CHECK_JOB = "check"
UPLOAD = "actions/upload-artifact"
ALWAYS = re.compile(r"^\s*(\$\{\{\s*)?always\(\)(\s*\}\})?\s*$")
# The kit's exit codes: the enumerators of its CheckExitCode, `kName = <number>`.
EXIT_CODE_ENUM = re.compile(r"enum\s+CheckExitCode\b[^{]*\{(.*?)\}", re.DOTALL)
ENUMERATOR = re.compile(r"\b(k\w+)\s*=\s*(\d+)")
# The variable the script keeps the check's exit code in.
CHECK_CODE_SWITCH = re.compile(r"switch\s*\(\s*\$checkCode\s*\)\s*\{")
# A command line that runs `net user ... /add` (a line that starts with it, or with `&` and it), not
# a text that names one.
NET_USER_ADD = re.compile(r"(?m)^[ \t]*(?:&[ \t]*)?['\"]?net(?:\.exe)?['\"]?[ \t]+user\b[^\n]*?/add\b[^\n]*", re.IGNORECASE)


def kit_exit_codes(header_text):
    match = EXIT_CODE_ENUM.search(header_text)
    codes = {int(number): name for name, number in ENUMERATOR.findall(match.group(1))} if match else {}
    if not codes:
        raise ValueError("no enum CheckExitCode with numbered values")
    return codes


def workflow_problems(workflow):
    found = []
    jobs = workflow.get("jobs") or {}
    if not isinstance(jobs, dict):
        raise ValueError("no jobs")
    if CHECK_JOB not in jobs:
        found.append(f"no job {CHECK_JOB}")
    for job_name, job in jobs.items():
        job_timeout = job.get("timeout-minutes")
        for number, step in enumerate(job.get("steps") or [], start=1):
            what = f"job {job_name}, step {number} ({step.get('name') or step.get('uses') or 'run'})"
            step_timeout = step.get("timeout-minutes")
            if step_timeout is not None and (job_timeout is None or step_timeout >= job_timeout):
                found.append(f"{what}: timeout-minutes {step_timeout} reaches the job's ({job_timeout}): a step that hangs "
                             "would take the job with it, and the uploads after it would not run")
            if job_name == CHECK_JOB and str(step.get("uses", "")).startswith(UPLOAD + "@") \
                    and not ALWAYS.match(str(step.get("if", ""))):
                found.append(f"{what}: an upload without if: always(): a leg that failed, timed out or was cancelled "
                             "would lose its reports")
    return found


def branches(block):
    """The labels of a PowerShell switch's branches, `<label> {` at the start of a line of its
    block, the block read to its closing brace."""
    depth, body = 1, []
    for character in block:
        depth += {"{": 1, "}": -1}.get(character, 0)
        if depth == 0:
            break
        body.append(character)
    return re.findall(r"(?m)^\s*(\w+)\s*\{", "".join(body))


def script_problems(text, codes):
    found = []
    for match in NET_USER_ADD.finditer(text):
        if not re.search(r"(?<!\w)/y\b", match.group(0), re.IGNORECASE):
            found.append(f"net user ... /add without /y: it asks whether to go on for a long password, and nobody answers: "
                         f"{match.group(0).strip()}")
    switch = CHECK_CODE_SWITCH.search(text)
    if switch is None:
        if "KestrelCheck.exe" in text:
            found.append("runs the check kit but has no switch ($checkCode) on its exit code")
        return found
    labels = branches(text[switch.end():])
    for code, name in sorted(codes.items()):
        if str(code) not in labels:
            found.append(f"switch ($checkCode) has no branch for the kit's exit code {code} ({name})")
    if "default" not in labels:
        found.append("switch ($checkCode) has no default branch for an exit code the kit never gives")
    return found


def main(arguments):
    if len(arguments) < 2:
        print("usage: python3 first_run.py EXIT_CODES_HEADER FILE...", file=sys.stderr)
        return 2
    header, files = arguments[0], arguments[1:]
    try:
        with open(header, encoding="utf-8") as file:
            codes = kit_exit_codes(file.read())
    except (OSError, UnicodeDecodeError, ValueError) as error:
        print(f"first_run.py: {header}: {str(error).splitlines()[0]}", file=sys.stderr)
        return 2
    problems = []
    for path in files:
        try:
            with open(path, encoding="utf-8") as file:
                text = file.read()
            if path.endswith((".yml", ".yaml")):
                found = workflow_problems(yaml.safe_load(text) or {})
            elif path.endswith(".ps1"):
                found = script_problems(text, codes)
            else:
                raise ValueError("neither a workflow (.yml, .yaml) nor a PowerShell script (.ps1)")
        except (OSError, UnicodeDecodeError, yaml.YAMLError, ValueError, AttributeError, TypeError) as error:
            print(f"first_run.py: {path}: {str(error).splitlines()[0]}", file=sys.stderr)
            return 2
        problems += [f"{path}: {line}" for line in found]
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
