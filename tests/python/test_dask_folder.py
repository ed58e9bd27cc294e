"""examples/dask_folder.py on a Dask cluster of two worker processes on this machine: 20
pictures of several formats and sizes, each PNG equal byte for byte to the one a local run
(no Dask) makes, and work done by both workers."""
import os
import pathlib
import subprocess
import sys

import numpy
from PIL import Image

SCRIPT = pathlib.Path(os.environ["ZARN_SOURCE_DIR"], "examples", "dask_folder.py")


def make_pictures(folder):
    folder.mkdir()
    for index in range(20):
        width, height = 40 + 3 * index, 30 + 2 * index
        y, x = numpy.mgrid[0:height, 0:width]
        samples = numpy.stack([(x * 255 // width + 17 * index) % 256,
                               (y * 255 // height + ((x * y) >> 3)) % 256,
                               ((x + y) * 5 + 40 * index) % 256], axis=-1).astype(numpy.uint8)
        image = Image.fromarray(samples)
        if index % 4 == 0:
            image.save(folder / f"photo-{index:02}.jpg", quality=90)
        elif index % 4 == 1:
            image.putalpha(Image.fromarray((x * 255 // width).astype(numpy.uint8)))
            image.save(folder / f"photo-{index:02}.png")
        elif index % 4 == 2:
            image.convert("P", palette=Image.Palette.ADAPTIVE).save(
                folder / f"photo-{index:02}.gif")
        else:
            image.save(folder / f"photo {index:02}.tiff")


def run(*arguments):
    return subprocess.run([sys.executable, str(SCRIPT), *arguments], check=True,
                          capture_output=True, text=True, timeout=240)


def test_a_cluster_of_two_workers_gives_the_local_run_byte_for_byte(tmp_path):
    pictures = tmp_path / "pictures"
    make_pictures(pictures)
    local = run(str(pictures), str(tmp_path / "local"), "-p", "27", "--local")
    assert "20 of 20 pictures converted" in local.stdout
    cluster = run(str(pictures), str(tmp_path / "cluster"), "-p", "27", "--workers", "2", "-v")
    assert "20 of 20 pictures converted" in cluster.stdout

    names = sorted(p.name for p in (tmp_path / "local").iterdir())
    assert names == sorted(p.stem + ".png" for p in pictures.iterdir())
    assert sorted(p.name for p in (tmp_path / "cluster").iterdir()) == names
    for name in names:
        cluster_png = (tmp_path / "cluster" / name).read_bytes()
        assert cluster_png == (tmp_path / "local" / name).read_bytes(), name
    # -v names the worker of each picture: both had work.
    workers = {line.split(": ", 1)[1] for line in cluster.stdout.splitlines()
               if line.startswith("photo")}
    assert len(workers) == 2, cluster.stdout
