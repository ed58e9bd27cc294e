#!/usr/bin/python3
"""Converts a folder of pictures to one of zarn's palettes on a Dask cluster.

Each picture is a task: a worker opens it with Pillow, reduces it with zarn and makes the
PNG; the pictures' bytes travel to the workers and the PNGs back through Dask, so the
machines share no folder. The PNGs are written here, each under its picture's name with
.png, and only when whole.

    dask_folder.py INPUT_DIR OUTPUT_DIR [-p PALETTE] [--scheduler tcp://HOST:8786]
    dask_folder.py INPUT_DIR OUTPUT_DIR --workers 2    # a cluster on this machine
    dask_folder.py INPUT_DIR OUTPUT_DIR --local        # no Dask: here, one by one

On several machines: start `dask scheduler` on one, `dask worker tcp://HOST:8786` on each
(every worker needs Python's numpy, Pillow and zarn), then run this with --scheduler
tcp://HOST:8786. Exit status 0 when every picture was converted, 1 when any failed.
"""
import argparse
import io
import os
import pathlib
import sys
import tempfile

import zarn
from PIL import Image, ImageOps

# Pictures in flight at a time for each worker thread: enough to keep every worker busy,
# few enough that a million pictures never sit in memory at once.
IN_FLIGHT_PER_THREAD = 4


def convert(picture: bytes, palette: str) -> bytes:
    """One picture's bytes in, the PNG of its reduction out. Runs on a worker."""
    with Image.open(io.BytesIO(picture)) as image:  # of several frames, the first
        upright = ImageOps.exif_transpose(image)
        reduced = zarn.reduce_image(upright, palette)
    png = io.BytesIO()
    reduced.save(png, format="PNG")
    return png.getvalue()


def convert_on_worker(picture, palette):
    """convert, and the worker that ran it (for --verbose)."""
    from distributed import get_worker

    return convert(picture, palette), get_worker().address


def output_path(output_dir, picture):
    return output_dir / (picture.stem + ".png")


def write_whole(path, data):
    """Writes `data` to `path` through a temporary file in the same folder, so that the
    name holds a whole PNG or nothing; an existing file of the name is kept."""
    fd, temporary = tempfile.mkstemp(dir=path.parent, prefix=".dask-folder-", suffix=".png")
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.link(temporary, path)
    finally:
        os.unlink(temporary)


def pictures_of(input_dir):
    return sorted(p for p in input_dir.iterdir() if p.is_file() and not p.name.startswith("."))


def run_local(pictures, output_dir, palette, verbose):
    failed = 0
    for picture in pictures:
        try:
            write_whole(output_path(output_dir, picture), convert(picture.read_bytes(), palette))
            if verbose:
                print(f"{picture.name}: here")
        except Exception as error:  # one bad picture does not stop the others
            print(f"dask_folder: {picture}: {error}", file=sys.stderr)
            failed += 1
    return failed


def run_on_cluster(client, pictures, output_dir, palette, verbose):
    from distributed import as_completed

    threads = sum(client.nthreads().values()) or 1
    waiting = iter(pictures)
    pending = {}

    def submit_next(queue):
        picture = next(waiting, None)
        if picture is not None:
            future = client.submit(convert_on_worker, picture.read_bytes(), palette, pure=False)
            pending[future] = picture
            queue.add(future)

    queue = as_completed()
    for _ in range(threads * IN_FLIGHT_PER_THREAD):
        submit_next(queue)
    failed = 0
    for future in queue:
        picture = pending.pop(future)
        try:
            png, worker = future.result()
            write_whole(output_path(output_dir, picture), png)
            if verbose:
                print(f"{picture.name}: {worker}")
        except Exception as error:
            print(f"dask_folder: {picture}: {error}", file=sys.stderr)
            failed += 1
        submit_next(queue)
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input_dir", type=pathlib.Path)
    parser.add_argument("output_dir", type=pathlib.Path)
    parser.add_argument("-p", "--palette", default="8", choices=zarn.PALETTES)
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="a running scheduler's address, tcp://HOST:8786")
    where.add_argument("--workers", type=int, default=2,
                       help="worker processes of a cluster on this machine (default 2)")
    where.add_argument("--local", action="store_true", help="no Dask: convert here")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="a line for every picture, with the worker that converted it")
    args = parser.parse_args()

    pictures = pictures_of(args.input_dir)
    args.output_dir.mkdir(parents=True, exist_ok=True)
    for picture in pictures:
        if output_path(args.output_dir, picture).exists():
            sys.exit(f"dask_folder: {output_path(args.output_dir, picture)} exists already")
    if args.local:
        failed = run_local(pictures, args.output_dir, args.palette, args.verbose)
    else:
        from distributed import Client, LocalCluster

        if args.scheduler:
            with Client(args.scheduler) as client:
                failed = run_on_cluster(client, pictures, args.output_dir, args.palette,
                                        args.verbose)
        else:
            with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                failed = run_on_cluster(client, pictures, args.output_dir, args.palette,
                                        args.verbose)
    print(f"{len(pictures) - failed} of {len(pictures)} pictures converted to palette "
          f"{args.palette}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
