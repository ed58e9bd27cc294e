#!/usr/bin/python3
"""Timing of zarn's library from Python, and of zarn-convert --full-size, against the C++
engine itself and the peers.

In interleaved rounds (each measurement once per round, in turn, so that a slow moment of
the machine falls on all of them alike), on a generated photograph-like image:

- zarn.reduce on a 1210x908 colour array to 8 colours, against the engine's own pass on
  the same samples (dither_bench's diffuse/eight_colour, which the samples are handed to)
  and the C face's whole call (dither_bench's reduce/eight_colour), and beside Pillow's
  quantize to the same 8 colours with Floyd-Steinberg dithering; zarn.reduce and Pillow's
  quantize to zarn's 27 colours beside them;
- zarn.reduce_image against Pillow's own Floyd-Steinberg quantize to the same palette, 8
  and 27 colours, on a 6000x4000 (24 MP) JPEG opened and decoded by Pillow: the processor
  time of the step itself and the peak memory of the whole process (each run a process of
  its own, numpy and zarn imported in both);
- two Python threads, each reducing its own 1210x908 images, against one thread: images
  per second;
- zarn-convert --full-size on a 4000x3000 JPEG against `gm convert IN -map MAP OUT` at the
  same size, both to an 8-colour PNG, with the peak memory of each.

Reports medians, each ratio as the median of the ratios within the rounds, and each
target as met or missed; the exit status is 1 when one is missed. --baseline names the
module folder of an earlier build (its build/python, or a copy of it), whose
reduce_image is measured in the same rounds beside this one's; --image-only measures
reduce_image and Pillow's quantize alone.
Run it with Debian's python3, on an idle machine, after building the release tree:

    bench/library_compare.py [--build build/release] [--runs 7] [--baseline DIR]
                             [--image-only]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from benchcommon import report_targets, write_eight_colour_map

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LIMIT = (1210, 908)
CAMERA = (4000, 3000)
PHOTO = (6000, 4000)
# The figures the library is held to.
ENGINE_RATIO = 1.1        # zarn.reduce against the engine's own pass, at most
THREAD_SPEEDUP = 1.8      # two threads' images per second against one thread's, at least
FULL_SIZE_RATIO = 2.0     # zarn-convert --full-size against GraphicsMagick, at most
IMAGE_RATIO = 1.0         # reduce_image against Pillow's quantize, processor time and peak
                          # memory, below
CALLS_PER_ROUND = 5       # in-process calls timed per round; their median counts


def photograph(imagegen, width, height, path, seed=1):
    """The project's photograph-like image (bench/imagegen.cpp), as raw PPM bytes, and saved
    as a JPEG at `path` when given."""
    plain = subprocess.run([imagegen, str(width), str(height), "ppm", str(seed)],
                           stdout=subprocess.PIPE, check=True).stdout
    raw = subprocess.run(["ppmtoppm"], input=plain, stdout=subprocess.PIPE, check=True).stdout
    if path:
        with open(path, "wb") as jpeg:
            subprocess.run(["pnmtojpeg", "-quality", "90"], input=plain, stdout=jpeg, check=True)
    return raw


def samples_of(numpy, raw, width, height):
    return numpy.frombuffer(raw[-width * height * 3:], numpy.uint8).reshape(height, width, 3)


def median_call_ms(call):
    walls = []
    for _ in range(CALLS_PER_ROUND):
        start = time.perf_counter()
        call()
        walls.append(time.perf_counter() - start)
    return 1000 * statistics.median(walls)


def engine_ms(dither_bench, samples_file):
    """dither_bench's medians, in ms, on the samples of the file."""
    result = subprocess.run(
        [dither_bench, "--benchmark_filter=^(diffuse|reduce)/eight_colour$",
         f"--benchmark_repetitions={CALLS_PER_ROUND}", "--benchmark_report_aggregates_only=true",
         "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
        env=dict(os.environ, ZARN_BENCH_SAMPLES=samples_file), stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL, check=True)
    found = {}
    for run in json.loads(result.stdout)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            found[run["run_name"].split("/")[0]] = run["real_time"]
    return found["diffuse"], found["reduce"]


def images_per_second(zarn, images, threads):
    """Each thread reduces its own image `rounds` times: all the images done per second, and
    the process's processor time over the wall time (near the number of threads when they
    truly run side by side, whatever else the machine is doing; near 1 under one lock)."""
    rounds = 6
    def work(image):
        for _ in range(rounds):
            zarn.reduce(image, "8")
    workers = [threading.Thread(target=work, args=(images[i],)) for i in range(threads)]
    start, processor = time.perf_counter(), time.process_time()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    wall = time.perf_counter() - start
    return threads * rounds / wall, (time.process_time() - processor) / wall


# One Pillow image reduced in a process of its own: the step's processor time. The peak
# memory of the whole process is GNU time's: a process's own high-water mark starts from
# that of the process that forked it.
IMAGE_STEP = """
import sys, time
sys.path.insert(0, sys.argv[1])
import numpy, zarn
from PIL import Image
image = Image.open(sys.argv[2])
image.load()
start = time.process_time()
if sys.argv[3] == "zarn":
    reduced = zarn.reduce_image(image, sys.argv[4])
else:
    palette = Image.new("P", (1, 1))
    palette.putpalette(zarn.palette(sys.argv[4]).tobytes())
    reduced = image.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)
print(time.process_time() - start)
"""


def image_step(module_folder, picture, who, palette):
    """The step's processor time in seconds and the process's peak memory in MiB."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as report:
        out = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, sys.executable,
                              "-c", IMAGE_STEP, module_folder, picture, who, palette],
                             stdout=subprocess.PIPE, check=True, text=True).stdout
        return float(out), int(report.read().split()[-1]) / 1024


def timed_command(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def peak_memory_mib(command):
    """Peak resident memory of one run, by GNU time."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1]) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=7, help="interleaved rounds")
    parser.add_argument("--baseline", help="an earlier build's module folder (build/python)")
    parser.add_argument("--image-only", action="store_true",
                        help="only reduce_image against Pillow's quantize on the 24 MP JPEG")
    args = parser.parse_args()
    if args.baseline and not os.path.exists(os.path.join(args.baseline, "zarn", "__init__.py")):
        sys.exit(f"no module zarn in {args.baseline}")
    sys.path.insert(0, os.path.join(args.build, "python"))
    try:
        import numpy
        import zarn
        from PIL import Image
    except ImportError as error:
        sys.exit(f"{error}: build {args.build} and run this with Debian's /usr/bin/python3")
    tools = {
        "dither_bench": os.path.join(args.build, "bench", "dither_bench"),
        "imagegen": os.path.join(args.build, "bench", "zarn_imagegen"),
        "zarn-convert": os.path.join(args.build, "zarn-convert"),
    }
    for tool in tools.values():
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build with cmake --build {args.build}")
    for program, package in (("gm", "graphicsmagick"), ("pnmtojpeg", "netpbm"),
                             ("/usr/bin/time", "time")):
        if shutil.which(program) is None:
            sys.exit(f"missing {program}: install the Debian package {package}")

    start_load = os.getloadavg()
    work = tempfile.mkdtemp(prefix="zarn-library-bench-")
    try:
        samples = samples_of(numpy, photograph(tools["imagegen"], *LIMIT, None), *LIMIT)
        samples_file = os.path.join(work, "samples.raw")
        samples.tofile(samples_file)
        second = samples_of(numpy, photograph(tools["imagegen"], *LIMIT, None, seed=2), *LIMIT)
        picture = Image.fromarray(samples)
        eight = Image.new("P", (1, 1))
        eight.putpalette(zarn.palette("8").tobytes())
        twenty_seven = Image.new("P", (1, 1))
        twenty_seven.putpalette(zarn.palette("27").tobytes())
        photo = os.path.join(work, "photo.jpg")
        photograph(tools["imagegen"], *PHOTO, photo)
        module_folder = os.path.join(args.build, "python")
        camera = os.path.join(work, "camera.jpg")
        if not args.image_only:
            photograph(tools["imagegen"], *CAMERA, camera)
        map8 = os.path.join(work, "map8.ppm")
        write_eight_colour_map(map8)
        full_size = [tools["zarn-convert"], "-f", "--full-size", camera,
                     os.path.join(work, "ours.png")]
        peer = ["gm", "convert", camera, "-map", map8, os.path.join(work, "gm.png")]

        players = ("zarn", "pillow") + (("baseline",) if args.baseline else ())
        steps = [(who, palette) for palette in ("8", "27") for who in players]
        figures = {name: [] for name in ("engine", "library", "python", "pillow", "python 27",
                                       "pillow 27", "one thread", "two threads",
                                       "two threads busy", "full size", "gm")}
        for who, palette in steps:
            figures[f"{who} {palette} cpu"] = []
            figures[f"{who} {palette} peak"] = []
        for _ in range(args.runs):
            for who, palette in steps:
                folder = args.baseline if who == "baseline" else module_folder
                seconds, mib = image_step(folder, photo, "pillow" if who == "pillow" else "zarn",
                                          palette)
                figures[f"{who} {palette} cpu"].append(seconds)
                figures[f"{who} {palette} peak"].append(mib)
            if args.image_only:
                continue
            engine, library = engine_ms(tools["dither_bench"], samples_file)
            figures["engine"].append(engine)
            figures["library"].append(library)
            figures["python"].append(median_call_ms(lambda: zarn.reduce(samples, "8")))
            figures["pillow"].append(median_call_ms(
                lambda: picture.quantize(palette=eight, dither=Image.Dither.FLOYDSTEINBERG)))
            figures["python 27"].append(median_call_ms(lambda: zarn.reduce(samples, "27")))
            figures["pillow 27"].append(median_call_ms(
                lambda: picture.quantize(palette=twenty_seven,
                                         dither=Image.Dither.FLOYDSTEINBERG)))
            figures["one thread"].append(images_per_second(zarn, [samples], 1)[0])
            rate, busy = images_per_second(zarn, [samples, second], 2)
            figures["two threads"].append(rate)
            figures["two threads busy"].append(busy)
            figures["full size"].append(timed_command(full_size))
            figures["gm"].append(timed_command(peer))
        medians = {name: statistics.median(values) for name, values in figures.items()
                   if values}
        # The machine's speed drifts from round to round (a shared virtual machine more
        # than most): each ratio is the median of the ratios within the rounds.
        def ratio(first, second):
            return statistics.median(a / b for a, b in zip(figures[first], figures[second]))
        ratios = {}
        for palette in ("8", "27"):
            for what in ("cpu", "peak"):
                for who in players:
                    ratios[f"{who} {palette} {what}"] = ratio(f"{who} {palette} {what}",
                                                              f"pillow {palette} {what}")
        if not args.image_only:
            peaks = {"full size": peak_memory_mib(full_size), "gm": peak_memory_mib(peer)}
            ratios.update({name: ratio(name, "engine") for name in ("engine", "library",
                                                                    "python", "pillow")})
            ratios["threads"] = ratio("two threads", "one thread")
            ratios["full size"] = ratio("full size", "gm")
            ratios["pillow to python"] = ratio("pillow", "python")
            ratios["pillow to python 27"] = ratio("pillow 27", "python 27")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    load = os.getloadavg()
    print(f"load average {start_load[0]:.2f} at the start, {load[0]:.2f} at the end (this "
          f"benchmark included); medians of {args.runs} interleaved rounds\n")
    if not args.image_only:
        print(f"{'1210x908 colour to 8 colours':<44}{'median ms':>10}{'/engine':>9}")
        for name, label in (("engine", "C++ engine's own pass (dither_bench)"),
                            ("library", "zarn_reduce, the C face's whole call"),
                            ("python", "zarn.reduce (Python)"),
                            ("pillow", "Pillow quantize, FLOYDSTEINBERG")):
            print(f"  {label:<42}{medians[name]:10.1f}{ratios[name]:9.2f}")
        print(f"\n{'1210x908 colour to 27 colours':<44}{'median ms':>10}")
        print(f"  {'zarn.reduce (Python)':<42}{medians['python 27']:10.1f}")
        print(f"  {'Pillow quantize, FLOYDSTEINBERG':<42}{medians['pillow 27']:10.1f}\n")
    print(f"{'6000x4000 JPEG opened by Pillow, reduced':<44}{'CPU s':>10}{'/Pillow':>9}"
          f"{'peak MiB':>10}{'/Pillow':>9}")
    labels = {"zarn": "zarn.reduce_image", "baseline": "the baseline's reduce_image",
              "pillow": "Pillow quantize"}
    for palette in ("8", "27"):
        for who in players:
            print(f"  {labels[who] + ', ' + palette + ' colours':<42}"
                  f"{medians[f'{who} {palette} cpu']:10.3f}{ratios[f'{who} {palette} cpu']:9.3f}"
                  f"{medians[f'{who} {palette} peak']:10.1f}"
                  f"{ratios[f'{who} {palette} peak']:9.3f}")
    if not args.image_only:
        print(f"\n{'threads reducing 1210x908 images':<44}{'images/s':>10}")
        print(f"  {'one thread':<42}{medians['one thread']:10.1f}")
        print(f"  {'two threads':<42}{medians['two threads']:10.1f}   "
              f"({ratios['threads']:.2f} x; processor / wall time "
              f"{medians['two threads busy']:.2f})")
        print(f"\n{'4000x3000 JPEG to an 8-colour PNG':<44}{'median s':>10}{'peak MiB':>10}")
        print(f"  {'zarn-convert --full-size':<42}{medians['full size']:10.3f}"
              f"{peaks['full size']:10.1f}")
        print(f"  {'gm convert -map':<42}{medians['gm']:10.3f}{peaks['gm']:10.1f}")

    met, missed = [], []
    def check(ok, text):
        (met if ok else missed).append(text)
    if not args.image_only:
        value = ratios["python"]
        check(value <= ENGINE_RATIO,
              f"zarn.reduce: {value:.2f} x the engine's own pass (at most {ENGINE_RATIO})")
        speedup = ratios["threads"]
        check(speedup >= THREAD_SPEEDUP, f"two threads: {speedup:.2f} x one thread's images "
              f"per second (at least {THREAD_SPEEDUP})")
        value = ratios["full size"]
        check(value <= FULL_SIZE_RATIO, f"--full-size 4000x3000: {value:.2f} x "
              f"GraphicsMagick's time (at most {FULL_SIZE_RATIO})")
    for palette in ("8", "27"):
        for what, label in (("cpu", "processor time"), ("peak", "peak memory")):
            value = ratios[f"zarn {palette} {what}"]
            check(value < IMAGE_RATIO, f"reduce_image, {palette} colours: {value:.3f} x "
                  f"Pillow's quantize's {label} (below {IMAGE_RATIO})")
    if not args.image_only:
        print(f"\nPillow's quantize takes {ratios['pillow to python']:.2f} x zarn.reduce's "
              f"time for 8 colours, {ratios['pillow to python 27']:.2f} x for 27")
    return report_targets(missed, met)

if __name__ == "__main__":
    sys.exit(main())
