"""examples/dask_folder.py, run as people run it on a folder: each way (here without Dask, on
a cluster of two workers that read the folder, and on one that is sent the bytes) gives the
PNGs of the `zarn` program's reduction, checked against zarn itself and zarn-convert; it
takes only pictures, resumes, writes with the umask, and tells each failure on one line."""
import importlib.util
import os
import pathlib
import re
import stat
import subprocess
import sys

import numpy
import pytest
from PIL import Image

SCRIPT = pathlib.Path(os.environ["ZARN_SOURCE_DIR"], "examples", "dask_folder.py")
ZARN = pathlib.Path(os.environ["ZARN_BINARY"])
CONVERT = ZARN.parent / "zarn-convert"  # built beside zarn, as installed

# Each way with its workers: one worker takes more pictures than it has in flight at once.
WAYS = {"here": (["--local", "-v"], 1),
        "cluster reading the folder": (["--workers", "2", "-v"], 2),
        "cluster sent the bytes": (["--workers", "1", "--no-shared-folder", "-v"], 1)}


def example():
    spec = importlib.util.spec_from_file_location("dask_folder", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def photo(width, height, seed):
    y, x = numpy.mgrid[0:height, 0:width]
    return numpy.stack([(x * 255 // width + 17 * seed) % 256,
                        (y * 255 // height + ((x * y) >> 3)) % 256,
                        ((x + y) * 5 + 40 * seed) % 256], axis=-1).astype(numpy.uint8)


def make_folder(folder):
    """Small pictures in the lossless formats, whose pixels zarn takes as they are; a JPEG
    larger than zarn's limit (reduced at its full size); and files that are no pictures.
    Returns the pixels of each lossless picture by its output name."""
    folder.mkdir()
    pixels = {}
    for index, (name, options) in enumerate([("a.png", {}), ("b.gif", {}), ("c.tiff", {}),
                                             ("d.bmp", {}), ("e.ppm", {}),
                                             ("f f.png", {"optimize": True})]):
        samples = photo(37 + 5 * index, 23 + 3 * index, index)
        if name.endswith(".gif"):  # a GIF holds at most 256 colours: these are its pixels
            image = Image.fromarray(samples).quantize(64, dither=Image.Dither.NONE)
            samples = numpy.asarray(image.convert("RGB"))
        else:
            image = Image.fromarray(samples)
        image.save(folder / name, **options)
        pixels[name.rsplit(".", 1)[0] + ".png"] = samples
    Image.fromarray(photo(1300, 900, 7)).save(folder / "large.jpg", quality=90)
    (folder / "notes.txt").write_text("P6 is not a picture\n")
    (folder / "sub.png").mkdir()
    (folder / ".hidden.png").write_bytes((folder / "a.png").read_bytes())
    return pixels


def zarn_reduction(samples, scratch, palette_answer="4"):
    """What the zarn program writes for these pixels with palette 27 (menu 1, answer 4)."""
    height, width, _ = samples.shape
    result = scratch / "zarn-out.ppm"
    result.unlink(missing_ok=True)
    (scratch / "zarn-in.ppm").write_text(f"P3\n# x\n{width} {height}\n255\n"
                                         + " ".join(map(str, samples.ravel().tolist())) + "\n")
    subprocess.run([str(ZARN), "zarn-in.ppm", result.name], cwd=scratch, check=True,
                   input=f"1\n{palette_answer}\n,\n,\nne\n", capture_output=True, text=True)
    numbers = result.read_bytes().split(b"\n", 3)[3].split()
    return numpy.array(numbers[1:], numpy.uint8).reshape(height, width, 3)  # after 255


def run(*arguments, umask=0o022):
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, arguments),
                           "--convert", str(CONVERT)], capture_output=True, text=True,
                          timeout=300, umask=umask)


@pytest.mark.parametrize("way", WAYS)
def test_each_way_gives_zarns_reduction_of_every_picture_and_nothing_else(tmp_path, way):
    pictures, out = tmp_path / "pictures", tmp_path / "out"
    pixels = make_folder(pictures)
    arguments, workers = WAYS[way]
    done = run(pictures, out, "-p", "27", *arguments, umask=0o002)

    assert done.returncode == 0, done.stderr
    assert done.stderr == ""  # no warning of Dask's, no failure
    assert done.stdout.splitlines()[-1].startswith("dask_folder: 7 converted, 0 failed, "
                                                   "0 skipped in ")
    assert sorted(p.name for p in out.iterdir()) == sorted([*pixels, "large.png"])
    for name, samples in pixels.items():
        with Image.open(out / name) as png:
            assert png.mode == "P", name
            assert (numpy.asarray(png.convert("RGB"))
                    == zarn_reduction(samples, tmp_path)).all(), name
        assert stat.S_IMODE((out / name).stat().st_mode) == 0o664, name
    # Larger than zarn takes: reduced at its own size, as zarn-convert --full-size does.
    reference = tmp_path / "reference.png"
    subprocess.run([str(CONVERT), "--full-size", "-p", "27", str(pictures / "large.jpg"),
                    str(reference)], check=True)
    assert (out / "large.png").read_bytes() == reference.read_bytes()
    # -v names the worker of each picture: each had work.
    named = {line.rsplit(": ", 1)[1] for line in done.stdout.splitlines()[:-1]}
    assert len(named) == workers and (way != "here" or named == {"here"}), done.stdout


def test_a_second_run_finishes_the_job_and_tells_each_failure_on_one_line(tmp_path):
    pictures, out = tmp_path / "pictures", tmp_path / "out"
    pictures.mkdir()
    for name in ["one.png", "two.png", "three.png", "twice.png"]:
        Image.fromarray(photo(30, 20, len(name))).save(pictures / name)
    Image.fromarray(photo(30, 20, 9)).save(pictures / "twice.bmp")  # the same output name
    whole = (pictures / "one.png").read_bytes()
    (pictures / "cut\nshort.png").write_bytes(whole[:len(whole) // 2])
    out.mkdir()
    (out / "two.png").write_bytes(b"made before")

    first = run(pictures, out, "--workers", "2")
    assert first.returncode == 1
    folder = re.escape(str(pictures))
    assert re.fullmatch(
        f"dask_folder: {folder}/twice.png: its output {re.escape(str(out))}/twice.png is "
        f"{folder}/twice.bmp's\n"
        f"dask_folder: '{folder}/cut'\\$'\\\\n''short.png': [^\\n]+\n", first.stderr), first.stderr
    assert first.stdout.splitlines()[-1].startswith("dask_folder: 3 converted, 2 failed, "
                                                    "1 skipped")
    assert (out / "two.png").read_bytes() == b"made before"  # never replaced
    made = {name: (out / name).read_bytes() for name in ["one.png", "three.png", "twice.png"]}

    # Stopped half-way: one PNG missing. The second run makes it alone, the same.
    (out / "three.png").unlink()
    (pictures / "cut\nshort.png").unlink()
    (out / ".dask-folder-0123").write_bytes(b"left by a killed run")
    second = run(pictures, out, "--workers", "2")
    assert second.stdout.splitlines()[-1].startswith("dask_folder: 1 converted, 1 failed, "
                                                     "3 skipped")
    assert {name: (out / name).read_bytes() for name in made} == made
    assert sorted(p.name for p in out.iterdir()) == ["one.png", "three.png", "twice.png",
                                                     "two.png"]


def test_a_wrong_number_of_workers_is_a_usage_error(tmp_path):
    done = run(tmp_path, tmp_path / "out", "--workers", "0")
    assert done.returncode == 2 and "--workers" in done.stderr


@pytest.mark.parametrize("way", ["here", "reading the folder", "sent the bytes"])
def test_a_picture_gone_and_an_output_made_meanwhile_are_told_and_kept(tmp_path, capsys, way):
    module = example()
    pictures, out = tmp_path / "pictures", tmp_path / "out"
    pictures.mkdir()
    out.mkdir()
    for seed, name in enumerate(["gone.png", "kept.png", "late.png"]):
        Image.fromarray(photo(20, 10, seed)).save(pictures / name)
    tally = module.Tally(verbose=False)
    jobs = module.plan(str(pictures), str(out), tally)
    (pictures / "gone.png").unlink()
    (out / "late.png").write_bytes(b"made meanwhile")
    if way == "here":
        module.run_here(jobs, "8", str(CONVERT), tally)
    else:
        from distributed import Client, LocalCluster

        with LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                          dashboard_address=None,
                          scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}) as cluster, \
                Client(cluster) as client:
            module.run_on_cluster(client, jobs, "8", str(CONVERT), way == "reading the folder",
                                  tally)
    assert (tally.converted, tally.failed, tally.skipped) == (1, 1, 1)
    assert capsys.readouterr().err == f"dask_folder: {pictures}/gone.png: No such file or directory\n"
    assert (out / "late.png").read_bytes() == b"made meanwhile"
    assert (out / "kept.png").exists()


@pytest.mark.parametrize("name", ["plain name.png", "line\nbreak.png", "it's.png",
                                  "tab\there.png", "latin-\xe9.png", "c1-\x9f.png",
                                  os.fsdecode(b"bad-\xff-utf8.png"), "bell\a'\x7f.png"])
def test_names_are_shown_as_zarn_convert_shows_them(tmp_path, name):
    path = tmp_path / name
    path.write_bytes(b"not a picture")
    told = subprocess.run([str(CONVERT), str(path), str(tmp_path / "out.png")],
                          capture_output=True).stderr
    shown = told.removeprefix(b"zarn-convert: ").rsplit(b": ", 1)[0]
    assert os.fsencode(example().shown(str(path))) == shown
    assert b"\n" not in shown


@pytest.mark.parametrize("reason, told", [
    ("first line\n  second\tline\r\n", "first line; second line"),
    ("colour \x1b[31mred\x1b[0m", "colour ?[31mred?[0m")])
def test_a_reason_is_told_on_one_line_without_control_characters(reason, told):
    assert example().one_line(reason) == told


def test_outputs_are_whole_with_the_umask_where_the_folder_has_no_unnamed_files(
        tmp_path, monkeypatch):
    module = example()
    real_open = os.open

    def without_unnamed_files(path, flags, *rest, **named):
        if flags & os.O_TMPFILE == os.O_TMPFILE:
            raise OSError(95, "Operation not supported")
        return real_open(path, flags, *rest, **named)

    # A temporary file left by a killed run (nobody holds its lock) goes; another run's,
    # locked, stays.
    left, held = tmp_path / ".dask-folder-0123", tmp_path / ".dask-folder-4567"
    left.write_bytes(b"half")
    held.write_bytes(b"being written")
    with open(held, "rb") as lock:
        module.fcntl.flock(lock, module.fcntl.LOCK_EX)
        module.remove_leftovers(str(tmp_path))
    assert not left.exists() and held.exists()
    held.unlink()

    real_write = os.write

    def write_while_another_run_starts(fd, data):  # which must leave our file alone
        module.remove_leftovers(str(tmp_path))
        return real_write(fd, data)

    monkeypatch.setattr(module.os, "open", without_unnamed_files)
    previous = os.umask(0o027)
    try:
        with monkeypatch.context() as writing:
            writing.setattr(module.os, "write", write_while_another_run_starts)
            module.write_whole(str(tmp_path / "out.png"), b"png")
        with pytest.raises(FileExistsError):
            module.write_whole(str(tmp_path / "out.png"), b"other")
    finally:
        os.umask(previous)
    assert (tmp_path / "out.png").read_bytes() == b"png"
    assert stat.S_IMODE((tmp_path / "out.png").stat().st_mode) == 0o640
    assert [p.name for p in tmp_path.iterdir()] == ["out.png"]
