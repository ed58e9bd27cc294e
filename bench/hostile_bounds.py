#!/usr/bin/env python3
"""CPU time and peak memory of zarn-convert on files made to hurt it.

Makes each file of a list of attacks (frames off their screen, text chunks that would
inflate without end, a size given twice, a scan repeated thousands of times, hundreds of
thousands of pages, metadata blocks by the hundred megabytes, files cut short on every
path) and runs zarn-convert on it once, under GNU time. Every run must end within 2 s of
CPU time and 200 MiB of memory, with the outcome listed: refused with a reason, or
converted within the bounds. The exit status is 1 when a bound is missed.

    bench/hostile_bounds.py [--build build/release]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CPU_SECONDS = 2.0
MEMORY_MIB = 200
ADOBE_RGB = "/usr/share/color/icc/ghostscript/a98.icc"


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(width, height, depth=8, colour=2, before_data=b"", end=True):
    """A whole PNG of one grey-ish colour, `before_data` chunks after its header."""
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    row = b"\0" + bytes([0x80]) * (width * channels * depth // 8)
    data = png_chunk(b"IDAT", zlib.compress(row * height, 9))
    header = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    return (b"\x89PNG\r\n\x1a\n" + header + before_data + data +
            (png_chunk(b"IEND", b"") if end else b""))


def text_chunk(length):
    return png_chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"z" * length, 9))


def gif(screen, frames, trailer=True):
    data = b"GIF89a" + struct.pack("<HH", *screen) + b"\x80\0\0\0\0\0\xff\xff\xff"
    for left, top, width, height in frames:
        data += b"," + struct.pack("<HHHH", left, top, width, height) + b"\0\x02\x02\x0c\x01\0"
    return data + (b";" if trailer else b"")


def tiff(entries, data=b"", pages=1):
    """A TIFF whose directories hold `entries` (tag, value) as LONGs, in the order given."""
    out = bytearray(b"II*\0" + struct.pack("<I", 8))
    for page in range(pages):
        size = 2 + 12 * len(entries) + 4
        following = len(out) + size if page + 1 < pages else 0
        out += struct.pack("<H", len(entries))
        for tag, value in entries:
            out += struct.pack("<HHII", tag, 4, 1, value)
        out += struct.pack("<I", following)
    return bytes(out) + data


def one_pixel_tiff_entries(data_offset):
    return [(256, 1), (257, 1), (258, 8), (259, 1), (262, 1), (273, data_offset), (277, 1),
            (279, 1)]


def progressive_jpeg(work, repeats):
    """A small progressive JPEG whose first scan comes again `repeats` more times."""
    plain = os.path.join(work, "scan.ppm")
    with open(plain, "wb") as out:
        out.write(b"P6\n32 32\n255\n" + bytes(range(256)) * 12)
    jpeg = subprocess.run(["pnmtojpeg", "-progressive", plain], stdout=subprocess.PIPE,
                          check=True).stdout
    start = jpeg.index(b"\xff\xda")
    end = start + 2
    while not (jpeg[end] == 0xFF and jpeg[end + 1] != 0 and not 0xD0 <= jpeg[end + 1] <= 0xD7):
        end += 1
    return jpeg[:end] + jpeg[start:end] * repeats + jpeg[end:]


def jpeg_with_profile(work):
    plain = os.path.join(work, "photo.ppm")
    with open(plain, "wb") as out:
        out.write(b"P6\n200 150\n255\n" + bytes((i * 7) % 256 for i in range(200 * 150 * 3)))
    jpeg = subprocess.run(["pnmtojpeg", plain], stdout=subprocess.PIPE, check=True).stdout
    with open(ADOBE_RGB, "rb") as icc:
        marker = b"ICC_PROFILE\0\x01\x01" + icc.read()
    return jpeg[:2] + b"\xff\xe2" + struct.pack(">H", len(marker) + 2) + marker + jpeg[2:]


def attacks(work):
    """(name, a function making the file's bytes, extra options) for each attack, made one
    at a time: some are hundreds of megabytes."""
    multi = gif((1, 1), [(0, 0, 1, 1), (0, 0, 1, 1)])
    text = text_chunk(7_700_000)
    icc_tiff_entries = [(256, 1), (257, 1), (258, 8), (259, 1), (262, 2), (273, 122), (277, 3),
                        (279, 3)]
    with open(ADOBE_RGB, "rb") as icc:
        profile = icc.read()
    icc_tiff = tiff(icc_tiff_entries + [(34675, 0)], b"\x80\x80\x80" + profile)
    # The profile's entry: UNDEFINED bytes at 125, its whole length.
    icc_tiff = (icc_tiff[:10 + 12 * 8] + struct.pack("<HHII", 34675, 7, len(profile), 125) +
                icc_tiff[10 + 12 * 9:])
    return [
        ("GIF: 4x4 frame at (65000, 65000) on a 4x4 screen",
         lambda: gif((4, 4), [(65000, 65000, 4, 4)]), ["--max-pixels", "100"]),
        ("GIF: 10000x10000 frame on a 1x1 screen", lambda: gif((1, 1), [(0, 0, 10000, 10000)]), []),
        ("GIF: missing its trailer", lambda: gif((1, 1), [(0, 0, 1, 1)], trailer=False), []),
        ("GIF: cut after its first frame", lambda: multi[:len(multi) - 5], []),
        ("PNG: 50 text chunks of 7.7 MB", lambda: png(1, 1, before_data=text * 50), []),
        ("PNG: 990 text chunks of 7.7 MB", lambda: png(1, 1, before_data=text * 990), []),
        ("16-bit PNG: a text chunk of 49 MB",
         lambda: png(2, 2, depth=16, before_data=text_chunk(49_000_000)), []),
        ("16-bit PNG: without IEND", lambda: png(40, 30, depth=16, end=False), []),
        ("TIFF: size given twice", lambda: tiff([(256, 65000), (256, 100), (257, 65000), (257, 100),
                                         (258, 8), (259, 1), (262, 1), (273, 146), (277, 1),
                                         (278, 1), (279, 1)], b"\0"), []),
        ("TIFF: RowsPerStrip given twice", lambda: tiff([(256, 1500), (257, 65000), (258, 8), (259, 5),
                                                 (262, 1), (273, 134), (277, 1), (278, 65000),
                                                 (278, 16), (279, 1)], b"\0"), []),
        ("TIFF: 200,000 pages", lambda: tiff(one_pixel_tiff_entries(8), pages=200_000), []),
        ("TIFF: cut inside its trailing profile", lambda: icc_tiff[:len(icc_tiff) - len(profile) // 2],
         []),
        ("JPEG: progressive, one scan 20,000 times", lambda: progressive_jpeg(work, 20_000), []),
        ("JPEG: 200 MB of metadata blocks",
         lambda: b"\xff\xd8" + (b"\xff\xe1\xff\xff" + b"m" * 65533) * 3200 +
         progressive_jpeg(work, 0)[2:], []),
        ("JPEG: with a profile, cut by 3000 bytes", lambda: jpeg_with_profile(work)[:-3000], []),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    args = parser.parse_args()
    program = os.path.join(args.build, "zarn-convert")
    if not os.access(program, os.X_OK):
        sys.exit(f"missing {program}: build with cmake --build {args.build}")
    for tool, package in (("/usr/bin/time", "time"), ("pnmtojpeg", "netpbm")):
        if shutil.which(tool) is None:
            sys.exit(f"missing {tool}: install the Debian package {package}")
    work = tempfile.mkdtemp(prefix="zarn-convert-hostile-")
    missed = []
    try:
        print(f"{'file':<48}{'CPU s':>7}{'peak MiB':>10}  outcome")
        for index, (name, make, options) in enumerate(attacks(work)):
            path = os.path.join(work, f"in-{index}.img")
            with open(path, "wb") as out:
                out.write(make())
            output = os.path.join(work, f"out-{index}.png")
            report = os.path.join(work, "time.txt")
            completed = subprocess.run(
                ["/usr/bin/time", "-f", "%U %S %M", "-o", report, program] + options +
                [path, output], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            with open(report) as times:
                user, system, peak = times.read().split()[-3:]
            cpu = float(user) + float(system)
            mib = int(peak) / 1024
            lines = completed.stderr.decode().strip().splitlines()
            outcome = ("converted" if completed.returncode == 0 else
                       lines[-1].split(": ", 2)[-1] if lines else f"exit {completed.returncode}")
            print(f"{name:<48}{cpu:7.2f}{mib:10.1f}  {outcome[:70]}", flush=True)
            if cpu > CPU_SECONDS or mib > MEMORY_MIB or completed.returncode not in (0, 1):
                missed.append(name)
            os.remove(path)
            if os.path.exists(output):
                os.remove(output)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if missed:
        print(f"over {CPU_SECONDS} s of CPU or {MEMORY_MIB} MiB: " + "; ".join(missed))
        return 1
    print(f"every file within {CPU_SECONDS} s of CPU and {MEMORY_MIB} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
