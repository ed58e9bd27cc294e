#!/usr/bin/env bash
# Builds the Debian package of a build folder in a scratch folder, unpacks it into a scratch
# root and checks what a user would get from it: the file name, the version, the
# dependencies, exactly the expected files, a working zarn and readable manual pages.
#   check-package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/checks.sh"
new_scratch

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$SCRATCH/package" >"$SCRATCH/cpack.log" 2>&1 ||
    fail "cpack failed:"$'\n'"$(cat "$SCRATCH/cpack.log")"
deb="$SCRATCH/package/zarn_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"), only: $(ls "$SCRATCH/package")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "the package's version is $(dpkg-deb -f "$deb" Version)"

root="$SCRATCH/root"
dpkg-deb -x "$deb" "$root"
check_layout "$root" usr/
check_document_links "$root/usr/share/doc/zarn"
check_depends "$deb" "$root"
check_worked_example "$root/usr/bin/zarn"
check_pages_render "$version" "$root"/usr/share/man/man1/*
# The unpacked zarn-convert converts a small PNG with the unpacked zarn beside it.
check_convert "$root/usr/bin" "$version"
echo "debian package: ok ($(basename "$deb"))"
