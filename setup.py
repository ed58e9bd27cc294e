"""What pip compiles for the module zarn (pyproject.toml names the rest): the extension
zarn._engine, from python/engine.cpp, libzarn's C face and its feed for the module, and the
engine's sources in dither/, so that the wheel stands alone.

Nothing is written into the source tree: setuptools's build folder and its egg-info go to
a temporary folder of their own (the tree's build/ belongs to CMake), removed at the end.
"""
import atexit
import os
import re
import shutil
import tempfile

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version CMake gives the project, which the library reports too."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(zarn VERSION ([0-9.]+)", cmake.read()).group(1)


VERSION = project_version()
SCRATCH = tempfile.mkdtemp(prefix="zarn-setup-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)

# Paths relative to this folder, as setuptools wants them; the engine's sources are those
# CMake compiles into zarn_engine.
ENGINE = Pybind11Extension(
    "zarn._engine",
    sources=["python/engine.cpp", "libzarn/zarn.cpp", "libzarn/IndexFeed.cpp",
             "dither/ErrorDiffuser.cpp", "dither/ImageReduction.cpp", "dither/PaletteColours.cpp"],
    include_dirs=["."],
    define_macros=[("ZARN_VERSION", f'"{VERSION}"'), ("NDEBUG", None)],
    extra_compile_args=["-O3"],
    cxx_std=20,
)

setup(
    version=VERSION,
    packages=["zarn"],
    package_dir={"zarn": "python/zarn"},
    package_data={"zarn": ["py.typed", "*.pyi"]},
    ext_modules=[ENGINE],
    options={"build": {"build_base": os.path.join(SCRATCH, "build")},
             "egg_info": {"egg_base": SCRATCH}},
    zip_safe=False,
)
