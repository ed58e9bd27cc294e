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

# _pillow needs only numpy until a Pillow image comes; it is imported with the package so
# that its code is not made in the middle of the first picture's memory.
from . import _engine, _pillow

__all__ = ["PALETTES", "palette", "reduce", "reduce_image"]
__version__ = _engine.version()

PALETTES = ("2", "5-grainy", "5-smooth", "8", "27", "64", "bw")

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


def reduce_image(image, palette_name):
    """A Pillow image reduced to the palette as zarn-convert --full-size reduces the file it
    came from: a new image of mode "P", its palette zarn.palette(palette_name) and each
    pixel's index into it, ready to save as PNG or GIF.

    image: a Pillow image of any mode. It is taken as zarn-convert takes the file: turned
        upright by its Exif orientation; its embedded colour profile applied to sRGB;
        16-bit samples scaled to 8 bits, wider integer and floating-point samples clipped
        to 0..255; transparency flattened onto white; made grey for "bw" by libvips's
        formula (grey pictures keep their grey). An untagged 8-bit JPEG or PNG gives
        zarn-convert's very result; others come within a level or so of its samples
        before the reduction (Pillow keeps only the high byte of 16-bit colour, and
        converts CMYK without a profile its own way).
    palette_name: "2", "5-grainy", "5-smooth", "8", "27", "64" or "bw" (zarn.PALETTES).

    Raises TypeError for anything but a Pillow image or a palette named by a str,
    ValueError for an unknown palette or an empty image, MemoryError when the result does
    not fit in memory. Beyond the picture and the result, it holds a piece of about 256 KiB
    of samples at a time.
    """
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
    image = _pillow.upright(image)
    # The indices are made as the samples come, a piece of rows at a time, into the memory
    # the image returned is made over: the samples are never held whole beside the picture.
    # numpy.empty, not zeros: numpy asks the system for large pages for it alone, which
    # saves thousands of page faults; every byte is written before the image is made.
    indices = numpy.empty((image.height, image.width), numpy.uint8)
    feed = _engine.IndexFeed(indices, palette_name)
    for piece in _pillow.pieces(image, palette_name == "bw"):
        feed.feed(piece)
        del piece  # before the next piece is made
    if feed.remaining:
        raise RuntimeError(f"zarn.reduce_image: {feed.remaining} bytes of samples never came")
    del feed
    result = Image.frombuffer("P", image.size, indices, "raw", "P", 0, 1)
    result.putpalette(_engine.palette_colours(palette_name))
    return result
