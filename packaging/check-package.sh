#!/usr/bin/env bash
# Builds the Debian packages of a build folder in a scratch folder (zarn: the programs and
# the shared library; zarn-dev: what a programmer builds with; python3-zarn: the Python
# module), unpacks them into a scratch root and checks what a user would get from them: the
# file names, the versions, the dependencies, exactly the expected files, a working zarn,
# readable manual pages and a library that other programs build on.
#   check-package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/checks.sh"
new_scratch

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$SCRATCH/package" >"$SCRATCH/cpack.log" 2>&1 ||
    fail "cpack failed:"$'\n'"$(cat "$SCRATCH/cpack.log")"
root="$SCRATCH/root"
# Each package with what it needs besides the libraries its files load.
declare -A needs=([zarn]="fonts-dejavu-core" [zarn-dev]="zarn" [python3-zarn]="python3 python3-numpy")
for package in zarn zarn-dev python3-zarn; do
    deb="$SCRATCH/package/${package}_${version}_$(dpkg --print-architecture).deb"
    [ -f "$deb" ] || fail "cpack made no $(basename "$deb"), only: $(ls "$SCRATCH/package")"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
        fail "$package's version is $(dpkg-deb -f "$deb" Version)"
    dpkg-deb -x "$deb" "$SCRATCH/$package"
    # shellcheck disable=SC2086
    check_depends "$deb" "$SCRATCH/$package" ${needs[$package]}
    dpkg-deb -x "$deb" "$root"
done
[ "$(dpkg-deb -f "$SCRATCH/package/zarn-dev_${version}_$(dpkg --print-architecture).deb" Depends)" = \
    "zarn (= $version)" ] || fail "zarn-dev does not depend on zarn of its own version"
check_layout "$root" usr/ "$version"
check_document_links "$root/usr/share/doc/zarn"
check_worked_example "$root/usr/bin/zarn"
check_pages_render "$version" "$root"/usr/share/man/man1/* "$root"/usr/share/man/man3/*
# The unpacked zarn-convert converts a small PNG with the unpacked zarn beside it.
check_convert "$root/usr/bin" "$version"
check_library "$root/usr" "$root/usr/bin/zarn" "$version"
echo "debian packages: ok ($(cd "$SCRATCH/package" && ls -- *.deb | tr '\n' ' '))"
