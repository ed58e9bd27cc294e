#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, when missing.
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev netpbm time
    # The manual pages are checked with groff and man; the Debian package needs dpkg-shlibdeps
    # and file for its dependencies, and its test readelf (binutils) and col (bsdextrautils).
    groff-base man-db bsdextrautils dpkg-dev file binutils
    # zarn-convert: libpng and libjpeg-turbo decode the common images, libvips the others
    # and scales them, libpng and giflib write them; ImageMagick is what the benchmark
    # compares it with.
    imagemagick libgif-dev libjpeg62-turbo-dev libpng-dev libvips-dev pkg-config)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
