#!/usr/bin/env python3
"""End-to-end timing of zarn-convert against GraphicsMagick and an earlier zarn-convert.

Generates photograph-like images and times, in interleaved rounds (each command once per
round, in turn, so that a slow moment of the machine falls on all of them alike), the
reduction to an 8-colour PNG:

- a 1210x908 PNG, zarn's colour limit: zarn-convert against `gm convert IN -map MAP OUT`;
- a 4000x3000 JPEG, scaled down to the limit: against
  `gm convert -size 2420x1816 IN -resize 1210x908 -map MAP OUT` (the size hint lets the
  JPEG decoder shrink while it reads, as zarn-convert's does);
- a batch of 50 distinct 800x600 PNGs with -j 1 and with -j 2;
- every palette of the 4000x3000 JPEG at once (-p all) and its contact sheet (--sheet),
  against one palette: the picture is decoded once for all of them;
- a 1210x908 JPEG with an Adobe RGB profile (converted to sRGB) against the same JPEG
  without it.

Each is also timed for the earlier zarn-convert given by --baseline, which must give the
same pixels. Reports medians, peak resident memory (GNU time) and each target as met or
missed; the exit status is 1 when one is missed.

    bench/convert_compare.py [--build build/release] [--baseline OLD/zarn-convert]
                             [--runs 5] [--batch 50]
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

LIMIT = (1210, 908)
CAMERA = (4000, 3000)
BATCH_SIZE = (800, 600)
# The figures zarn-convert is held to.
PEER_RATIO_AT_LIMIT = 0.35      # of GraphicsMagick's time, 1210x908 PNG
BASELINE_RATIO_AT_LIMIT = 0.45  # of the earlier zarn-convert's time, 1210x908 PNG
PEER_RATIO_CAMERA = 0.30        # of GraphicsMagick's time, 4000x3000 JPEG
MEMORY_LIMIT_MIB = 40           # peak, 1210x908 PNG
BASELINE_BATCH_SPEEDUP = 2.0    # images per second with -j 1, against the earlier one
BATCH_SPEEDUP = 1.8             # -j 2 against -j 1
ALL_PALETTES_RATIO = 2.5        # -p all against one palette, 4000x3000 JPEG
SHEET_RATIO = 2.0               # --sheet against one palette, 4000x3000 JPEG
PROFILE_RATIO = 1.3             # a JPEG with an Adobe RGB profile against the same without
ADOBE_RGB = "/usr/share/color/icc/ghostscript/a98.icc"


def run(command, cwd=None):
    """Runs a command; returns its wall seconds."""
    start = time.perf_counter()
    completed = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if completed.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {completed.stderr.decode().strip()}")
    return wall


def peak_memory_mib(command, cwd=None):
    """Peak resident memory of one run by GNU time: the largest of the process and the
    children it waited for, not the Python interpreter's pages."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as report:
        run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command, cwd=cwd)
        return int(report.read().split()[-1]) / 1024


def interleaved_medians(rounds, commands, prepare):
    """Median wall seconds of each named command, run once per round in turn; prepare()
    is called before every run (to remove the previous output)."""
    walls = {name: [] for name in commands}
    for _ in range(rounds):
        for name, command in commands.items():
            prepare(name)
            walls[name].append(run(command))
    return {name: statistics.median(values) for name, values in walls.items()}


def make_image(imagegen, width, height, path, seed=1):
    """A generated photograph-like image, a PNG or a JPEG (quality 90) by netpbm."""
    plain = subprocess.run([imagegen, str(width), str(height), "ppm", str(seed)],
                           stdout=subprocess.PIPE, check=True).stdout
    encoder = ["pnmtopng"] if path.endswith(".png") else ["pnmtojpeg", "-quality", "90"]
    with open(path, "wb") as image:
        subprocess.run(encoder, input=plain, stdout=image, check=True)


def same_pixels(first, second):
    """Whether two PNGs hold the same pixels, whatever the encoder packed them as."""
    def pixels(path):
        return subprocess.run(["pngtopam", path], stdout=subprocess.PIPE, check=True).stdout
    return pixels(first) == pixels(second)


class Targets:
    """Each target with its figures, as met or missed."""

    def __init__(self):
        self.met = []
        self.missed = []

    def check(self, ok, text):
        (self.met if ok else self.missed).append(text)


def compare_image(args, work, tools, targets, label, size, extension, peer_options, goals):
    """Times one image's conversion by every tool; checks the goals against the results.
    peer_options: GraphicsMagick's options before and after the input file;
    goals: (peer ratio, baseline ratio or None, memory limit MiB or None)."""
    width, height = size
    source = os.path.join(work, f"{width}x{height}.{extension}")
    make_image(tools["imagegen"], width, height, source)
    map8 = os.path.join(work, "map8.ppm")
    outputs = {name: os.path.join(work, f"{name}.png") for name in ("ours", "gm", "baseline")}
    commands = {
        "ours": [tools["ours"], source, outputs["ours"]],
        "gm": ["gm", "convert"] + peer_options[0] + [source] + peer_options[1]
              + ["-map", map8, outputs["gm"]],
    }
    if tools["baseline"]:
        commands["baseline"] = [tools["baseline"], source, outputs["baseline"]]

    def remove_output(name):
        if os.path.exists(outputs[name]):
            os.remove(outputs[name])

    medians = interleaved_medians(args.runs, commands, remove_output)
    peaks = {}
    for name, command in commands.items():
        remove_output(name)
        peaks[name] = peak_memory_mib(command)

    title = f"{label} {width}x{height} {extension.upper()}"
    print(f"{title:<34}{'median s':>9}{'peak MiB':>10}{'ours/this':>11}")
    names = {"ours": "zarn-convert", "gm": "GraphicsMagick", "baseline": "earlier zarn-convert"}
    for name in commands:
        ratio = "" if name == "ours" else f"{medians['ours'] / medians[name]:11.2f}"
        print(f"  {names[name]:<32}{medians[name]:9.3f}{peaks[name]:10.1f}{ratio}")
    print()

    peer_ratio, baseline_ratio, memory_limit = goals
    ratio = medians["ours"] / medians["gm"]
    targets.check(ratio <= peer_ratio,
                  f"{title}: {ratio:.2f} x GraphicsMagick's time (at most {peer_ratio})")
    if baseline_ratio is not None and tools["baseline"]:
        ratio = medians["ours"] / medians["baseline"]
        targets.check(ratio <= baseline_ratio, f"{title}: {ratio:.2f} x the earlier "
                      f"zarn-convert's time (at most {baseline_ratio})")
    if tools["baseline"]:
        targets.check(same_pixels(outputs["ours"], outputs["baseline"]),
                      f"{title}: the same pixels as the earlier zarn-convert")
    if memory_limit is not None:
        targets.check(peaks["ours"] <= memory_limit,
                      f"{title}: peak memory {peaks['ours']:.1f} MiB (at most {memory_limit})")


def compare_batch(args, work, tools, targets):
    """Times the batch with -j 1 and -j 2, ours and the earlier one interleaved."""
    inputs = os.path.join(work, "batch")
    os.mkdir(inputs)
    # Distinct photographs, so that no cache flatters a run.
    names = []
    for index in range(args.batch):
        name = os.path.join(inputs, f"photo-{index:03}.png")
        make_image(tools["imagegen"], *BATCH_SIZE, name, seed=index + 1)
        names.append(name)
    commands = {}
    for who in ("ours", "baseline"):
        if tools[who]:
            for jobs in (1, 2):
                output = os.path.join(work, f"out-{who}-{jobs}")
                commands[(who, jobs, output)] = [tools[who], "-j", str(jobs), "-o", output] + names

    def fresh_output_folder(key):
        shutil.rmtree(key[2], ignore_errors=True)
        os.mkdir(key[2])

    medians = interleaved_medians(args.runs, commands, fresh_output_folder)
    print(f"{f'batch of {args.batch} at {BATCH_SIZE[0]}x{BATCH_SIZE[1]} PNG':<34}"
          f"{'median s':>9}{'images/s':>10}")
    rate = {}
    for (who, jobs, _), wall in medians.items():
        rate[(who, jobs)] = args.batch / wall
        name = "zarn-convert" if who == "ours" else "earlier zarn-convert"
        print(f"  {name + ' -j ' + str(jobs):<32}{wall:9.2f}{rate[(who, jobs)]:10.1f}")

    speedup = rate[("ours", 2)] / rate[("ours", 1)]
    targets.check(speedup >= BATCH_SPEEDUP,
                  f"batch: -j 2 gives {speedup:.2f} x the images per second of -j 1 "
                  f"(at least {BATCH_SPEEDUP})")
    if tools["baseline"]:
        speedup = rate[("ours", 1)] / rate[("baseline", 1)]
        targets.check(speedup >= BASELINE_BATCH_SPEEDUP,
                      f"batch: -j 1 gives {speedup:.2f} x the earlier zarn-convert's images "
                      f"per second (at least {BASELINE_BATCH_SPEEDUP})")


def compare_palettes(args, work, tools, targets):
    """Times -p all and --sheet of the camera-sized JPEG against one palette."""
    source = os.path.join(work, f"{CAMERA[0]}x{CAMERA[1]}.jpg")
    if not os.path.exists(source):
        make_image(tools["imagegen"], *CAMERA, source)
    folder = os.path.join(work, "palettes")
    commands = {
        "one palette": [tools["ours"], source, os.path.join(folder, "one.png")],
        "-p all": [tools["ours"], "-q", "-p", "all", source, os.path.join(folder, "all.png")],
        "--sheet": [tools["ours"], "-q", "--sheet", os.path.join(folder, "sheet.png"), source],
    }

    def fresh_folder(_):
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)

    medians = interleaved_medians(args.runs, commands, fresh_folder)
    print(f"{f'palettes of {CAMERA[0]}x{CAMERA[1]} JPG':<34}{'median s':>9}{'x one':>10}")
    for name, wall in medians.items():
        print(f"  {name:<32}{wall:9.3f}{wall / medians['one palette']:10.2f}")
    print()
    for name, limit in (("-p all", ALL_PALETTES_RATIO), ("--sheet", SHEET_RATIO)):
        ratio = medians[name] / medians["one palette"]
        targets.check(ratio <= limit, f"{name} of the camera-sized JPEG: {ratio:.2f} x one "
                      f"palette's time (at most {limit})")


def with_profile(jpeg, profile, path):
    """The JPEG with the ICC profile in an APP2 marker after its start: the same image data."""
    with open(jpeg, "rb") as source, open(profile, "rb") as icc:
        data, icc_bytes = source.read(), icc.read()
    marker = b"ICC_PROFILE\0\x01\x01" + icc_bytes
    with open(path, "wb") as out:
        out.write(data[:2] + b"\xff\xe2" + (len(marker) + 2).to_bytes(2, "big") + marker + data[2:])


def compare_profile(args, work, tools, targets):
    """Times the JPEG at the limit with and without an Adobe RGB profile, interleaved."""
    plain = os.path.join(work, "plain.jpg")
    make_image(tools["imagegen"], *LIMIT, plain)
    profiled = os.path.join(work, "adobe-rgb.jpg")
    with_profile(plain, ADOBE_RGB, profiled)
    outputs = {name: os.path.join(work, f"{name}.png") for name in ("plain", "profiled")}
    commands = {"plain": [tools["ours"], plain, outputs["plain"]],
                "profiled": [tools["ours"], profiled, outputs["profiled"]]}

    def remove_output(name):
        if os.path.exists(outputs[name]):
            os.remove(outputs[name])

    medians = interleaved_medians(args.runs, commands, remove_output)
    print(f"{'colour profile 1210x908 JPG':<34}{'median s':>9}")
    print(f"  {'without a profile':<32}{medians['plain']:9.3f}")
    print(f"  {'with Adobe RGB':<32}{medians['profiled']:9.3f}")
    print()
    ratio = medians["profiled"] / medians["plain"]
    targets.check(ratio <= PROFILE_RATIO, f"Adobe RGB JPEG: {ratio:.2f} x the same JPEG without "
                  f"its profile (at most {PROFILE_RATIO})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--baseline", help="an earlier build's zarn-convert to compare with")
    parser.add_argument("--runs", type=int, default=5, help="interleaved rounds")
    parser.add_argument("--batch", type=int, default=50, help="images in the batch")
    args = parser.parse_args()
    tools = {
        "ours": os.path.join(args.build, "zarn-convert"),
        "imagegen": os.path.join(args.build, "bench", "zarn_imagegen"),
        "baseline": os.path.abspath(args.baseline) if args.baseline else None,
    }
    for name, tool in tools.items():
        if tool and not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}" + ("" if name == "baseline" else
                                          f": build with cmake --build {args.build}"))
    for program, package in (("gm", "graphicsmagick"), ("pnmtojpeg", "netpbm"),
                             ("/usr/bin/time", "time")):
        if shutil.which(program) is None:
            sys.exit(f"missing {program}: install the Debian package {package}")
    if not os.path.exists(ADOBE_RGB):
        sys.exit(f"missing {ADOBE_RGB}: install the Debian package libgs-common")

    targets = Targets()
    work = tempfile.mkdtemp(prefix="zarn-convert-bench-")
    try:
        write_eight_colour_map(os.path.join(work, "map8.ppm"))
        compare_image(args, work, tools, targets, "at the limit", LIMIT, "png", ([], []),
                      (PEER_RATIO_AT_LIMIT, BASELINE_RATIO_AT_LIMIT, MEMORY_LIMIT_MIB))
        compare_image(args, work, tools, targets, "camera-sized", CAMERA, "jpg",
                      (["-size", f"{2 * LIMIT[0]}x{2 * LIMIT[1]}"],
                       ["-resize", f"{LIMIT[0]}x{LIMIT[1]}"]),
                      (PEER_RATIO_CAMERA, None, None))
        compare_batch(args, work, tools, targets)
        compare_palettes(args, work, tools, targets)
        compare_profile(args, work, tools, targets)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if not tools["baseline"]:
        print("no --baseline: the targets against the earlier zarn-convert are not checked")
    return report_targets(targets.missed, targets.met)


if __name__ == "__main__":
    sys.exit(main())
