#!/usr/bin/env python3
"""The README's recipe for many machines, run for real.

An OpenSSH server of the test's own (throwaway host key and user key, a loopback port, a
configuration file in a scratch folder) stands for the remote machines: the hosts file
lists it twice, under two names. The README's GNU parallel command sends a batch of
generated photos to it, zarn-convert (on the server's PATH, as if installed there) reduces
them, and the results come back; they must equal a local run's, byte for byte, both hosts
must have had work, and nothing may stay behind on the remote side.

    parallel_test.py ZARN_CONVERT README

Exit status 77 (skipped) only when the ssh server cannot start, which happens where the
test does not run as root.
"""
import glob
import os
import pathlib
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
SSHD = "/usr/sbin/sshd"
HOSTS = ("zarn-remote-a", "zarn-remote-b")
# Names a user's photos have: a space, a quote and a non-ASCII letter must survive the
# quoting between parallel, ssh, rsync and the remote shell.
PHOTOS = [f"photo-{index:02}.jpg" for index in range(17)] + [
    "my holiday 01.jpg", "Lea's cat.jpg", "čaj.jpg"]


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def skip(message):
    print(f"SKIPPED: {message}")
    sys.exit(SKIPPED)


def readme_recipe(readme):
    """The README's parallel command line: the variables it sets, and its words."""
    for line in pathlib.Path(readme).read_text().splitlines():
        try:
            words = shlex.split(line, comments=True)
        except ValueError:  # prose with an apostrophe
            continue
        assignments = {}
        while words and "=" in words[0] and words[0].split("=", 1)[0].isidentifier():
            name, value = words.pop(0).split("=", 1)
            assignments[name] = value
        if words[:2] == ["parallel", "--sshloginfile"]:
            if "--trc" not in words or words[-2] != ":::":
                fail(f"the README's recipe is not the form this test runs: {line}")
            return assignments, words
    fail(f"{readme} has no parallel --sshloginfile command")


def write_photo(path, index):
    """A small photograph-like JPEG: smooth gradients with a pattern, different for each
    index and of a different size, through netpbm's pnmtojpeg."""
    width, height = 40 + 3 * index, 30 + 2 * index
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes((
                (x * 255 // width + 17 * index) % 256,
                (y * 255 // height + ((x * y) >> 3)) % 256,
                ((x + y) * 5 + 40 * index) % 256))
    plain = f"P6\n{width} {height}\n255\n".encode() + pixels
    with open(path, "wb") as jpeg:
        subprocess.run(["pnmtojpeg", "-quality", "90"], input=plain, stdout=jpeg, check=True)


def tail(text, lines=30):
    return "\n".join(text.strip().splitlines()[-lines:])


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_sshd(work, bin_dir):
    """Starts the server in the foreground of a child process; returns it and its port
    once it accepts connections. Skips where it cannot start and we are not root."""
    root = os.geteuid() == 0
    if not os.path.isdir("/run/sshd"):
        if not root:
            skip("sshd needs the folder /run/sshd, which only root can create")
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    for key in ("host_key", "user_key"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "zarn-test",
                        "-f", str(work / key)], check=True)
    shutil.copyfile(work / "user_key.pub", work / "authorized_keys")
    log = work / "sshd.log"
    for _ in range(5):
        port = free_port()
        # Nothing of the system's own server configuration is read.
        (work / "sshd_config").write_text("\n".join([
            f"ListenAddress 127.0.0.1:{port}",
            f"HostKey {work / 'host_key'}",
            f"AuthorizedKeysFile {work / 'authorized_keys'}",
            "StrictModes no",
            "PidFile none",
            "UsePAM no",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "PermitRootLogin prohibit-password",
            # sshd drops some connections at random from ten waiting to log in on; on a
            # busy machine the four jobs' transfers and commands can reach that.
            "MaxStartups 100",
            # zarn-convert as if installed on the remote machine, and a home folder of
            # the test's own there, so that the remote side neither reads nor leaves
            # anything in the real one.
            f"SetEnv PATH={bin_dir}:/usr/local/bin:/usr/bin:/bin HOME={work / 'remote-home'}",
            "LogLevel VERBOSE",
        ]) + "\n")
        with open(log, "w") as log_file:
            server = subprocess.Popen([SSHD, "-D", "-e", "-f", str(work / "sshd_config")],
                                      stdin=subprocess.DEVNULL, stdout=log_file,
                                      stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and server.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return server, port
            except OSError:
                time.sleep(0.1)
        if server.poll() is None:
            server.kill()
            server.wait()
        reason = tail(log.read_text())
        if "Address already in use" not in reason:
            break
    if not root:
        skip(f"sshd does not start without root: {reason}")
    fail(f"sshd did not start:\n{reason}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    converter = os.path.abspath(sys.argv[1])
    assignments, recipe = readme_recipe(sys.argv[2])
    for tool in ("parallel", "rsync", "ssh", "ssh-keygen", SSHD, "pnmtojpeg"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing: scripts/install-deps.sh installs it")

    work = pathlib.Path(tempfile.mkdtemp(prefix="zarn-parallel-test-"))
    server = None
    try:
        # zarn-convert under its own name in a folder of its own, found on the remote PATH.
        bin_dir = work / "bin"
        bin_dir.mkdir()
        (bin_dir / "zarn-convert").symlink_to(converter)
        (work / "remote-home").mkdir()
        server, port = start_sshd(work, bin_dir)

        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        host_key = (work / "host_key.pub").read_text().split()
        (work / "known_hosts").write_text(f"zarn-test-server {host_key[0]} {host_key[1]}\n")
        (work / "ssh_config").write_text("\n".join([
            f"Host {' '.join(HOSTS)}",
            "    HostName 127.0.0.1",
            f"    Port {port}",
            f"    User {user}",
            f"    IdentityFile {work / 'user_key'}",
            "    IdentitiesOnly yes",
            "    HostKeyAlias zarn-test-server",
            f"    UserKnownHostsFile {work / 'known_hosts'}",
            "    GlobalKnownHostsFile /dev/null",
            "    StrictHostKeyChecking yes",
            "    BatchMode yes",
            # The post-quantum key exchange, OpenSSH's default, costs a third of a second
            # of CPU per connection here, and the recipe makes three per photo.
            "    KexAlgorithms curve25519-sha256",
        ]) + "\n")

        # One login first: without root, the server may start and still refuse us (a
        # server not run by root lets only its own user in, and only with a usable account).
        login = subprocess.run(["ssh", "-F", str(work / "ssh_config"), HOSTS[0], "true"],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=60)
        if login.returncode != 0:
            reason = f"{login.stderr.strip()}\nsshd:\n{tail((work / 'sshd.log').read_text())}"
            if os.geteuid() != 0:
                skip(f"the ssh server, not run by root, does not let us in: {reason}")
            fail(f"ssh to the test's server failed: {reason}")

        # The user's side: the photos, and the hosts file of the recipe.
        home = work / "home"
        (home / "photos").mkdir(parents=True)
        for index, name in enumerate(PHOTOS):
            write_photo(home / "photos" / name, index)
        (home / "hosts").write_text("".join(f"2/{host}\n" for host in HOSTS))
        remote_dir = work / "remote"

        # The README's command, its variables set and its glob expanded as the shell would,
        # with what the test needs on top: its own ssh settings, a scratch working folder
        # on the remote side (instead of the home folder) and a log of which host ran what.
        pattern = recipe[-1]
        inputs = sorted(glob.glob(pattern, root_dir=home))
        if len(inputs) != len(PHOTOS):
            fail(f"the recipe's {pattern} matches {inputs}")
        command = (recipe[:1] + ["--ssh", f"ssh -F {work / 'ssh_config'}",
                                 "--workdir", str(remote_dir),
                                 "--joblog", str(work / "jobs.log")]
                   + recipe[1:-1] + inputs)
        environment = dict(os.environ, HOME=str(home), **assignments)
        ran = subprocess.run(command, cwd=home, env=environment, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=240)
        if ran.returncode != 0:
            fail(f"parallel ended with status {ran.returncode}:\n{tail(ran.stdout + ran.stderr)}\n"
                 f"sshd:\n{tail((work / 'sshd.log').read_text())}")

        # The same photos converted here, in one run.
        local = work / "local"
        local.mkdir()
        subprocess.run([converter, "-o", str(local)]
                       + [str(home / name) for name in inputs], check=True)
        for name in inputs:
            stem = name[:-len(".jpg")]
            returned = home / f"{stem}-8.png"
            if not returned.is_file():
                fail(f"no {returned.name} came back:\n{tail(ran.stderr)}")
            if returned.read_bytes() != (local / f"{pathlib.Path(stem).name}.png").read_bytes():
                fail(f"{returned.name} differs from the local conversion")

        rows = [line.split("\t") for line in (work / "jobs.log").read_text().splitlines()[1:]]
        hosts = {row[1] for row in rows}
        if len(rows) != len(PHOTOS) or any(row[6] != "0" for row in rows):
            fail(f"the job log does not show {len(PHOTOS)} jobs ending well:\n"
                 + (work / "jobs.log").read_text())
        if hosts != set(HOSTS):
            fail(f"the jobs ran on {sorted(hosts)}, not on both hosts")
        left = [str(path) for path in remote_dir.rglob("*") if not path.is_dir()]
        if left:
            fail(f"files stayed behind on the remote side: {left}")
        print(f"parallel recipe: ok ({len(PHOTOS)} photos over {len(hosts)} ssh hosts)")
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
