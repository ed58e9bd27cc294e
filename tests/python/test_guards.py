"""The module's promises that results alone do not show: the interpreter's lock let go
while the library reduces, a one-row view taken as it lies, and pictures made transparent
by a transparency key flattened as those with alpha are.

Run by CTest (python.guards) with the module's build folder on PYTHONPATH.
"""
import io
import sys
import threading
import time

import numpy
import pytest
from PIL import Image

import zarn


def photo(height, width, grey=False, seed=1):
    """Gradients a different way in each channel, and some noise."""
    y, x = numpy.mgrid[0:height, 0:width]
    channels = [255 * x // width, 255 * y // height, 255 * (x + y) // (width + height)]
    noise = numpy.random.default_rng(seed).integers(-12, 12, (height, width, 3))
    samples = numpy.clip(numpy.stack(channels, axis=-1) + noise, 0, 255).astype(numpy.uint8)
    return samples.mean(axis=2).astype(numpy.uint8) if grey else samples


def test_another_thread_runs_while_a_reduction_does():
    # A thread that counts, and lets the lock go now and then (sleep(0)), so that the main
    # thread gets it back at once. With a switch interval longer than the test, neither
    # thread asks the other for the lock: the counter gets it only when the main thread
    # lets it go, as zarn.reduce must while it reduces. Holding it, the call leaves the
    # counter nothing at all; letting it go, tens of thousands of counts a call even on a
    # loaded machine. No clock is read.
    samples = photo(1500, 2000, seed=5)
    progress = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            progress[0] += 1
            if progress[0] % 100 == 0:
                time.sleep(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    counter = threading.Thread(target=count)
    counter.start()
    try:
        counted = []
        for _ in range(3):
            before = progress[0]
            zarn.reduce(samples, "64")
            counted.append(progress[0] - before)
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(interval)
    assert sum(counted) > 1000, f"another thread counted {counted} while zarn.reduce ran"


@pytest.mark.parametrize("palette", ["8", "bw"])
def test_a_transposed_column_is_one_row_whose_stride_is_shorter_than_it(palette):
    grey = palette == "bw"
    column = photo(57, 1, grey=grey, seed=6)
    row = column.transpose(1, 0, 2) if not grey else column.T
    bands = 1 if grey else 3
    assert row.shape[:2] == (1, 57) and row.strides[0] < 57 * bands
    assert numpy.array_equal(zarn.reduce(row, palette),
                             zarn.reduce(numpy.ascontiguousarray(row), palette))


def reloaded(image, form, **options):
    """The image as saved in `form` and opened again, as a caller would have it."""
    data = io.BytesIO()
    image.save(data, form, **options)
    data.seek(0)
    return Image.open(data)


def keyed_pictures():
    """Pictures made transparent by a key, not by alpha, and where they are transparent."""
    samples = photo(24, 32, seed=7)
    hole = numpy.zeros((24, 32), bool)
    hole[6:18, 8:20] = True
    # A palette of eight colours of the photograph's, and black (index 8) for the hole.
    palette_image = Image.fromarray(samples).quantize(8)
    indices = numpy.asarray(palette_image).copy()
    indices[hole] = 8
    keyed = Image.fromarray(indices, mode="P")
    keyed.putpalette(palette_image.getpalette()[:24] + [0, 0, 0])
    rgb = samples.copy()
    rgb[hole] = (10, 20, 30)
    grey = photo(24, 32, grey=True, seed=7)
    grey[hole] = 3
    return {
        "palette PNG": (reloaded(keyed, "PNG", transparency=8), indices == 8),
        "GIF": (reloaded(keyed, "GIF", transparency=8), indices == 8),
        "RGB PNG with a key colour": (
            reloaded(Image.fromarray(rgb), "PNG", transparency=(10, 20, 30)),
            numpy.all(rgb == (10, 20, 30), axis=2)),
        "grey PNG with a key level": (
            reloaded(Image.fromarray(grey, mode="L"), "PNG", transparency=3), grey == 3),
    }


@pytest.mark.parametrize("name", keyed_pictures().keys())
@pytest.mark.parametrize("palette", ["27", "bw"])
def test_a_transparency_key_is_flattened_onto_white(name, palette):
    image, hole = keyed_pictures()[name]
    assert "transparency" in image.info and image.mode in ("P", "RGB", "L")
    flattened = numpy.asarray(image.convert("RGB")).copy()
    flattened[hole] = 255
    reduced = zarn.palette(palette)[numpy.asarray(zarn.reduce_image(image, palette))]
    if palette == "bw":
        # Grey is made of the flattened colours as zarn-convert makes it: the same call on
        # the same picture without a key.
        plain = (Image.fromarray(flattened[..., 0], mode="L") if image.mode == "L"
                 else Image.fromarray(flattened))
        expected = zarn.palette(palette)[numpy.asarray(zarn.reduce_image(plain, palette))]
    else:
        expected = zarn.reduce(flattened, palette)
    assert numpy.array_equal(reduced, expected)
