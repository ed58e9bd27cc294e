"""zarn.reduce_image(Image.open(f), p) against `zarn-convert --full-size -p p f`: pictures of
every kind Pillow and zarn-convert decode (8- and 16-bit, grey, palettes, transparency,
colour profiles, an Exif turn, other formats) reduced alike, level for level; and what a
Pillow image made in memory becomes.

Run by CTest (python.reduce_image) with the module's build folder on PYTHONPATH and
ZARN_CONVERT naming zarn-convert.
"""
import os
import subprocess

import numpy
import pytest
from PIL import Image

import zarn

PROFILES = "/usr/share/color/icc/ghostscript"


def photo(height, width, seed=1):
    """Gradients a different way in each channel, a ripple and some noise."""
    y, x = numpy.mgrid[0:height, 0:width]
    ripple = (x * 7 + y * 13) % 40
    channels = [255 * x // width + ripple - 20, 255 * y // height - ripple + 20,
                255 * (x + y) // (width + height) + ripple // 2]
    noise = numpy.random.default_rng(seed).integers(-8, 8, (height, width, 3))
    return numpy.clip(numpy.stack(channels, -1) + noise, 0, 255).astype(numpy.uint8)


def profile(name):
    path = os.path.join(PROFILES, name)
    if not os.path.exists(path):
        pytest.skip(f"no {path} (Debian's libgs-common)")
    with open(path, "rb") as icc:
        return icc.read()


def rows_16(height, width):
    """Every 16-bit level's neighbourhood: the low byte counts."""
    y, x = numpy.mgrid[0:height, 0:width]
    return ((x * 65535) // width + y * 97 % 256).astype(numpy.uint16)


def netpbm_to_png(header, samples, path, *options):
    with open(path, "wb") as png:
        subprocess.run(["pnmtopng", *options], input=header + samples.astype(">u2").tobytes(),
                       stdout=png, check=True)


def save(kind, path, height=57, width=83):
    """A picture of `kind` saved at `path`."""
    rgb = photo(height, width)
    grey = rgb.mean(axis=-1).astype(numpy.uint8)
    y, x = numpy.mgrid[0:height, 0:width]
    alpha = (x * 255 // width).astype(numpy.uint8)
    adaptive = Image.fromarray(rgb).convert("P", palette=Image.Palette.ADAPTIVE)
    if kind == "rgb.jpg":
        Image.fromarray(rgb).save(path, quality=90)
    elif kind == "grey.jpg":
        Image.fromarray(grey).save(path, quality=90)
    elif kind in ("rgb.png", "rgb.tif", "rgb.webp", "rgb.bmp", "rgb.ppm"):
        Image.fromarray(rgb).save(path, **({"lossless": True} if kind.endswith("webp") else {}))
    elif kind == "grey.png":
        Image.fromarray(grey).save(path)
    elif kind == "one-bit.png":
        Image.fromarray(grey > 128).save(path)
    elif kind == "rgba.png":
        Image.fromarray(numpy.dstack([rgb, alpha])).save(path)
    elif kind == "grey-alpha.png":
        Image.fromarray(numpy.dstack([grey, alpha]), "LA").save(path)
    elif kind in ("palette.png", "palette.gif"):
        adaptive.save(path)
    elif kind == "palette-transparent.png":
        adaptive.save(path, transparency=3)
    elif kind == "grey16.png":
        Image.fromarray(rows_16(height, width), "I;16").save(path)
    elif kind == "grey16-transparent.png":
        levels = rows_16(height, width)
        level = "%04x" % levels[9, 9]
        netpbm_to_png(b"P5 %d %d 65535\n" % (width, height), levels, path,
                      f"-transparent=rgb:{level}/{level}/{level}")
    elif kind == "grey16.tif":
        Image.fromarray(rows_16(height, width), "I;16").save(path)
    elif kind == "rgb16.png":
        wide = rgb.astype(numpy.uint16) * 257 + (x * 37 % 257)[..., numpy.newaxis]
        netpbm_to_png(b"P6 %d %d 65535\n" % (width, height), wide, path)
    elif kind == "adobe-rgb.jpg":
        Image.fromarray(rgb).save(path, quality=90, icc_profile=profile("a98.icc"))
    elif kind == "adobe-rgb.png":
        Image.fromarray(rgb).save(path, icc_profile=profile("a98.icc"))
    elif kind == "adobe-rgb-alpha.png":
        Image.fromarray(numpy.dstack([rgb, alpha])).save(path, icc_profile=profile("a98.icc"))
    elif kind == "srgb-tagged.jpg":
        Image.fromarray(rgb).save(path, quality=90, icc_profile=profile("srgb.icc"))
    elif kind == "grey-tagged.jpg":
        Image.fromarray(grey).save(path, quality=90, icc_profile=profile("default_gray.icc"))
    elif kind == "cmyk-tagged.jpg":
        Image.fromarray(rgb).convert("CMYK").save(path, quality=90,
                                                   icc_profile=profile("default_cmyk.icc"))
    elif kind == "turned.jpg":
        exif = Image.Exif()
        exif[0x0112] = 6
        Image.fromarray(rgb).save(path, quality=90, exif=exif.tobytes())
    elif kind == "grey32.tif":
        Image.fromarray((rows_16(height, width).astype(numpy.int32) - 300) // 97, "I").save(path)
    elif kind == "float.tif":
        Image.fromarray(rows_16(height, width).astype(numpy.float32) / 200 - 20, "F").save(path)
    else:
        raise ValueError(kind)


KINDS = ["rgb.jpg", "grey.jpg", "rgb.png", "grey.png", "one-bit.png", "rgba.png",
         "grey-alpha.png", "palette.png", "palette-transparent.png", "grey16.png",
         "grey16-transparent.png", "rgb16.png", "adobe-rgb.jpg", "adobe-rgb.png",
         "adobe-rgb-alpha.png", "srgb-tagged.jpg", "grey-tagged.jpg", "cmyk-tagged.jpg",
         "turned.jpg", "rgb.tif", "grey16.tif", "grey32.tif", "float.tif", "palette.gif",
         "rgb.webp", "rgb.bmp", "rgb.ppm"]


def by_zarn_convert(path, palette, folder):
    """The levels zarn-convert writes, read back from its plain-text output."""
    out = folder / ("out.pgm" if palette == "bw" else "out.ppm")
    subprocess.run([os.environ["ZARN_CONVERT"], "-f", "--full-size", "-p", palette, str(path),
                    str(out)], check=True, capture_output=True)
    lines = out.read_bytes().split(b"\r\n", 4)
    width, height = map(int, lines[2].split())
    levels = numpy.array(lines[4].split(), dtype=numpy.int64).astype(numpy.uint8)
    return levels.reshape((height, width) if palette == "bw" else (height, width, 3))


@pytest.mark.parametrize("kind", KINDS)
def test_a_file_is_reduced_as_zarn_convert_reduces_it(kind, tmp_path, monkeypatch):
    """In pieces of many rows (the whole of these small pictures) and of one row each."""
    from zarn import _pillow

    path = tmp_path / kind
    save(kind, path)
    for palette in ("27", "5-grainy", "bw"):
        expected = by_zarn_convert(path, palette, tmp_path)
        for piece_bytes in (_pillow._PIECE_BYTES, 1):
            monkeypatch.setattr(_pillow, "_PIECE_BYTES", piece_bytes)
            reduced = zarn.reduce_image(Image.open(path), palette)
            assert reduced.mode == "P"
            levels = zarn.palette(palette)[numpy.asarray(reduced)]
            assert numpy.array_equal(levels[..., 0] if palette == "bw" else levels,
                                     expected), (palette, piece_bytes)


def test_the_pure_python_profile_route_is_within_a_level(tmp_path):
    """Where Python cannot load lcms2, Pillow's ImageCms converts, with the sRGB profile
    as ICC bytes: the same colours, a level off at places."""
    from zarn import _pillow

    icc = profile("a98.icc")
    levels = photo(64, 64, seed=9)
    exact = _pillow._profile_conversion(icc, "RGB")
    near = _pillow._profile_conversion(icc, "RGB", use_lcms=False)
    difference = numpy.abs(exact(levels).astype(int) - near(levels))
    assert difference.max() <= 1 and difference.any()
    # sRGB itself is left alone by both, as zarn-convert leaves it.
    assert _pillow._profile_conversion(profile("srgb.icc"), "RGB") is None
    assert _pillow._profile_conversion(profile("srgb.icc"), "RGB", use_lcms=False) is None


def test_without_lcms2_a_tagged_picture_goes_through_imagecms(tmp_path, monkeypatch):
    """ImageCms hands back arrays of its own for each piece: they are reduced all the same."""
    from zarn import _pillow

    path = tmp_path / "adobe-rgb.png"
    save("adobe-rgb.png", path)
    monkeypatch.setattr(_pillow, "_lcms", lambda: None)
    monkeypatch.setattr(_pillow, "_PIECE_BYTES", 1000)
    image = Image.open(path)
    pieces = list(_pillow.pieces(image, False))
    assert len(pieces) > 1
    expected = zarn.reduce(numpy.concatenate(pieces), "27", indices=True)
    assert numpy.array_equal(numpy.asarray(zarn.reduce_image(image, "27")), expected)


@pytest.mark.parametrize("height, width, mode, palette", [
    (2, 30_000, "RGB", "8"),        # a row past 64 KiB
    (3, 400_000, "RGB", "27"),      # a row past a piece's size
    (2, 1_100_000, "L", "bw"),
    (2, 1_100_000, "L", "5-smooth"),
])
def test_a_row_longer_than_a_piece_is_a_piece_of_its_own(height, width, mode, palette):
    samples = photo(height, width, seed=6)
    if mode == "L":
        samples = samples[..., 1].copy()
    image = Image.fromarray(samples)
    expected = zarn.reduce(samples if palette == "bw" or mode == "RGB" else
                           numpy.repeat(samples[..., numpy.newaxis], 3, axis=-1),
                           palette, indices=True)
    assert numpy.array_equal(numpy.asarray(zarn.reduce_image(image, palette)), expected)


def test_samples_that_never_come_or_come_over_are_an_error(monkeypatch):
    """A picture made of fewer samples than it has is never handed back with rows missing;
    more than it has are refused."""
    from zarn import _pillow

    image = Image.fromarray(photo(20, 30, seed=7))
    pieces = _pillow.pieces
    monkeypatch.setattr(_pillow, "pieces", lambda *a: (p[:1] for p in pieces(*a)))
    with pytest.raises(RuntimeError, match="1710 bytes of samples never came"):
        zarn.reduce_image(image, "8")
    monkeypatch.setattr(_pillow, "pieces", lambda *a: (p for p in [*pieces(*a), b"\0"]))
    with pytest.raises(ValueError, match="more samples than the image holds"):
        zarn.reduce_image(image, "8")


# Pictures made in memory, whose samples are known: how each mode is taken.
MODES = {
    "L": (lambda g: Image.fromarray(g), lambda g: g),
    "I;16": (lambda g: Image.fromarray(g.astype(numpy.uint16) * 257, "I;16"), lambda g: g),
    "I, clipped": (lambda g: Image.fromarray(g.astype(numpy.int32) * 3 - 200, "I"),
                   lambda g: numpy.clip(g.astype(int) * 3 - 200, 0, 255).astype(numpy.uint8)),
    "F, truncated": (lambda g: Image.fromarray(g.astype(numpy.float32) + 0.75, "F"),
                     lambda g: numpy.minimum(g.astype(int), 254) + (g == 255)),
    "1": (lambda g: Image.fromarray(g > 127), lambda g: numpy.where(g > 127, 255, 0)),
}


@pytest.mark.parametrize("mode", MODES)
def test_each_grey_mode_gives_its_levels(mode):
    grey = photo(40, 50, seed=4).mean(axis=-1).astype(numpy.uint8)
    make, levels = MODES[mode]
    reduced = zarn.palette("bw")[numpy.asarray(zarn.reduce_image(make(grey), "bw"))][..., 0]
    assert numpy.array_equal(reduced, zarn.reduce(levels(grey).astype(numpy.uint8), "bw"))


def test_transparency_is_flattened_onto_white_in_whole_numbers():
    rgb = photo(30, 30, seed=4)
    alpha = numpy.tile(numpy.arange(0, 255, 255 // 29, dtype=numpy.uint8)[:30], (30, 1))
    image = Image.fromarray(numpy.dstack([rgb, alpha]), mode="RGBA")
    flat = (rgb.astype(int) * alpha[..., None] + 255 * (255 - alpha[..., None].astype(int))) // 255
    reduced = zarn.palette("8")[numpy.asarray(zarn.reduce_image(image, "8"))]
    assert numpy.array_equal(reduced, zarn.reduce(flat.astype(numpy.uint8), "8"))


@pytest.mark.parametrize("arguments, error", [
    ((photo(4, 4), "8"), TypeError),
    ((Image.new("RGB", (4, 4)), "16"), ValueError),
    ((Image.new("RGB", (4, 4)), None), TypeError),
    ((Image.new("RGB", (0, 4)), "8"), ValueError),
])
def test_wrong_arguments(arguments, error):
    with pytest.raises(error):
        zarn.reduce_image(*arguments)
