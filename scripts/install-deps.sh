#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, when missing.
set -euo pipefail
packages=(cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
    netpbm time
    # The manual pages are checked with groff and man; the Debian package needs dpkg-shlibdeps
    # and file for its dependencies, and its test readelf (binutils) and col (bsdextrautils).
    groff-base man-db bsdextrautils dpkg-dev file binutils
    # zarn-convert: libpng and libjpeg-turbo decode the common images, libvips the others
    # and scales them and draws the palette sheet (with the DejaVu fonts), libpng and giflib
    # write them; giflib, libtiff and libwebp judge their formats' files before libvips
    # reads them, libexif reads orientations and lcms2 converts colour profiles (whose test
    # profiles come with libgs-common); ImageMagick and GraphicsMagick are what the
    # benchmarks compare it with.
    fonts-dejavu-core graphicsmagick imagemagick libexif-dev libgif-dev libgs-common
    libjpeg62-turbo-dev liblcms2-dev libpng-dev libtiff-dev libvips-dev libwebp-dev pkg-config
    # libvips's command makes the web page's test pictures (turned and camera-sized JPEGs).
    libvips-tools
    # zarn-convert's tests: a FUSE view (bindfs), where no unnamed file can be made, for its
    # named temporaries; strace to count what it reads of an input.
    bindfs strace
    # The test of the many-machines recipe: a throwaway OpenSSH server on a loopback port,
    # GNU parallel sending the images over ssh, rsync at both ends for the transfer.
    openssh-server openssh-client parallel rsync
    # The library's Python module (pybind11, for Debian's python3), its tests (pytest, numpy,
    # Pillow) and the Dask example's cluster; the benchmark sets it beside Pillow's dither.
    # pip's route into a venv: pip, venv and setuptools's build backend.
    python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pil python3-pytest
    python3-distributed python3-pip python3-venv python3-setuptools python3-wheel)
# One query for all of them: asking dpkg once per package took most of a second, on every
# start of scripts/zarn.sh.
declare -A installed=()
while read -r status package; do
    [ "$status" = ii ] && installed[$package]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
    [ -n "${installed[$package]:-}" ] || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
