#!/usr/bin/env python3
"""Whole-process launch latency: from the start of a launcher to its end, the companion started.

Natively, dist/posix/LauncherKestrel against the floor (bench/posix/floor.c: the lock, the spawn,
exit). Under Wine, dist/x64/LauncherKestrel.exe against the floor (kit/fixtures/floor.c: the same
Win32 calls) and against what a user would write instead, `cmd /c start`; and the shipped
dist/x86/LauncherKestrel.exe against the floor built for x86, as 32-bit processes in the same
64-bit prefix, started by the same timer in the same run. Then the refused launch: another
process holds the instance mutex, and each launcher and floor finds it and ends.

Runs are interleaved, so that a change in the machine's load touches every candidate alike; the
table gives medians and each candidate's ratio to the floor of its group, all from this one
invocation. Where this machine cannot run 32-bit Windows programs, the x86 rows are left out and
the reason is printed; with CI=true on amd64 the run fails instead.

Then the check kit's own benchmark (dist/windows-check/KestrelBench.exe), the program a maintainer
runs on Windows, under Wine against both builds: its lines as it prints them there.

    python3 bench/bench.py [--native-rounds N] [--wine-rounds N] [--kit-rounds N]
"""

import argparse
import collections
import contextlib
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests" / "wine"), str(ROOT / "tools")]
import wine_prefixes  # noqa: E402
import winerun  # noqa: E402

WORK = ROOT / "build" / "bench"
ARGUMENTS = ["/a", "b c"]
WINE_TAIL = '/a "b c"'
MUTEX_NAME = "{7C3E91A4-2D6B-4f08-9A5E-C41B7D0E83F2}"
# The holder fixture lets go of the mutex of its own after two minutes, so that it never outlives
# a lost test run; each holder serves a stretch of rounds that ends well before that.
ROUNDS_PER_HOLDER = 40

# One program the Wine timer starts: the group it is compared within (`where`), its name there,
# its command line, and how many processes must run in its job: itself and the companion it
# launched, or itself alone where it is to be refused.
WineCandidate = collections.namedtuple("WineCandidate", "where name program command_line processes")


def stage(folder, files):
    folder = winerun.fresh_directory(folder)
    for name, source in files.items():
        shutil.copy(source, folder / name)
    return folder


def time_native(rounds):
    folder = stage(WORK / "posix", {
        "LauncherKestrel": ROOT / "dist" / "posix" / "LauncherKestrel",
        "KestrelFloor": ROOT / "build" / "posix" / "bench" / "kestrel_bench_floor",
        "Quillmere.exe": ROOT / "build" / "posix" / "bench" / "kestrel_bench_companion",
    })
    candidates = {"launcher": folder / "LauncherKestrel", "floor": folder / "KestrelFloor"}
    # Both take their lock in a runtime directory, as in a user's session.
    environment = dict(os.environ, XDG_RUNTIME_DIR=str(winerun.fresh_directory(WORK / "runtime")))
    os.chmod(environment["XDG_RUNTIME_DIR"], 0o700)
    times = {name: [] for name in candidates}
    names = list(candidates)
    for round_number in range(rounds):
        for i in range(len(names)):
            name = names[(round_number + i) % len(names)]
            program = str(candidates[name])
            started = time.perf_counter_ns()
            pid = os.posix_spawn(program, [program] + ARGUMENTS, environment)
            _, status = os.waitpid(pid, 0)
            ended = time.perf_counter_ns()
            if os.waitstatus_to_exitcode(status) != 0:
                raise SystemExit(f"{name} failed")
            times[name].append((ended - started) / 1e6)
            time.sleep(0.002)  # the companion, in a session of its own, ends in the meantime
    peak_rss = ROOT / "build" / "posix" / "bench" / "kestrel_bench_peak_rss"
    peak_kib = [int(subprocess.run([peak_rss, candidates["launcher"]] + ARGUMENTS, env=environment,
                                   capture_output=True, text=True, check=True).stdout) for _ in range(20)]
    return times, statistics.median(peak_kib)


def stage_wine(prefix, arch):
    """A launcher folder of one architecture, the floor beside the launcher; its Windows path.
    It lies on the prefix's own drive C:, so that no part of the checkout's path reaches cmd's
    command line, where cmd would read a pair of percent signs as a variable to expand."""
    tools = ROOT / "build" / arch / "bench"
    stage(prefix.directory / "drive_c" / "kestrel-bench" / f"wine-{arch}", {
        "LauncherKestrel.exe": ROOT / "dist" / arch / "LauncherKestrel.exe",
        "KestrelFloor.exe": tools / "kestrel_bench_floor.exe",
        "Quillmere.exe": tools / "kestrel_bench_companion.exe",
    })
    return f"C:\\kestrel-bench\\wine-{arch}"


def launcher_and_floor(where, folder, processes):
    return [WineCandidate(where, name, f"{folder}\\{program}", f'"{folder}\\{program}" {WINE_TAIL}', processes)
            for name, program in (("launcher", "LauncherKestrel.exe"), ("floor", "KestrelFloor.exe"))]


def run_timer(prefix, rounds, candidates):
    """One run of the timer, every candidate once a round; {(where, name): [milliseconds]}. Ends
    the benchmark when a candidate could not start, failed, hung or started the wrong processes."""
    request = WORK / "wine-request.bin"
    result = WORK / "wine-result.txt"
    result.unlink(missing_ok=True)
    fields = [str(rounds)]
    for index, candidate in enumerate(candidates):
        fields += [str(index), candidate.program, candidate.command_line, ""]
    request.write_bytes("".join(f + "\0" for f in fields).encode("utf-16-le"))
    timer = ROOT / "build" / "x64" / "bench" / "kestrel_bench_timer.exe"
    code, _ = prefix.run([winerun.WINE64, timer, winerun.windows_path(request), winerun.windows_path(result)],
                         timeout=3600)
    if code != 0:
        raise SystemExit(f"the Wine timer failed ({code})")
    times = {(c.where, c.name): [] for c in candidates}
    for line in result.read_text(encoding="utf-16-le" if result.read_bytes()[1:2] == b"\0" else "utf-8").splitlines():
        index, milliseconds, exit_code, processes = line.split()
        candidate = candidates[int(index)]
        what = f"{candidate.where} {candidate.name}"
        if float(milliseconds) < 0:
            raise SystemExit(f"{what} could not be started")
        if int(exit_code) != 0:
            raise SystemExit(f"{what} ended with exit code {exit_code} (259: still running after 30 s)")
        if int(processes) != candidate.processes:
            raise SystemExit(f"{what}: {processes} processes ran in its job, not {candidate.processes}")
        times[(candidate.where, candidate.name)].append(float(milliseconds))
    for (where, name), samples in times.items():
        if len(samples) != rounds:
            raise SystemExit(f"{where} {name}: the timer gave {len(samples)} runs, not {rounds}")
    return times


@contextlib.contextmanager
def instance_mutex_held(prefix):
    """The instance mutex, held by the tests' holder fixture for as long as the block runs."""
    ready, stop = WORK / "holder.ready", WORK / "holder.stop"
    ready.unlink(missing_ok=True)
    stop.unlink(missing_ok=True)
    holder = prefix.spawn([winerun.WINE64, ROOT / "build" / "x64" / "fixtures" / "kestrel_holder.exe", "mutex",
                           MUTEX_NAME, winerun.windows_path(ready), winerun.windows_path(stop)])
    try:
        if not winerun.wait_for(lambda: ready.exists() or holder.poll() is not None, 60) or not ready.exists():
            raise SystemExit(f"the holder fixture did not take the instance mutex ({holder.poll()})")
        yield
    finally:
        stop.touch()
        holder.wait(timeout=60)


def run_kit_bench(prefix, arch, rounds):
    """The check kit's benchmark (KestrelBench.exe, x86), as a maintainer runs it on Windows,
    against the launcher of `arch`: its lines. Ends the benchmark when it could not time."""
    report = WORK / f"kit-bench-{arch}.txt"
    report.unlink(missing_ok=True)
    kit_bench = ROOT / "dist" / "windows-check" / "KestrelBench.exe"
    code, errors = prefix.run([winerun.LOADERS["x86"], kit_bench, "--rounds", str(rounds), "--report",
                               winerun.windows_path(report), winerun.windows_path(ROOT / "dist" / arch / "LauncherKestrel.exe")],
                              timeout=3600)
    lines = report.read_text(encoding="utf-8-sig").splitlines() if report.exists() else []
    if code != 0:
        raise SystemExit(f"the kit's benchmark failed against the {arch} launcher ({code}): "
                         + " / ".join(lines[-1:] or [errors.strip()]))
    return lines


def time_wine(rounds, kit_rounds):
    """{(where, name): [milliseconds]} for every Wine candidate, why the x86 ones are missing
    (None when they are not), and the kit benchmark's lines for each launcher ({} without x86)."""
    # Nothing runs in the prefix after the benchmark, so its server ends with it.
    with winerun.Prefix(wine_prefixes.BENCH_PREFIX).serving(stop_after=True) as prefix:
        x64 = stage_wine(prefix, "x64")
        launches = launcher_and_floor("Wine x64", x64, 2) + [
            # cmd, its console host, Wine's start.exe and the companion
            WineCandidate("Wine x64", "cmd-start", "C:\\windows\\system32\\cmd.exe",
                          f'cmd.exe /c start "" /D "{x64}" "{x64}\\Quillmere.exe" {WINE_TAIL}', 4)]
        refusals = launcher_and_floor("Wine x64 refused", x64, 1)
        x86_missing = winerun.why_programs_cannot_run(prefix, "x86",
                                                      ROOT / "build" / "x86" / "fixtures" / "kestrel_holder.exe")
        if x86_missing is None:
            # 32-bit processes in the 64-bit prefix, started by the same 64-bit timer: Wine starts
            # them through its 32-bit loader, as it would for a 32-bit parent.
            x86 = stage_wine(prefix, "x86")
            launches += launcher_and_floor("Wine x86", x86, 2)
            refusals += launcher_and_floor("Wine x86 refused", x86, 1)

        times = run_timer(prefix, rounds, launches)
        for stretch in range(0, rounds, ROUNDS_PER_HOLDER):
            with instance_mutex_held(prefix):
                for key, samples in run_timer(prefix, min(ROUNDS_PER_HOLDER, rounds - stretch), refusals).items():
                    times.setdefault(key, []).extend(samples)
        # The kit's program is x86, so it needs what the x86 rows need.
        kit = {} if x86_missing else {arch: run_kit_bench(prefix, arch, kit_rounds) for arch in ("x86", "x64")}
    return times, x86_missing, kit


def imported_dlls(executable):
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(executable)], capture_output=True, text=True,
                          check=True).stdout
    return [line.split(":", 1)[1].strip() for line in dump.splitlines() if "DLL Name:" in line]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--native-rounds", type=int, default=400)
    parser.add_argument("--wine-rounds", type=int, default=200)
    parser.add_argument("--kit-rounds", type=int, default=100)
    options = parser.parse_args()
    for name in ("native_rounds", "wine_rounds", "kit_rounds"):
        if getattr(options, name) < 1:
            parser.error(f"--{name.replace('_', '-')} {getattr(options, name)}: at least one round")

    native, peak_kib = time_native(options.native_rounds)
    wine, x86_missing, kit = time_wine(options.wine_rounds, options.kit_rounds)

    groups = {"native": native}
    for where in ("Wine x64", "Wine x86", "Wine x64 refused", "Wine x86 refused"):
        times = {name: samples for (group, name), samples in wine.items() if group == where}
        if times:
            groups[where] = times
    rows = []
    for where, times in groups.items():
        floor = statistics.median(times["floor"])
        for name, samples in times.items():
            median = statistics.median(samples)
            rows.append((where, name, len(samples), median, median / floor))

    shipped = ROOT / "dist" / "x86" / "LauncherKestrel.exe"
    dlls = imported_dlls(shipped)
    print(f"Machine: {platform.machine()}, {os.cpu_count()} cores, {platform.platform()}")
    print()
    print("| where | candidate | runs | median ms | vs floor |")
    print("| --- | --- | ---: | ---: | ---: |")
    for where, name, runs, median, ratio in rows:
        print(f"| {where} | {name} | {runs} | {median:.3f} | {ratio:.3f}x |")
    print()
    if x86_missing:
        print(f"Wine x86 rows left out: {x86_missing}")
    print(f"dist/x86/LauncherKestrel.exe: {shipped.stat().st_size} bytes, {len(dlls)} imported DLLs ({', '.join(dlls)})")
    print(f"native launcher peak resident memory (median): {peak_kib:.0f} KiB")
    for arch, lines in kit.items():
        print()
        print(f"The check kit's benchmark (dist/windows-check/KestrelBench.exe, as it runs on Windows) "
              f"under Wine, against dist/{arch}/LauncherKestrel.exe:")
        print("\n".join(lines))


if __name__ == "__main__":
    main()
