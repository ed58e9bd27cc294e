#!/usr/bin/env python3
"""End-to-end timing of zarn against common tools and a plain copy.

Generates test images at a quarter, half and the full size limit of each kind, then
times, several runs each: zarn through its dialogue (answers piped on standard input),
netpbm's pnmremap -floyd with an 8-colour map (colour) or pamditherbw -fs (greyscale),
and a plain copy (reading the input, writing a file the size of zarn's output).
Reports medians, the ratios, peak resident memory and every target that is missed.

    bench/compare.py [--build build/release] [--runs 5]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchcommon import report_targets, write_eight_colour_map

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (kind, label, width, height): a quarter, a half and all of each size limit.
SHAPES = [
    ("colour", "quarter", 605, 454),
    ("colour", "half", 856, 641),
    ("colour", "full", 1210, 908),
    ("grey", "quarter", 1050, 788),
    ("grey", "half", 1485, 1114),
    ("grey", "full", 2100, 1575),
]
MEMORY_LIMIT_KIB = 16 * 1024
PEER_RATIO = 0.10  # zarn within a tenth of the peer's time
COPY_RATIO = 2.0   # and within twice a plain copy


def run(command, stdin_bytes=None, stdout_path=None, cwd=None):
    """Runs a command; returns (wall seconds, peak resident KiB)."""
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=stdout,
                                   stderr=subprocess.DEVNULL, cwd=cwd)
        if stdin_bytes:
            process.stdin.write(stdin_bytes)
        process.stdin.close()
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
    finally:
        if stdout_path:
            stdout.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{command[0]} failed with status {status}")
    return wall, usage.ru_maxrss


def peak_memory_kib(command, stdin_bytes, cwd):
    """Peak resident memory of one run, measured by GNU time: the resource usage that
    Python sees for its child includes the interpreter's pages copied by the fork."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as report:
        run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command, stdin_bytes, cwd=cwd)
        return int(report.read().split()[-1])


def median_of(runs, make_command):
    walls, peaks = [], []
    for _ in range(runs):
        wall, peak = make_command()
        walls.append(wall)
        peaks.append(peak)
    return statistics.median(walls), max(peaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    zarn = os.path.join(args.build, "zarn")
    imagegen = os.path.join(args.build, "bench", "zarn_imagegen")
    for tool in (zarn, imagegen):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build with cmake --build {args.build}")
    for tool in ("pnmremap", "pamditherbw"):
        if shutil.which(tool) is None:
            sys.exit(f"missing {tool}: install the Debian package netpbm")

    missed = []
    work = tempfile.mkdtemp(prefix="zarn-bench-")
    try:
        write_eight_colour_map(os.path.join(work, "map8.ppm"))
        print(f"{'image':<24}{'zarn s':>9}{'peer s':>9}{'copy s':>9}"
              f"{'zarn/peer':>11}{'zarn/copy':>11}{'peak MiB':>10}")
        for kind, label, width, height in SHAPES:
            extension = "ppm" if kind == "colour" else "pgm"
            source = os.path.join(work, f"in.{extension}")
            with open(source, "wb") as image:
                subprocess.run([imagegen, str(width), str(height), extension], stdout=image,
                               check=True)
            output = os.path.join(work, f"out.{extension}")
            answers = (b"1\n3\n" if kind == "colour" else b"2\n") + \
                f"in.{extension}\nout.{extension}\nne\n".encode()

            def zarn_run():
                if os.path.exists(output):
                    os.remove(output)
                return run([zarn], answers, cwd=work)

            if kind == "colour":
                peer = [ "pnmremap", "-floyd", "-mapfile=" + os.path.join(work, "map8.ppm"),
                         source]
            else:
                peer = ["pamditherbw", "-fs", source]
            zarn_s, _ = median_of(args.runs, zarn_run)
            os.remove(output)
            zarn_peak = peak_memory_kib([zarn], answers, work)
            peer_s, _ = median_of(args.runs,
                                  lambda: run(peer, stdout_path=os.path.join(work, "peer.out")))
            copy_command = ["sh", "-c", f"rm -f copy.out && cat '{source}' >/dev/null && "
                                        f"cat '{output}' > copy.out"]
            copy_s, _ = median_of(args.runs, lambda: run(copy_command, cwd=work))
            name = f"{kind} {label} {width}x{height}"
            print(f"{name:<24}{zarn_s:9.3f}{peer_s:9.3f}{copy_s:9.3f}"
                  f"{zarn_s / peer_s:11.3f}{zarn_s / copy_s:11.2f}{zarn_peak / 1024:10.1f}")
            if label == "full":
                if zarn_s > PEER_RATIO * peer_s:
                    missed.append(f"{name}: {zarn_s:.3f} s is more than a tenth of the peer's "
                                  f"{peer_s:.3f} s")
                if zarn_s > COPY_RATIO * copy_s:
                    missed.append(f"{name}: {zarn_s:.3f} s is more than twice the copy's "
                                  f"{copy_s:.3f} s")
                if zarn_peak > MEMORY_LIMIT_KIB:
                    missed.append(f"{name}: peak memory {zarn_peak / 1024:.1f} MiB above 16 MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report_targets(missed)


if __name__ == "__main__":
    sys.exit(main())
