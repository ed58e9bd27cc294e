#!/usr/bin/env python3
"""End-to-end timing of zarn-convert against ImageMagick's one-command equivalent.

Generates photograph-like PNGs, one at zarn's colour limit (1210x908) and one camera-sized
(4000x3000, which must be scaled down), then times, several runs each, zarn-convert to an
8-colour PNG against `convert IN -dither FloydSteinberg -remap MAP OUT` with the same
8-colour map. Then converts a batch of 100 images with -j 1 and with -j 2. Reports
medians, peak resident memory per image (GNU time) and every target that is missed.

    bench/convert_compare.py [--build build/release] [--runs 5] [--batch 100]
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

# (label, width, height)
IMAGES = [
    ("at the limit", 1210, 908),
    ("camera-sized", 4000, 3000),
]
BATCH_SIZE = (800, 600)
PEER_RATIO = 0.5            # at most half of ImageMagick's time per image
BATCH_SPEEDUP = 1.6         # -j 2 at least 1.6 times the throughput of -j 1
MEMORY_LIMIT_KIB = 64 * 1024


def run(command, cwd=None):
    """Runs a command; returns its wall seconds."""
    start = time.perf_counter()
    completed = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if completed.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {completed.stderr.decode().strip()}")
    return wall


def peak_memory_kib(command, cwd=None):
    """Peak resident memory of one run by GNU time: the largest of the process and the
    children it waited for (zarn), not the Python interpreter's pages."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as report:
        run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command, cwd=cwd)
        return int(report.read().split()[-1])


def median_time(runs, command, output, cwd=None):
    walls = []
    for _ in range(runs):
        if os.path.exists(output):
            os.remove(output)
        walls.append(run(command, cwd=cwd))
    return statistics.median(walls)


def make_png(imagegen, width, height, path, seed=1):
    """A generated photograph-like image, made a PNG by ImageMagick."""
    plain = path + ".ppm"
    with open(plain, "wb") as image:
        subprocess.run([imagegen, str(width), str(height), "ppm", str(seed)], stdout=image,
                       check=True)
    subprocess.run(["convert", plain, path], check=True)
    os.remove(plain)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--batch", type=int, default=100)
    args = parser.parse_args()
    converter = os.path.join(args.build, "zarn-convert")
    imagegen = os.path.join(args.build, "bench", "zarn_imagegen")
    for tool in (converter, imagegen):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build with cmake --build {args.build}")
    if shutil.which("convert") is None:
        sys.exit("missing convert: install the Debian package imagemagick")

    missed = []
    work = tempfile.mkdtemp(prefix="zarn-convert-bench-")
    try:
        write_eight_colour_map(os.path.join(work, "map8.ppm"))
        print(f"{'image':<26}{'ours s':>9}{'magick s':>10}{'ours/magick':>13}"
              f"{'ours MiB':>10}{'magick MiB':>12}")
        for label, width, height in IMAGES:
            source = os.path.join(work, f"{width}x{height}.png")
            make_png(imagegen, width, height, source)
            ours_out = os.path.join(work, "ours.png")
            peer_out = os.path.join(work, "magick.png")
            ours = [converter, source, ours_out]
            peer = ["convert", source, "-dither", "FloydSteinberg", "-remap",
                    os.path.join(work, "map8.ppm"), peer_out]
            ours_s = median_time(args.runs, ours, ours_out)
            peer_s = median_time(args.runs, peer, peer_out)
            os.remove(ours_out)
            ours_peak = peak_memory_kib(ours)
            os.remove(peer_out)
            peer_peak = peak_memory_kib(peer)
            name = f"{label} {width}x{height}"
            print(f"{name:<26}{ours_s:9.3f}{peer_s:10.3f}{ours_s / peer_s:13.2f}"
                  f"{ours_peak / 1024:10.1f}{peer_peak / 1024:12.1f}")
            if ours_s > PEER_RATIO * peer_s:
                missed.append(f"{name}: {ours_s:.3f} s is more than half of ImageMagick's "
                              f"{peer_s:.3f} s")
            if ours_peak > MEMORY_LIMIT_KIB:
                missed.append(f"{name}: peak memory {ours_peak / 1024:.1f} MiB above 64 MiB")

        # The batch: distinct photographs, so that no cache flatters a run.
        inputs = os.path.join(work, "batch")
        os.mkdir(inputs)
        first = os.path.join(inputs, "photo-000.png")
        make_png(imagegen, *BATCH_SIZE, first)
        names = [first]
        for index in range(1, args.batch):
            name = os.path.join(inputs, f"photo-{index:03}.png")
            shutil.copyfile(first, name)
            names.append(name)
        print()
        print(f"{'batch of ' + str(args.batch) + ' at ' + 'x'.join(map(str, BATCH_SIZE)):<26}"
              f"{'wall s':>9}{'images/s':>10}")
        throughput = {}
        for jobs in (1, 2):
            walls = []
            for _ in range(max(1, args.runs // 2)):
                outputs = os.path.join(work, f"out-{jobs}")
                shutil.rmtree(outputs, ignore_errors=True)
                os.mkdir(outputs)
                walls.append(run([converter, "-j", str(jobs), "-o", outputs] + names))
            wall = statistics.median(walls)
            throughput[jobs] = args.batch / wall
            print(f"{'-j ' + str(jobs):<26}{wall:9.2f}{throughput[jobs]:10.1f}")
        speedup = throughput[2] / throughput[1]
        print(f"{'-j 2 / -j 1':<26}{speedup:19.2f}")
        if speedup < BATCH_SPEEDUP:
            missed.append(f"batch: -j 2 gives {speedup:.2f} times the throughput of -j 1, "
                          f"less than {BATCH_SPEEDUP}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report_targets(missed)


if __name__ == "__main__":
    sys.exit(main())
