#!/usr/bin/env bash
# Builds the Debian packages of a build folder in a scratch folder (zarn: the programs;
# libzarn1: the shared library alone; zarn-dev: what a programmer builds with; python3-zarn:
# the Python module), unpacks them into a scratch root and checks what a user would get
# from them: the file names, the versions, the dependencies (libzarn1's nothing but the C
# and C++ runtime), each file in one package and exactly the expected files, a working
# zarn, readable manual pages under every function's name, a library that other programs
# build on and its symbols file, and a python3-zarn that dpkg purges without a trace.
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
declare -A needs=([zarn]="fonts-dejavu-core" [libzarn1]="" [zarn-dev]="libzarn1"
    [python3-zarn]="python3 python3-numpy")
packages=(zarn libzarn1 zarn-dev python3-zarn)
arch=$(dpkg --print-architecture)
for package in "${packages[@]}"; do
    deb="$SCRATCH/package/${package}_${version}_$arch.deb"
    [ -f "$deb" ] || fail "cpack made no $(basename "$deb"), only: $(ls "$SCRATCH/package")"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
        fail "$package's version is $(dpkg-deb -f "$deb" Version)"
    dpkg-deb -x "$deb" "$SCRATCH/$package"
    # shellcheck disable=SC2086
    check_depends "$deb" "$SCRATCH/$package" ${needs[$package]}
    dpkg-deb -x "$deb" "$root"
done
[ "$(dpkg-deb -f "$SCRATCH/package/zarn-dev_${version}_$arch.deb" Depends)" = \
    "libzarn1 (= $version)" ] || fail "zarn-dev does not depend on libzarn1 of its own version"

# libzarn1 is the library and its copyright, and all that it pulls in is what every C++
# program needs: nothing of the image stack.
library_deb="$SCRATCH/package/libzarn1_${version}_$arch.deb"
[ "$(cd "$SCRATCH/libzarn1" && find . ! -type d | sort)" = \
    "$(printf './usr/lib/libzarn.so.%s\n' "${version%%.*}" "$version"; echo ./usr/share/doc/libzarn1/copyright)" ] ||
    fail "libzarn1 holds:"$'\n'"$(cd "$SCRATCH/libzarn1" && find . ! -type d)"
closure() {
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances "$@" | grep -v '^ ' | sort -u
}
# shellcheck disable=SC2046
pulled=$(comm -23 <(closure $(dpkg-deb -f "$library_deb" Depends | tr ',' '\n' | sed 's/(.*)//')) \
    <(closure libstdc++6))
[ -z "$pulled" ] || fail "libzarn1 pulls in more than the C++ runtime:"$'\n'"$pulled"
# Its symbols file names every function of zarn.h, at this version.
dpkg-deb --ctrl-tarfile "$library_deb" | tar -x -O ./symbols >"$SCRATCH/symbols" ||
    fail "libzarn1 has no symbols file"
[ "$(cat "$SCRATCH/symbols")" = "$(echo "libzarn.so.${version%%.*} libzarn1 #MINVER#"
    library_functions | sort | sed "s/.*/ &@Base $version/")" ] ||
    fail "libzarn1's symbols file:"$'\n'"$(cat "$SCRATCH/symbols")"

# No file is in two packages.
duplicates=$(for package in "${packages[@]}"; do (cd "$SCRATCH/$package" && find . ! -type d); done |
    sort | uniq -d)
[ -z "$duplicates" ] || fail "files in two packages:"$'\n'"$duplicates"
check_layout "$root" usr/ "$version"
check_document_links "$root/usr/share/doc/zarn"
check_worked_example "$root/usr/bin/zarn"
check_pages_render "$version" "$root"/usr/share/man/man1/* "$root"/usr/share/man/man3/*
check_library_names "$root/usr/share/man" "$root/usr/lib/libzarn.so.${version%%.*}"
# The unpacked zarn-convert converts a small PNG with the unpacked zarn beside it.
check_convert "$root/usr/bin" "$version"
# zarn.pc is written for /usr, whose folders pkg-config leaves out of the flags; unpacked
# elsewhere, it is found by its place.
PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --cflags --libs zarn >"$SCRATCH/flags" ||
    fail "pkg-config does not take the package's zarn.pc"
[ "$(xargs <"$SCRATCH/flags")" = "-lzarn" ] ||
    fail "zarn.pc gives, for /usr: $(cat "$SCRATCH/flags")"
check_library "$root/usr" "$root/usr/bin/zarn" "$version" --define-prefix

# dpkg installs python3-zarn into a root of its own (its scripts run outside it, told by
# DPKG_ROOT), Python writes its byte code there, and a purge leaves nothing behind.
dpkg_root="$SCRATCH/dpkg-root"
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
touch "$dpkg_root/var/lib/dpkg/status"
in_root() {
    dpkg --root="$dpkg_root" --force-script-chrootless --force-depends "$@" \
        >>"$SCRATCH/dpkg.log" 2>&1 || fail "dpkg $*:"$'\n'"$(cat "$SCRATCH/dpkg.log")"
}
in_root --install "$SCRATCH/package/python3-zarn_${version}_$arch.deb"
env -u PYTHONDONTWRITEBYTECODE PYTHONPATH="$dpkg_root/usr/lib/python3/dist-packages" \
    /usr/bin/python3 -c 'import zarn' || fail "the module does not import from the dpkg root"
[ -n "$(find "$dpkg_root/usr" -name '*.pyc')" ] || fail "Python wrote no byte code to clean"
in_root --purge python3-zarn
left=$(cd "$dpkg_root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg*')
[ -z "$left" ] || fail "the purge of python3-zarn left:"$'\n'"$left"
echo "debian packages: ok ($(cd "$SCRATCH/package" && ls -- *.deb | tr '\n' ' '))"
