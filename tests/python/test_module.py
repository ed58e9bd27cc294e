"""The Python module: zarn's own results (the zarn program asked about the same samples),
any view of an array, Pillow images, the errors a caller gets, and threads side by side.

Run by CTest (python.module) with the module's build folder on PYTHONPATH and ZARN_BINARY
naming the zarn program.
"""
import concurrent.futures
import os
import pickle
import subprocess
import sys

import numpy
import pytest
from PIL import Image

import zarn

ANSWERS = {"2": "1\n1\n", "5-grainy": "1\n2\n1\n", "5-smooth": "1\n2\n2\n", "8": "1\n3\n",
           "27": "1\n4\n", "64": "1\n5\n", "bw": "2\n"}


def photo(height, width, grey=False, seed=1):
    """Gradients a different way in each channel, a ripple and some noise."""
    y, x = numpy.mgrid[0:height, 0:width]
    ripple = (x * 7 + y * 13) % 40
    channels = [255 * x // width + ripple - 20, 255 * y // height - ripple + 20,
                255 * (x + y) // (width + height) + ripple // 2]
    noise = numpy.random.default_rng(seed).integers(-8, 8, (height, width, 3))
    samples = numpy.clip(numpy.stack(channels, axis=-1) + noise, 0, 255).astype(numpy.uint8)
    return samples.mean(axis=2).astype(numpy.uint8) if grey else samples


def by_zarn(samples, palette, folder):
    """What the zarn program writes for the samples, given as a plain-text file."""
    height, width = samples.shape[:2]
    magic = "P2" if samples.ndim == 2 else "P3"
    values = "\n".join(map(str, samples.ravel().tolist()))
    (folder / "in.ppm").write_text(f"{magic}\n# photo\n{width} {height}\n255\n{values}\n")
    subprocess.run([os.environ["ZARN_BINARY"], "in.ppm", "out.ppm"], cwd=folder, check=True,
                   input=ANSWERS[palette] + ",\n,\nne\n", text=True, capture_output=True)
    lines = (folder / "out.ppm").read_bytes().split(b"\r\n", 4)
    reduced = numpy.array(lines[4].split(), dtype=numpy.int64).astype(numpy.uint8)
    return reduced.reshape(samples.shape)


# Small and odd sizes for every palette, and the largest zarn takes of each kind (the C
# tests take every palette there).
SIZES = [(palette, size) for palette in zarn.PALETTES for size in [(2, 3), (47, 61)]] + [
    ("5-smooth", (908, 1210)), ("bw", (1575, 2100))]


@pytest.mark.parametrize("palette, size", SIZES)
def test_reduce_is_zarns_own_result(palette, size, tmp_path):
    samples = photo(*size, grey=palette == "bw")
    assert numpy.array_equal(zarn.reduce(samples, palette), by_zarn(samples, palette, tmp_path))


def read_only(samples):
    view = samples.view()
    view.setflags(write=False)
    return view


# Views the library takes as they are (rows a stride apart) and those copied first.
VIEWS = {
    "rows and columns cut out": lambda a: a[5:40, 7:50],
    "every other row": lambda a: a[::2],
    "every other pixel": lambda a: a[:, ::2],
    "rows upside down": lambda a: a[::-1],
    "Fortran order": lambda a: numpy.asfortranarray(a),
    "channels reversed": lambda a: a[..., ::-1],
    "read-only": read_only,
    "one row broadcast": lambda a: numpy.broadcast_to(a[:1], a.shape),
    "a single row": lambda a: a[3:4],
    "a single column": lambda a: a[:, 3:4],
}


@pytest.mark.parametrize("palette, view", [
    (palette, view) for palette in ("5-grainy", "64", "bw") for view in VIEWS
    if palette != "bw" or view != "channels reversed"])
def test_any_view_gives_the_result_of_its_copy(palette, view):
    samples = photo(48, 64, grey=palette == "bw", seed=2)
    before = samples.copy()
    cut = VIEWS[view](samples)
    assert numpy.array_equal(zarn.reduce(cut, palette),
                             zarn.reduce(numpy.ascontiguousarray(cut), palette))
    assert numpy.array_equal(samples, before)


@pytest.mark.parametrize("arguments, error, message", [
    ((photo(4, 4).astype(numpy.float64), "8"), TypeError, "uint8 samples, not float64"),
    ((photo(4, 4).tolist(), "8"), TypeError, "numpy array of uint8 samples, not list"),
    ((photo(4, 4), 8), TypeError, "named by a str, not int"),
    ((photo(4, 4), "16"), ValueError, r"unknown palette '16' \(choose 2, 5-grainy"),
    ((photo(4, 4, grey=True), "8"), ValueError, r"shape \(height, width, 3\), not \(4, 4\)"),
    ((photo(4, 4), "bw"), ValueError,
     r"shape \(height, width\) or \(height, width, 1\), not \(4, 4, 3\)"),
    ((numpy.zeros((4, 4, 4), numpy.uint8), "8"), ValueError, r"not \(4, 4, 4\)"),
    ((numpy.zeros((4, 4, 1), numpy.uint8), "8"), ValueError, r"not \(4, 4, 1\)"),
    ((numpy.zeros((4, 4, 3, 1), numpy.uint8), "bw"), ValueError, r"not \(4, 4, 3, 1\)"),
    # A row over the library's limit is told before the broadcast row is copied whole.
    ((numpy.broadcast_to(numpy.zeros(3, numpy.uint8), (2, 178956950, 3)), "8"), ValueError,
     r"too large: \(2, 178956950, 3\) \(a row takes at most 178956949 pixels\)"),
    ((numpy.broadcast_to(numpy.zeros(1, numpy.uint8), (2, 536870849)), "bw"), ValueError,
     "too large"),
    ((numpy.broadcast_to(numpy.zeros(3, numpy.uint8), (10**6, 10**6, 3)), "8"), MemoryError,
     ""),
    ((numpy.zeros((0, 4, 3), numpy.uint8), "8"), ValueError, "empty"),
    ((numpy.zeros((4, 0), numpy.uint8), "bw"), ValueError, "empty"),
])
def test_wrong_arguments_are_told(arguments, error, message):
    with pytest.raises(error, match=message):
        zarn.reduce(*arguments)


@pytest.mark.parametrize("palette", zarn.PALETTES)
def test_indices_name_each_pixels_colour_in_the_palette(palette):
    samples = photo(61, 83, grey=palette == "bw", seed=5)
    indices = zarn.reduce(samples, palette, indices=True)
    assert indices.shape == (61, 83) and indices.dtype == numpy.uint8
    colours = zarn.palette(palette)[indices]
    assert numpy.array_equal(colours[..., 0] if palette == "bw" else colours,
                             zarn.reduce(samples, palette))


def test_grey_with_one_band_is_grey():
    samples = photo(37, 53, grey=True, seed=6)
    levels = zarn.reduce(samples[..., numpy.newaxis], "bw")
    assert levels.shape == (37, 53, 1)
    assert numpy.array_equal(levels[..., 0], zarn.reduce(samples, "bw"))
    assert numpy.array_equal(zarn.reduce(samples[..., numpy.newaxis], "bw", indices=True),
                             zarn.reduce(samples, "bw", indices=True))


def test_functions_go_to_other_processes_by_pickle():
    for function in (zarn.reduce, zarn.reduce_image, zarn.palette):
        assert pickle.loads(pickle.dumps(function)) is function
    arrays = [photo(30 + i, 40, seed=i) for i in range(4)]
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(zarn.reduce, arrays, ["27"] * 4, [True] * 4))
    assert all(numpy.array_equal(r, zarn.reduce(a, "27", indices=True))
               for r, a in zip(results, arrays))


def test_palettes_are_zarns():
    assert zarn.PALETTES == ("2", "5-grainy", "5-smooth", "8", "27", "64", "bw")
    counts = [len(zarn.palette(name)) for name in zarn.PALETTES]
    assert counts == [2, 5, 5, 8, 27, 64, 2]
    assert zarn.palette("27")[13].tolist() == [127, 127, 127]


@pytest.mark.parametrize("palette", zarn.PALETTES)
def test_reduce_image_is_a_palette_image_of_the_indices(palette):
    samples = photo(40, 50, seed=3)
    image = zarn.reduce_image(Image.fromarray(samples if palette != "bw" else
                                              samples[..., 0]), palette)
    assert (image.mode, image.size) == ("P", (50, 40))
    colours = zarn.palette(palette)
    assert image.getpalette()[:3 * len(colours)] == colours.ravel().tolist()
    expected = zarn.reduce(samples if palette != "bw" else samples[..., 0], palette,
                           indices=True)
    assert numpy.array_equal(numpy.asarray(image), expected)


def test_threads_side_by_side_give_the_results_of_one_by_one():
    jobs = [(photo(300, 200 + 7 * i, grey=p == "bw", seed=i), p)
            for i, p in enumerate(zarn.PALETTES * 2)]
    expected = [zarn.reduce(samples, palette) for samples, palette in jobs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda job: zarn.reduce(*job), jobs * 3))
    assert all(numpy.array_equal(r, e) for r, e in zip(results, expected * 3))


def test_the_feed_gives_the_indices_of_pieces_of_any_size():
    """The engine beneath reduce_image: bytes-like pieces cut anywhere, the indices written
    into the caller's array."""
    for palette in ("64", "bw"):
        samples = photo(29, 37, grey=palette == "bw", seed=9)
        flat = samples.reshape(-1)
        indices = numpy.zeros((29, 37), numpy.uint8)
        feed = zarn._engine.IndexFeed(indices, palette)
        assert feed.remaining == flat.size
        cuts = [0, 1, 5, 116, 117, 1000, flat.size]
        for start, end, kind in zip(cuts, cuts[1:], [bytes, bytearray, memoryview] * 2):
            feed.feed(kind(flat[start:end].tobytes()) if kind is not memoryview else
                      memoryview(flat[start:end]))
        assert feed.remaining == 0
        assert numpy.array_equal(indices, zarn.reduce(samples, palette, indices=True))


@pytest.mark.parametrize("indices, palette, error, message", [
    (numpy.zeros((4, 4), numpy.uint8), "16", ValueError, "unknown palette"),
    (numpy.zeros((4, 4), numpy.uint8), 8, TypeError, "named by a str"),
    (numpy.zeros((0, 4), numpy.uint8), "8", ValueError, "at least 1"),
    (numpy.zeros((4, 4, 1), numpy.uint8), "bw", ValueError, r"shape \(height, width\)"),
    (numpy.zeros((4, 4), numpy.uint16), "bw", ValueError, "one byte"),
    (numpy.zeros((4, 8), numpy.uint8)[:, ::2], "bw", (ValueError, BufferError), ""),
    (read_only(numpy.zeros((4, 4), numpy.uint8)), "bw", (ValueError, BufferError), ""),
    (bytes(16), "bw", (ValueError, BufferError), ""),
    # Rows past an int, told before a byte is touched (the view claims more than it has).
    (numpy.lib.stride_tricks.as_strided(numpy.zeros(1, numpy.uint8), (1, 2**31), (2**31, 1)),
     "bw", ValueError, "too large"),
    (numpy.lib.stride_tricks.as_strided(numpy.zeros(1, numpy.uint8), (2**31, 1), (1, 1)),
     "bw", ValueError, "too large"),
])
def test_a_feed_that_cannot_be_made_is_told(indices, palette, error, message):
    with pytest.raises(error, match=message):
        zarn._engine.IndexFeed(indices, palette)


def test_a_piece_the_feed_cannot_take_is_refused_and_not_taken():
    indices = numpy.zeros((3, 4), numpy.uint8)
    feed = zarn._engine.IndexFeed(indices, "8")
    feed.feed(bytes(10))
    with pytest.raises(ValueError, match="more samples than the image holds"):
        feed.feed(bytes(27))
    with pytest.raises(TypeError, match="items of 2 bytes"):
        feed.feed(numpy.zeros(2, numpy.uint16))
    with pytest.raises((ValueError, BufferError)):
        feed.feed(numpy.zeros((4, 6), numpy.uint8)[:, ::2])  # not packed
    with pytest.raises(ValueError, match="in the indices"):
        feed.feed(indices[1, 1:3])
    with pytest.raises(TypeError):
        feed.feed("text")
    assert feed.remaining == 26


def test_the_feed_lets_go_of_every_buffer_it_held():
    """Each piece is let go once taken or refused (a bytearray whose buffer is still held
    cannot grow), and the indices once the feed is gone: otherwise every piece of every
    picture would stay in memory."""
    indices = numpy.zeros((3, 4), numpy.uint8)
    held_before = sys.getrefcount(indices)
    feed = zarn._engine.IndexFeed(indices, "8")
    taken, refused = bytearray(30), bytearray(7)
    feed.feed(taken)
    with pytest.raises(ValueError, match="more samples than the image holds"):
        feed.feed(refused)
    taken.extend(b"\0")
    refused.extend(b"\0")
    del feed
    assert sys.getrefcount(indices) == held_before


def test_a_side_of_the_largest_int_is_taken():
    """2**31 - 1 rows of one pixel fit an int: the feed is made, and waits for them all
    (the view claims more than it has; no byte is touched until one is fed)."""
    rows = numpy.lib.stride_tricks.as_strided(numpy.zeros(1, numpy.uint8), (2**31 - 1, 1), (1, 1))
    assert zarn._engine.IndexFeed(rows, "bw").remaining == 2**31 - 1


def test_the_type_stubs_name_what_the_module_has():
    import ast
    import inspect
    import pathlib

    package = pathlib.Path(zarn.__file__).parent
    assert (package / "py.typed").exists()
    for stub, module in (("__init__.pyi", zarn), ("_engine.pyi", zarn._engine)):
        tree = ast.parse((package / stub).read_text())
        stubbed = {node.name: [a.arg for a in node.args.args]
                   for node in tree.body if isinstance(node, ast.FunctionDef)}
        stubbed.update({node.name: None for node in tree.body
                        if isinstance(node, ast.ClassDef)})
        public = {name for name in dir(module) if not name.startswith("_") and
                  callable(getattr(module, name))}
        assert set(stubbed) == public, stub
        for name, arguments in stubbed.items():
            function = getattr(module, name)
            if arguments is not None and inspect.isfunction(function):
                assert list(inspect.signature(function).parameters) == arguments, name


def test_version_is_the_projects():
    assert zarn.__version__ == os.environ["ZARN_PROJECT_VERSION"]
