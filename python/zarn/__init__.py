"""zarn's colour reduction: Floyd-Steinberg error diffusion to zarn's seven palettes, with
zarn's own rules and results, for images of any size.

    import zarn
    out = zarn.reduce(array, "8")             # numpy uint8, (H, W, 3); (H, W) for "bw"
    img = zarn.reduce_image(pil_image, "27")  # a Pillow image in, mode "P" out
    zarn.PALETTES                             # the palette names, as zarn-convert -p has them

Both release the interpreter's lock while the reduction runs, so threads reduce side by
side. See docs/library.md.
"""
import numpy

from . import _engine

__all__ = ["PALETTES", "palette", "reduce", "reduce_image"]
__version__ = _engine.version()

PALETTES = ("2", "5-grainy", "5-smooth", "8", "27", "64", "bw")

# What transparency is flattened onto, as zarn-convert does by default.
_BACKGROUND = (255, 255, 255)


def reduce(samples, palette, indices=False):
    """The samples reduced to one of zarn's palettes by Floyd-Steinberg error diffusion,
    with zarn's own rules and results, in a new array.

    samples: a numpy array of dtype uint8, of shape (height, width, 3), red, green and blue,
        for the colour palettes, and (height, width) or (height, width, 1), grey, for "bw".
        Any view will do (a slice, every other row, Fortran order); one whose pixels do not
        lie side by side is copied first.
    palette: "2", "5-grainy", "5-smooth", "8", "27", "64" or "bw" (zarn.PALETTES).
    indices: False for the levels, an array of the samples' shape; True for each pixel's
        index into zarn.palette(palette), an array of shape (height, width).

    Raises TypeError for anything but a numpy array of uint8 or a palette named by a str;
    ValueError for an unknown palette, a shape the palette does not take, an empty image
    or a row longer than the library takes (all told before any copy); MemoryError when
    the result or a copy does not fit in memory. The interpreter's lock is released while
    the reduction runs.
    """
    return _engine.reduce(samples, palette, bool(indices))


def palette(name):
    """The palette's colours, an array of shape (n, 3) and dtype uint8: red, green and blue,
    in ascending order, the order of the indices reduce gives; the two grey levels of "bw"
    as equal values. Raises TypeError or ValueError for a name that is no palette's."""
    colours = numpy.frombuffer(_engine.palette_colours(name), dtype=numpy.uint8)
    return colours.reshape(-1, 3).copy()


def _has_transparency(image):
    return image.mode in ("RGBA", "LA", "PA", "RGBa", "La") or "transparency" in image.info


def _samples(image, grey):
    """The image as zarn takes it: 8-bit RGB, or grey for bw, transparency flattened."""
    from PIL import Image

    if _has_transparency(image):
        rgba = image.convert("RGBA")
        flat = Image.new("RGBA", rgba.size, _BACKGROUND + (255,))
        image = Image.alpha_composite(flat, rgba)
    return numpy.asarray(image.convert("L" if grey else "RGB"))


def _indices(levels, colours):
    """Each reduced pixel's index in `colours`. Every channel of a palette takes the same
    few levels, so a pixel is a number of three digits in base len(levels), and a table of
    those numbers gives the index."""
    steps = numpy.unique(colours)
    base = len(steps)
    digit = numpy.zeros(256, dtype=numpy.uint8)
    digit[steps] = numpy.arange(base, dtype=numpy.uint8)
    if levels.ndim == 2:  # grey: the three digits are the same
        levels = levels[..., numpy.newaxis]
    channels = [digit[levels[..., min(c, levels.shape[-1] - 1)]] for c in range(3)]
    key = (channels[0] * numpy.uint8(base) + channels[1]) * numpy.uint8(base) + channels[2]
    table = numpy.zeros(base**3, dtype=numpy.uint8)
    digits = digit[colours]
    table[(digits[:, 0] * base + digits[:, 1]) * base + digits[:, 2]] = numpy.arange(
        len(colours), dtype=numpy.uint8)
    return table[key]


def reduce_image(image, palette_name):
    """A Pillow image reduced to the palette: a new image of mode "P" whose palette is
    zarn's (`palette(palette_name)`). A colour palette takes the image as RGB, "bw" as
    grey (Pillow's convert), transparency flattened onto white first."""
    from PIL import Image

    if not isinstance(image, Image.Image):
        raise TypeError(f"zarn.reduce_image takes a Pillow image, not {type(image).__name__}")
    if not isinstance(palette_name, str):
        raise TypeError(f"a palette is named by a str, not {type(palette_name).__name__}")
    if palette_name not in PALETTES:
        raise ValueError(f"unknown palette '{palette_name}' "
                         "(choose 2, 5-grainy, 5-smooth, 8, 27, 64 or bw)")
    if image.width < 1 or image.height < 1:
        raise ValueError(f"the image is empty: {image.width} x {image.height}")
    levels = reduce(_samples(image, palette_name == "bw"), palette_name)
    colours = palette(palette_name)
    result = Image.fromarray(_indices(levels, colours), mode="P")
    result.putpalette(colours.tobytes())
    return result
