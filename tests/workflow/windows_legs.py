"""The Windows workflow's check job runs exactly the legs the kit is meant for, which no linter can
tell: a runner label that is real but not one of the three images (windows-latest, which moves), or
a leg lost to a matrix value or an exclude, passes both linters.

    python3 windows_legs.py WORKFLOW

Prints one line for each leg that is missing or not meant, and exits 1 when there was one; a file
that cannot be read or has no such job is one line and exit code 2.
"""

import itertools
import sys

import yaml

JOB = "check"
IMAGES = ("windows-2022", "windows-2025", "windows-11-arm")
ACCOUNTS = ("administrator", "standard")


def expected_legs():
    """Each image with both accounts; the x86 launcher everywhere, the x64 one where x64 runs
    natively (windows-11-arm runs x86 under emulation, which is what its users run)."""
    return {(image, arch, account)
            for image, arch, account in itertools.product(IMAGES, ("x86", "x64"), ACCOUNTS)
            if not (image == "windows-11-arm" and arch == "x64")}


def matrix_legs(matrix):
    """The (runner, arch, account) legs GitHub makes of a matrix: every combination of its lists,
    less those an exclude entry matches, plus each include entry."""
    keys = ("runner", "arch", "account")
    for key in keys:
        if not isinstance(matrix.get(key), list):
            raise ValueError(f"the matrix has no list {key}")
    legs = set()
    for values in itertools.product(*(matrix[key] for key in keys)):
        leg = dict(zip(keys, values))
        if not any(all(leg.get(k) == v for k, v in entry.items()) for entry in matrix.get("exclude") or []):
            legs.add(values)
    for entry in matrix.get("include") or []:
        legs.add(tuple(entry.get(key) for key in keys))
    return legs


def problems(workflow):
    job = (workflow.get("jobs") or {}).get(JOB)
    if not isinstance(job, dict):
        raise ValueError(f"no job {JOB}")
    found = []
    if job.get("runs-on") != "${{ matrix.runner }}":
        found.append(f"job {JOB} runs on {job.get('runs-on')!r}, not on its matrix's runner")
    legs = matrix_legs((job.get("strategy") or {}).get("matrix") or {})
    expected = expected_legs()
    found += [f"leg missing: {' '.join(leg)}" for leg in sorted(expected - legs)]
    found += [f"leg not meant: {' '.join(str(v) for v in leg)}" for leg in sorted(legs - expected, key=str)]
    return found


def main(arguments):
    if len(arguments) != 1:
        print("usage: python3 windows_legs.py WORKFLOW", file=sys.stderr)
        return 2
    path = arguments[0]
    try:
        with open(path, encoding="utf-8") as file:
            found = problems(yaml.safe_load(file) or {})
    except (OSError, yaml.YAMLError, ValueError, AttributeError) as error:
        print(f"windows_legs.py: {path}: {str(error).splitlines()[0]}", file=sys.stderr)
        return 2
    for line in found:
        print(f"{path}: {line}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
