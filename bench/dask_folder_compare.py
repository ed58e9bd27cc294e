#!/usr/bin/env python3
"""The Dask example (examples/dask_folder.py) against the other ways to convert a folder
on one machine.

Generates a folder of photograph-like JPEGs and times, in interleaved rounds (each way once
per round, in turn, so that a slow moment of the machine falls on all of them alike), the
whole folder to 27-colour PNGs at full size:

- the example on a cluster of this machine with --workers 2;
- the example without Dask (--local: one picture after another);
- GNU parallel -j 2 running zarn-convert --full-size once per picture;
- zarn-convert --full-size -j 2 -o DIR on the whole folder, for reference.

Every way must write the same PNGs. Reports medians and the targets: the cluster at least
as fast as the example without Dask, and within 1.2 times GNU parallel; the exit status is
1 when one is missed.

    bench/dask_folder_compare.py [--build build/release] [--runs 3] [--pictures 200]
                                 [--size 2400x1600]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchcommon import report_targets

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(ROOT, "examples", "dask_folder.py")
PYTHON = "/usr/bin/python3"  # Debian's, with Dask

# The figures the example is held to.
LOCAL_RATIO = 1.0      # the cluster of 2 against the same script without Dask, at most
PARALLEL_RATIO = 1.2   # the cluster of 2 against GNU parallel over zarn-convert, at most


def make_pictures(folder, count, width, height):
    """`count` distinct photograph-like JPEGs: smooth colour fields with grain."""
    import numpy
    from PIL import Image

    os.makedirs(folder)
    rng = numpy.random.default_rng(1)
    y, x = numpy.mgrid[0:height, 0:width].astype(numpy.float32)
    for index in range(count):
        phase = index * 0.37
        red = 128 + 100 * numpy.sin(x / (180 + index) + phase) * numpy.cos(y / 230)
        green = 128 + 90 * numpy.sin((x + y) / (300 + 2 * index) - phase)
        blue = 128 + 110 * numpy.cos(y / (150 + index) + x / 700)
        samples = numpy.stack([red, green, blue], -1) + rng.normal(0, 12, (height, width, 3))
        Image.fromarray(numpy.clip(samples, 0, 255).astype(numpy.uint8)).save(
            os.path.join(folder, f"photo-{index:03}.jpg"), quality=90)


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {done.stderr.decode().strip()}")
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pictures", type=int, default=200)
    parser.add_argument("--size", default="2400x1600")
    args = parser.parse_args()
    width, height = map(int, args.size.split("x"))
    convert = os.path.abspath(os.path.join(args.build, "zarn-convert"))
    if not shutil.which("parallel"):
        sys.exit("GNU parallel is missing (Debian package parallel)")

    with tempfile.TemporaryDirectory() as scratch:
        pictures = os.path.join(scratch, "pictures")
        make_pictures(pictures, args.pictures, width, height)
        names = sorted(os.listdir(pictures))
        example = [PYTHON, EXAMPLE, pictures, "OUT", "-p", "27", "--convert", convert]
        ways = {
            "dask_folder.py --workers 2": example + ["--workers", "2"],
            "dask_folder.py --local": example + ["--local"],
            "parallel -j 2 zarn-convert": [
                "parallel", "-j", "2", convert, "--full-size", "-q", "-p", "27", "{}",
                "OUT/{/.}.png", ":::"] + [os.path.join(pictures, name) for name in names],
            "zarn-convert -j 2 -o": [convert, "--full-size", "-q", "-p", "27", "-j", "2",
                                     "-o", "OUT"] + [os.path.join(pictures, n) for n in names],
        }
        walls = {way: [] for way in ways}
        reference = None
        for _ in range(args.runs):
            for way, command in ways.items():
                out = os.path.join(scratch, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                walls[way].append(timed([out if part == "OUT" else
                                         part.replace("OUT/", out + "/") for part in command]))
                written = {}
                for name in sorted(os.listdir(out)):
                    with open(os.path.join(out, name), "rb") as png:
                        written[name] = hashlib.sha256(png.read()).digest()
                if len(written) != len(names):
                    sys.exit(f"{way} wrote {len(written)} PNGs of {len(names)}")
                reference = reference or written
                if written != reference:
                    sys.exit(f"{way} wrote other PNGs than the first way")

    load = os.getloadavg()
    print(f"{args.pictures} JPEGs of {width}x{height} to 27 colours at full size, medians of "
          f"{args.runs} interleaved rounds; load average {load[0]:.2f} at the end")
    medians = {way: statistics.median(times) for way, times in walls.items()}
    for way, median in medians.items():
        print(f"  {way:32} {median:8.1f} s")
    cluster = medians["dask_folder.py --workers 2"]
    missed, met = [], []
    for name, other, ratio in (("the example without Dask", "dask_folder.py --local",
                                LOCAL_RATIO),
                               ("GNU parallel over zarn-convert", "parallel -j 2 zarn-convert",
                                PARALLEL_RATIO)):
        line = (f"the cluster of 2 takes {cluster / medians[other]:.2f} x the time of {name} "
                f"(at most {ratio})")
        (met if cluster <= ratio * medians[other] else missed).append(line)
    return report_targets(missed, met)


if __name__ == "__main__":
    sys.exit(main())
