"""The module as a venv user gets it: `pip wheel .` and `pip install .` from the source
tree into a venv (Debian's python3 with its numpy, Pillow, pybind11 and Dask, no network),
a wheel that stands alone, a source tree left as it was, and the functions mapped in other
processes by pickle: multiprocessing's Pool.map and a Dask LocalCluster's client.map.

Run by CTest (python.pip) with ZARN_SOURCE_DIR naming the source tree.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
import zipfile

import pytest

SOURCE = pathlib.Path(os.environ["ZARN_SOURCE_DIR"])
# Folders no pip build touches, or that are not the tree's own.
NOT_THE_TREE = {".git", "node_modules", "__pycache__"}


def tree_files():
    found = set()
    for folder, folders, files in os.walk(SOURCE):
        here = pathlib.Path(folder).relative_to(SOURCE)
        folders[:] = [f for f in folders if f not in NOT_THE_TREE and
                      not (here == pathlib.Path(".") and f.startswith("build"))]
        found.update(str(here / f) for f in files)
    return found


def environment():
    """The venv's own Python sees only the venv and Debian's packages, not the module as
    CMake built it."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    if shutil.which("ccache"):
        env.setdefault("CC", "ccache x86_64-linux-gnu-gcc")
        env.setdefault("CCACHE_BASEDIR", str(SOURCE.parent))
    return env


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    folder = tmp_path_factory.mktemp("venv")
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(folder)],
                   check=True)
    return folder


def pip(venv, *arguments):
    return subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "--no-cache-dir",
                           "--disable-pip-version-check", *arguments, "--no-build-isolation",
                           "--no-index", str(SOURCE)],
                          check=True, capture_output=True, text=True, env=environment(),
                          timeout=900)


def test_a_wheel_holds_the_engine_and_the_types_and_leaves_the_tree_alone(venv, tmp_path):
    before = tree_files()
    pip(venv, "wheel", "--no-deps", "-w", str(tmp_path))
    wheels = list(tmp_path.glob("zarn-*.whl"))
    assert len(wheels) == 1
    names = set(zipfile.ZipFile(wheels[0]).namelist())
    assert {"zarn/__init__.py", "zarn/__init__.pyi", "zarn/_engine.pyi", "zarn/py.typed"} <= names
    engines = [n for n in names if n.startswith("zarn/_engine.") and n.endswith(".so")]
    assert len(engines) == 1
    assert not [n for n in names if "libzarn" in n]
    zipfile.ZipFile(wheels[0]).extract(engines[0], tmp_path)
    needed = subprocess.run(["ldd", str(tmp_path / engines[0])], capture_output=True,
                            text=True, check=True).stdout
    assert "libzarn" not in needed and "not found" not in needed
    assert tree_files() == before, "the build wrote into the source tree"


# Run in the venv: the module pip installed, its functions given to other processes as
# they are.
MAPPED = textwrap.dedent("""
    import multiprocessing, sys
    import numpy, zarn
    from distributed import Client, LocalCluster

    assert zarn.__file__.startswith(sys.prefix), zarn.__file__
    arrays = [numpy.random.default_rng(i).integers(0, 256, (40 + i, 50, 3), numpy.uint8)
              for i in range(6)]
    expected = [zarn.reduce(a, "27") for a in arrays]

    def same(results):
        return all(numpy.array_equal(r, e) for r, e in zip(results, expected))

    if __name__ == "__main__":
        with multiprocessing.Pool(2) as pool:
            assert same(pool.starmap(zarn.reduce, [(a, "27") for a in arrays]))
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            futures = client.map(zarn.reduce, arrays, palette="27")
            assert same(client.gather(futures))
        print("mapped")
    """)


def test_installed_by_pip_the_functions_map_on_pool_and_dask(venv, tmp_path):
    before = tree_files()
    pip(venv, "install", "--no-deps")
    assert tree_files() == before, "the build wrote into the source tree"
    script = tmp_path / "mapped.py"
    script.write_text(MAPPED)
    run = subprocess.run([str(venv / "bin" / "python"), str(script)], cwd=tmp_path,
                         capture_output=True, text=True, env=environment(), timeout=300)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "mapped"
