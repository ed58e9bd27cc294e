#!/usr/bin/env python3
"""CPU time and peak memory of zarn-convert on files made to hurt it.

Makes each file of a list of attacks (frames off their screen, text chunks that would
inflate without end, a size given twice, a scan repeated thousands of times, hundreds of
thousands of pages, metadata blocks by the hundred megabytes, files cut short on every
path, colour profiles that chain 100,000 stages, curves of 65,535 segments, profiles of
100 MB, in every container) and runs zarn-convert on it once, under GNU time. Every run
must end within its bound of CPU time (2 s; 0.5 s for a colour profile, which is judged
before it is paid) and 200 MiB of memory, with the outcome listed: refused with a reason,
or converted within the bounds, with its note. The exit status is 1 when a bound is
missed.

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
PROFILE_CPU_SECONDS = 0.5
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


def icc(tag, body):
    """A version 4 RGB display profile holding the one tag."""
    start = 128 + 4 + 12
    header = (struct.pack(">I", start + len(body)) + b"lcms" + struct.pack(">I", 0x04300000) +
              b"mntrRGB XYZ " + b"\0" * 12 + b"acsp" + b"\0" * 28 +
              struct.pack(">iii", 63190, 65536, 54061) + b"\0" * 48)
    return header + struct.pack(">I", 1) + tag + struct.pack(">II", start, len(body)) + body


def stages(element, count):
    """A multi-process table (for relative colorimetric rendering, D2B1) of `count` stages,
    each the same `element`, held once."""
    return icc(b"D2B1", b"mpet\0\0\0\0" + struct.pack(">HHI", 3, 3, count) +
               struct.pack(">II", 16 + 8 * count, len(element)) * count + element)


def matrix_element():
    return (b"matf\0\0\0\0" + struct.pack(">HH", 3, 3) +
            struct.pack(">12f", 0.4, 0, 0, 0, 0.4, 0, 0, 0, 0.4, 0, 0, 0))


def curve_element(segments):
    """Three curves, the same one of `segments` gamma-1 segments, 0 to 1 in the first."""
    curve = (b"curf\0\0\0\0" + struct.pack(">HH", segments, 0) +
             b"".join(struct.pack(">f", 1.0 + i) for i in range(1, segments)) +
             (b"parf\0\0\0\0" + struct.pack(">HH4f", 0, 0, 1, 1, 0, 0)) * segments)
    return (b"cvst\0\0\0\0" + struct.pack(">HH", 3, 3) +
            struct.pack(">II", 36, len(curve)) * 3 + curve)


def grown(size):
    """Adobe RGB's profile grown to `size` bytes, its header saying so."""
    with open(ADOBE_RGB, "rb") as icc_file:
        profile = bytearray(icc_file.read())
    profile += bytes(size - len(profile))
    struct.pack_into(">I", profile, 0, size)
    return bytes(profile)


def png_with_profile(profile):
    return png(60, 40, before_data=png_chunk(b"iCCP", b"p\0\0" + zlib.compress(profile, 9)))


def jpeg_with(work, profile):
    """A small JPEG with `profile` in as many APP2 markers as it takes."""
    plain = os.path.join(work, "photo.ppm")
    with open(plain, "wb") as out:
        out.write(b"P6\n200 150\n255\n" + bytes((i * 7) % 256 for i in range(200 * 150 * 3)))
    jpeg = subprocess.run(["pnmtojpeg", plain], stdout=subprocess.PIPE, check=True).stdout
    parts = [profile[i:i + 65519] for i in range(0, len(profile), 65519)]
    markers = b"".join(b"\xff\xe2" + struct.pack(">H", len(part) + 16) + b"ICC_PROFILE\0" +
                       bytes([n + 1, len(parts)]) + part for n, part in enumerate(parts))
    return jpeg[:2] + markers + jpeg[2:]


def tiff_with_profile(profile):
    """A TIFF of one RGB pixel whose profile follows it."""
    entries = [(256, 1), (257, 1), (258, 8), (259, 1), (262, 2), (273, 122), (277, 3), (279, 3)]
    data = tiff(entries + [(34675, 0)], b"\x80\x80\x80" + profile)
    # The profile's entry: UNDEFINED bytes at 125, its whole length.
    return data[:10 + 12 * 8] + struct.pack("<HHII", 34675, 7, len(profile), 125) + data[10 + 12 * 9:]


def webp_with_profile(work, profile):
    """A lossless WebP with `profile`, made by Pillow (Debian's python3-pil)."""
    path = os.path.join(work, "profile.icc")
    with open(path, "wb") as out:
        out.write(profile)
    made = os.path.join(work, "made.webp")
    subprocess.run(["/usr/bin/python3", "-c",
                    "import sys; from PIL import Image; "
                    "Image.new('RGB', (60, 40), (200, 100, 50)).save(sys.argv[2], lossless=True, "
                    "icc_profile=open(sys.argv[1], 'rb').read())", path, made], check=True)
    with open(made, "rb") as webp:
        data = webp.read()
    os.remove(path)
    os.remove(made)
    return data


def attacks(work):
    """(name, a function making the file's bytes, extra options, CPU seconds allowed) for
    each attack, made one at a time: some are hundreds of megabytes."""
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
    return [(name, make, options, CPU_SECONDS) for name, make, options in [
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
    ]] + [(name, make, [], PROFILE_CPU_SECONDS) for name, make in [
        ("PNG: profile of 100,000 shared matrices",
         lambda: png_with_profile(stages(matrix_element(), 100_000))),
        ("JPEG: profile of 100,000 shared matrices",
         lambda: jpeg_with(work, stages(matrix_element(), 100_000))),
        ("TIFF: profile of 100,000 shared matrices",
         lambda: tiff_with_profile(stages(matrix_element(), 100_000))),
        ("WebP: profile of 100,000 shared matrices",
         lambda: webp_with_profile(work, stages(matrix_element(), 100_000))),
        ("PNG: profile curves of 65,535 segments",
         lambda: png_with_profile(stages(curve_element(65535), 2))),
        ("PNG: profile of 17 MiB", lambda: png_with_profile(grown(17 << 20))),
        ("TIFF: profile of 100 MB", lambda: tiff_with_profile(grown(100_000_000))),
        ("WebP: profile of 100 MB", lambda: webp_with_profile(work, grown(100_000_000))),
    ]] + [
        ("PNG: profile of 60 matrices (applied), -p all",
         lambda: png_with_profile(stages(matrix_element(), 60)), ["-p", "all"],
         PROFILE_CPU_SECONDS),
        ("PNG: profile of 60 matrices (applied), --sheet",
         lambda: png_with_profile(stages(matrix_element(), 60)), ["--sheet"],
         PROFILE_CPU_SECONDS),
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
        print(f"{'file':<50}{'CPU s':>7}{'bound':>7}{'peak MiB':>10}  outcome")
        for index, (name, make, options, bound) in enumerate(attacks(work)):
            path = os.path.join(work, f"in-{index}.img")
            with open(path, "wb") as out:
                out.write(make())
            output = os.path.join(work, f"out-{index}.png")
            report = os.path.join(work, "time.txt")
            # --sheet takes the sheet's name first.
            files = [output, path] if options[-1:] == ["--sheet"] else [path, output]
            completed = subprocess.run(
                ["/usr/bin/time", "-f", "%U %S %M", "-o", report, program] + options + files,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            with open(report) as times:
                user, system, peak = times.read().split()[-3:]
            cpu = float(user) + float(system)
            mib = int(peak) / 1024
            lines = completed.stderr.decode().strip().splitlines()
            notes = [line.split(": ", 3)[-1] for line in lines if ": note: " in line]
            outcome = ("converted" + (", " + notes[0] if notes else "")
                       if completed.returncode == 0 else
                       lines[-1].split(": ", 2)[-1] if lines else f"exit {completed.returncode}")
            print(f"{name:<50}{cpu:7.2f}{bound:7.1f}{mib:10.1f}  {outcome[:90]}", flush=True)
            if cpu > bound or mib > MEMORY_MIB or completed.returncode not in (0, 1):
                missed.append(name)
            os.remove(path)
            for made in os.listdir(work):
                if made.startswith(f"out-{index}"):
                    os.remove(os.path.join(work, made))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if missed:
        print(f"over its bound of CPU or {MEMORY_MIB} MiB: " + "; ".join(missed))
        return 1
    print(f"every file within its bound of CPU and {MEMORY_MIB} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
