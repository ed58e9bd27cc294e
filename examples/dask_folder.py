#!/usr/bin/python3
"""Converts a folder of pictures to one of zarn's palettes on a Dask cluster.

Each picture is a task: a worker runs zarn-convert on it at its full size (as
`zarn-convert --full-size` does) and its PNG is written under the picture's name with .png,
whole or not at all, with the permissions the umask gives. Files that are no picture (by
their first bytes) are left alone, and so is every output that exists already, so that a
run stopped half-way finishes the job when run again.

    dask_folder.py INPUT_DIR OUTPUT_DIR [-p PALETTE] [--workers 2]   # a cluster here
    dask_folder.py INPUT_DIR OUTPUT_DIR [-p PALETTE] --scheduler tcp://HOST:8786
    dask_folder.py INPUT_DIR OUTPUT_DIR [-p PALETTE] --local         # no Dask, one by one

On this machine the workers open the pictures and write the PNGs themselves. On several
machines (`dask scheduler` on one, `dask worker tcp://HOST:8786` on each, every worker with
zarn-convert and Dask), the pictures' bytes travel to the workers and the PNGs back, unless
--shared-folder says that every worker sees INPUT_DIR and OUTPUT_DIR at the same paths.
Standard error has one line for each picture that failed and nothing else; the closing
count goes to standard output. Exit status 0 when every picture was converted or was
there already, 1 when any failed, 2 for a wrong command line.
"""
import argparse
import dataclasses
import errno
import fcntl
import os
import re
import secrets
import shutil
import signal
import stat
import subprocess
import sys
import time

PALETTES = ("2", "5-grainy", "5-smooth", "8", "27", "64", "bw")

# Pictures in flight for each worker thread: enough to keep every worker busy, few enough
# that a million pictures never wait in the scheduler (or, sent as bytes, in memory) at once.
IN_FLIGHT_PER_THREAD = 4

# The temporary files of outputs on file systems without unnamed files.
TEMPORARY_PREFIX = ".dask-folder-"


# --- Names and reasons, shown as zarn-convert shows them -----------------------------------

_ESCAPES = {7: "\\a", 8: "\\b", 9: "\\t", 10: "\\n", 11: "\\v", 12: "\\f", 13: "\\r"}


def _printable(char):
    code = ord(char)
    # Control characters, DEL, the C1 controls, and bytes that were no UTF-8 (which Python
    # decodes to the lone surrogates U+DC80..U+DCFF).
    return not (code < 0x20 or 0x7F <= code <= 0x9F or 0xDC80 <= code <= 0xDCFF)


def shown(path):
    """A file name as zarn-convert and ls show it: as it is when every character is
    printable, otherwise in the shell's quoting, so that no name can forge a line."""
    text = os.fsencode(path).decode("utf-8", "surrogateescape")
    if all(map(_printable, text)):
        return text
    quoted, state = "", ""  # state: "", "plain" within '...', "escape" within $'...'
    for char in text:
        if _printable(char) and char != "'":
            if state != "plain":
                quoted += ("'" if state else "") + "'"
                state = "plain"
            quoted += char
        elif char == "'":
            quoted += ("'" if state else "") + "\\'"
            state = ""
        else:
            if state != "escape":
                quoted += ("'" if state else "") + "$'"
                state = "escape"
            for byte in char.encode("utf-8", "surrogateescape"):
                quoted += _ESCAPES.get(byte, f"\\{byte:03o}")
    return quoted + ("'" if state else "")


def one_line(text):
    """A reason on one line, and no control character of a library's in it."""
    text = "; ".join(" ".join(line.split()) for line in text.splitlines() if line.strip())
    return "".join(char if _printable(char) else "?" for char in text)


def reason_of(error):
    return error.strerror if isinstance(error, OSError) and error.strerror else str(error)


class Failure(Exception):
    """A picture that could not be converted, with the reason in a few words."""


# --- Reading pictures and writing PNGs -----------------------------------------------------

def is_picture(head):
    """Whether a file's first bytes are those of a format zarn-convert reads. A netpbm
    image's two letters must be followed by its header (a space, then its width or a
    comment), since a note may well begin with "P2"."""
    return (head.startswith((b"\x89PNG\r\n\x1a\n", b"\xff\xd8\xff", b"GIF87a", b"GIF89a",
                             b"II*\0", b"MM\0*", b"II+\0", b"MM\0+", b"BM"))
            or (head[:4] == b"RIFF" and head[8:12] == b"WEBP")
            or re.match(rb"P[1-7]\s+[0-9#]", head) is not None)


def open_regular(path):
    """A descriptor of the regular file `path`: anything else (a FIFO, a device, a folder)
    is refused before a byte of it is read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as error:
        raise Failure(reason_of(error)) from None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise Failure("not a regular file")
    return fd  # O_NONBLOCK, which kept a FIFO from holding the open, means nothing to a file


def _temporary_in(folder):
    """A new file in the folder (a descriptor) for an output, and its name: an unnamed one
    where the file system has them, so that nothing is left even if the process is killed;
    else a hidden named one, locked while it is written, which a later run removes if it
    was left behind."""
    try:
        return os.open(".", os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666,
                       dir_fd=folder), None
    except OSError as error:
        if error.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            raise
    while True:
        name = TEMPORARY_PREFIX + secrets.token_hex(8)
        try:
            fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                         | os.O_CLOEXEC, 0o666, dir_fd=folder)
        except FileExistsError:
            continue
        fcntl.flock(fd, fcntl.LOCK_EX)
        # Taken for a leftover by another run in the moment before the lock: start anew.
        try:
            if os.path.samestat(os.fstat(fd), os.stat(name, dir_fd=folder,
                                                      follow_symlinks=False)):
                return fd, name
        except FileNotFoundError:
            pass
        os.close(fd)


def remove_leftovers(folder):
    """Unlinks the temporary files of earlier runs that were killed while writing: those
    whose lock no one holds."""
    with os.scandir(folder) as entries:
        for entry in entries:
            if not entry.name.startswith(TEMPORARY_PREFIX):
                continue
            try:
                fd = os.open(entry.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK
                             | os.O_CLOEXEC)
            except OSError:
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                if os.path.samestat(os.fstat(fd), os.lstat(entry.path)):
                    os.unlink(entry.path)
            except OSError:
                pass
            finally:
                os.close(fd)


def write_whole(path, data):
    """Writes `data` under `path`, whole or not at all, with the permissions the umask
    leaves of 0666; a file of that name is never replaced (FileExistsError)."""
    folder = os.open(os.path.dirname(path) or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        fd, name = _temporary_in(folder)
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            # The complete file takes the name, or the name is taken and nothing changes.
            if name:
                os.link(name, os.path.basename(path), src_dir_fd=folder, dst_dir_fd=folder)
            else:  # linkat(AT_SYMLINK_FOLLOW) of the descriptor's link in /proc
                os.link(f"/proc/self/fd/{fd}", os.path.basename(path), dst_dir_fd=folder,
                        follow_symlinks=True)
        finally:
            os.close(fd)
            if name:
                os.unlink(name, dir_fd=folder)
    finally:
        os.close(folder)


# --- One conversion ------------------------------------------------------------------------

def zarn_convert(program, palette, picture):
    """The PNG zarn-convert makes of a picture (an open descriptor, or bytes) at its full
    size; Failure with zarn-convert's reason when it makes none."""
    command = [program, "--full-size", "-q", "-p", palette, "-", "-"]
    try:
        if isinstance(picture, int):
            done = subprocess.run(command, stdin=picture, capture_output=True)
        else:
            done = subprocess.run(command, input=picture, capture_output=True)
    except OSError as error:
        raise Failure(f"cannot run {program}: {reason_of(error)}") from None
    if done.returncode == 0:
        return done.stdout
    if done.returncode < 0:
        raise Failure(f"zarn-convert was stopped by {signal.Signals(-done.returncode).name}")
    # zarn-convert names its input "standard input"; the picture's name is told by the caller.
    text = done.stderr.decode("utf-8", "replace").replace("zarn-convert: standard input: ", "")
    raise Failure(one_line(text) or f"zarn-convert ended with status {done.returncode}")


def _worker():
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return "here"


def convert_path(picture, output, palette, program):
    """Where the worker sees the folders: reads the picture and writes its PNG itself.
    Returns ("converted", worker), ("failed", reason) or ("skipped", worker)."""
    try:
        fd = open_regular(picture)
        try:
            png = zarn_convert(program, palette, fd)
        finally:
            os.close(fd)
        write_whole(output, png)
        return "converted", _worker()
    except FileExistsError:  # written meanwhile by another run
        return "skipped", _worker()
    except (Failure, OSError) as error:
        return "failed", reason_of(error)


def convert_bytes(picture, palette, program):
    """Where the worker does not see the folders: the picture's bytes in, its PNG's out.
    Returns ("converted", png, worker) or ("failed", reason)."""
    try:
        return "converted", zarn_convert(program, palette, picture), _worker()
    except Failure as error:
        return "failed", str(error)


# --- The folder ----------------------------------------------------------------------------

@dataclasses.dataclass
class Job:
    picture: str
    output: str


class Tally:
    """What became of the pictures, told as it happens."""

    def __init__(self, verbose):
        self.verbose = verbose
        self.converted = self.failed = self.skipped = 0

    def done(self, job, worker):
        self.converted += 1
        if self.verbose:
            print(f"{shown(job.picture)} -> {shown(job.output)}: {worker}", flush=True)

    def fail(self, picture, reason):
        self.failed += 1
        print(f"dask_folder: {shown(picture)}: {one_line(reason)}", file=sys.stderr, flush=True)

    def skip(self, job):
        self.skipped += 1
        if self.verbose:
            print(f"{shown(job.picture)} -> {shown(job.output)}: there already", flush=True)


def plan(input_dir, output_dir, tally):
    """The pictures of the folder whose outputs are still to be made, in name order. A file
    that is no picture is left alone; an output that exists is counted as done; a picture
    whose output name an earlier picture takes (photo.jpg, photo.png) fails."""
    jobs, taken = [], {}
    with os.scandir(input_dir) as listing:
        entries = sorted((e for e in listing if not e.name.startswith(".")),
                         key=lambda e: os.fsencode(e.name))
    for entry in entries:
        picture = os.path.join(input_dir, entry.name)
        try:
            if not entry.is_file():
                continue
            fd = open_regular(picture)
            try:
                head = os.pread(fd, 12, 0)
            finally:
                os.close(fd)
        except (Failure, OSError) as error:
            tally.fail(picture, reason_of(error))
            continue
        if not is_picture(head):
            continue
        stem = entry.name.rsplit(".", 1)[0] if "." in entry.name else entry.name
        job = Job(picture, os.path.join(output_dir, stem + ".png"))
        if job.output in taken:
            tally.fail(picture, f"its output {shown(job.output)} is {shown(taken[job.output])}'s")
        elif os.path.lexists(job.output):
            taken[job.output] = picture
            tally.skip(job)
        else:
            taken[job.output] = picture
            jobs.append(job)
    return jobs


def run_here(jobs, palette, program, tally):
    for job in jobs:
        outcome = convert_path(job.picture, job.output, palette, program)
        settle(job, outcome[0], outcome[-1], tally)


def settle(job, status, detail, tally):
    if status == "converted":
        tally.done(job, detail)
    elif status == "skipped":
        tally.skip(job)
    else:
        tally.fail(job.picture, detail)


def run_on_cluster(client, jobs, palette, program, shared, tally):
    """Keeps every worker thread busy with a few pictures each, and takes each result as it
    comes: a PNG that came back as bytes is written here."""
    from distributed import as_completed

    threads = sum(client.nthreads().values()) or 1
    waiting = iter(jobs)
    queue = as_completed()
    in_flight = {}

    def submit_next():
        for job in waiting:
            if shared:  # the workers may run elsewhere: they are given whole paths
                future = client.submit(convert_path, os.path.abspath(job.picture),
                                       os.path.abspath(job.output), palette, program,
                                       pure=False)
            else:
                # Read here, and handed to Dask as data of its own rather than as a part of
                # the task, which would carry it through the scheduler.
                try:
                    fd = open_regular(job.picture)
                    try:
                        with open(fd, "rb", closefd=False) as file:
                            data = file.read()
                    finally:
                        os.close(fd)
                except (Failure, OSError) as error:
                    tally.fail(job.picture, reason_of(error))
                    continue
                future = client.submit(convert_bytes, client.scatter(data, hash=False),
                                       palette, program, pure=False)
            in_flight[future] = job
            queue.add(future)
            return

    for _ in range(threads * IN_FLIGHT_PER_THREAD):
        submit_next()
    for future in queue:
        job = in_flight.pop(future)
        outcome = future.result()  # the tasks return their failures rather than raise them
        if shared or outcome[0] != "converted":
            settle(job, outcome[0], outcome[-1], tally)
        else:
            try:
                write_whole(job.output, outcome[1])
                tally.done(job, outcome[2])
            except FileExistsError:
                tally.skip(job)
            except OSError as error:
                tally.fail(job.picture, reason_of(error))
        submit_next()


def check_program(client, program):
    """Stops the run at once when a worker cannot find zarn-convert."""
    if client is None:
        found = {"here": shutil.which(program)}
    else:
        found = client.run(shutil.which, program)
    missing = sorted(worker for worker, path in found.items() if path is None)
    if missing:
        sys.exit(f"dask_folder: {program} is not found on {', '.join(missing)} "
                 "(install zarn there, or name it with --convert)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input_dir")
    parser.add_argument("output_dir")
    parser.add_argument("-p", "--palette", default="8", choices=PALETTES)
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="a running scheduler's address, tcp://HOST:8786")
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                       help="conversions side by side on this machine (default: processors)")
    where.add_argument("--local", action="store_true", help="no Dask: one by one, here")
    parser.add_argument("--shared-folder", action=argparse.BooleanOptionalAction,
                        help="the workers see INPUT_DIR and OUTPUT_DIR at the same paths "
                             "(so on this machine; with --scheduler, say so)")
    parser.add_argument("--convert", default="zarn-convert",
                        help="the zarn-convert that the workers run (default: on PATH)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="a line for every picture, with the worker that converted it")
    args = parser.parse_args()
    if args.workers < 1:
        parser.error("--workers takes a number from 1")

    start = time.monotonic()
    os.makedirs(args.output_dir, exist_ok=True)
    remove_leftovers(args.output_dir)
    tally = Tally(args.verbose)
    jobs = plan(args.input_dir, args.output_dir, tally)
    if args.local:
        check_program(None, args.convert)
        run_here(jobs, args.palette, args.convert, tally)
    else:
        from distributed import Client, LocalCluster

        if args.scheduler:
            with Client(args.scheduler) as client:
                check_program(client, args.convert)
                run_on_cluster(client, jobs, args.palette, args.convert,
                               bool(args.shared_folder), tally)
        else:
            # zarn-convert does the work in processes of its own: the workers only start it
            # and wait, so they are threads of this process, which start in a moment. The
            # scheduler's web server, which it always starts, takes a free port of this
            # machine alone rather than the dashboard's usual one.
            with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=False,
                              dashboard_address=None,
                              scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}
                              ) as cluster, Client(cluster) as client:
                check_program(client, args.convert)
                run_on_cluster(client, jobs, args.palette, args.convert,
                               args.shared_folder is not False, tally)
    print(f"dask_folder: {tally.converted} converted, {tally.failed} failed, "
          f"{tally.skipped} skipped in {time.monotonic() - start:.1f} s")
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
