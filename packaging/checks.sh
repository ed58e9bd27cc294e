# What the package test and the install test both check, sourced by them.

# The source tree, whose README and documents an install must hold.
ZARN_SOURCE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# A scratch folder in $SCRATCH, removed when the script ends.
new_scratch() {
    SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/zarn-packaging.XXXXXX")
    trap 'rm -rf "$SCRATCH"' EXIT
}

# The pages and pictures a reader reaches from README.md through relative links, in the
# folder DIR, one path relative to DIR a line (README.md first). A link to a file that is
# not there, or that leaves DIR, fails the check: the installed README must lead nowhere
# that the install lacks.
#   linked_documents DIR
linked_documents() {
    local dir=$1 page target path
    local -a queue=(README.md)
    local -A seen=([README.md]=1)
    [ -f "$dir/README.md" ] || fail "there is no README.md in $dir"
    while ((${#queue[@]})); do
        page=${queue[0]}
        queue=("${queue[@]:1}")
        echo "$page"
        [ "${page##*.}" = md ] || continue
        # Markdown links and pictures: ](target) or ](target "title"), less any #anchor.
        while IFS= read -r target; do
            target=${target%%[ #]*}
            case "$target" in
                '' | *://* | mailto:*) continue ;;
            esac
            path=$(realpath -m --relative-to="$dir" "$dir/$(dirname "$page")/$target")
            case "$path" in
                ../* | /*) fail "$page links to $target, outside $dir" ;;
            esac
            [ -f "$dir/$path" ] || fail "$page links to $target, which is not in $dir"
            if [ -z "${seen[$path]:-}" ]; then
                seen[$path]=1
                queue+=("$path")
            fi
        done < <(grep -o '](\([^)]*\))' "$dir/$page" | sed 's/^](//; s/)$//')
    done
}

# The functions zarn.h declares, one a line.
library_functions() {
    sed -n 's/^ZARN_API [^(]*[ *]\([a-z_0-9]*\)(.*/\1/p' "$ZARN_SOURCE_ROOT/libzarn/zarn.h"
}

# The files an install puts under its prefix, the packages under /usr: the programs, their
# pages, the licence, and the README with every page and picture it leads to; the library
# with what a programmer builds with, and its manual page under every function's name; the
# Python module; the copyright file of each package.
#   expected_files VERSION
expected_files() {
    local version=$1 python=lib/python3/dist-packages/zarn extension
    extension=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
    {
        echo bin/zarn
        echo bin/zarn-convert
        echo include/zarn.h
        echo lib/cmake/zarn/zarnConfig.cmake
        echo lib/cmake/zarn/zarnConfigVersion.cmake
        echo lib/cmake/zarn/zarnTargets-release.cmake
        echo lib/cmake/zarn/zarnTargets.cmake
        echo lib/libzarn.a
        echo lib/libzarn.so
        echo "lib/libzarn.so.${version%%.*}"
        echo "lib/libzarn.so.$version"
        echo lib/pkgconfig/zarn.pc
        echo "$python/__init__.py"
        echo "$python/__init__.pyi"
        echo "$python/_pillow.py"
        echo "$python/_engine.pyi"
        echo "$python/_engine$extension"
        echo "$python/py.typed"
        echo lib/zarn/zarn-convert-vips.so
        echo share/doc/zarn/copyright
        echo share/doc/libzarn1/copyright
        echo share/doc/zarn-dev/copyright
        echo share/doc/python3-zarn/copyright
        linked_documents "$ZARN_SOURCE_ROOT" | sed 's|^|share/doc/zarn/|'
        echo share/man/man1/zarn-convert.1.gz
        echo share/man/man1/zarn.1.gz
        library_functions | sed 's|.*|share/man/man3/&.3.gz|'
    } | sort
}

# Every file and link under ROOT is expected, and every expected file is there.
#   check_layout ROOT PREFIX_IN_ROOT VERSION   (PREFIX_IN_ROOT "" or "usr/")
check_layout() {
    local root=$1 prefix=$2 version=$3 found expected
    found=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
    expected=$(expected_files "$version" | sed "s|^|$prefix|")
    [ "$found" = "$expected" ] ||
        fail "the files are not the expected ones:"$'\n'"$(diff <(echo "$expected") <(echo "$found"))"
}

# The installed README's links all lead to installed files.
#   check_document_links DOCDIR
check_document_links() {
    linked_documents "$1" >/dev/null
}

# `man NAME` finds, for every function of zarn.h, a page that names it in NAME and shows
# it in SYNOPSIS; and the shared library exports exactly those functions.
#   check_library_names MANDIR LIBRARY
check_library_names() {
    local mandir=$1 library=$2 function text exported
    for function in $(library_functions); do
        man -M "$mandir" -w 3 "$function" >/dev/null 2>&1 || fail "man $function finds no page"
        text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -M "$mandir" 3 "$function" 2>/dev/null | col -bx)
        [[ "$(sed -n '/^NAME/,/^[A-Z]/p' <<<"$text")" == *"$function"[,\ ]* ]] ||
            fail "man $function: the page does not name it in NAME"
        [[ "$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' <<<"$text")" == *[[:space:]*]"$function("* ]] ||
            fail "man $function: the page does not show it in SYNOPSIS"
    done
    exported=$(nm -D --defined-only "$library" | awk '$2 == "T" { print $3 }' | sort)
    [ "$exported" = "$(library_functions | sort)" ] ||
        fail "$library exports other functions than zarn.h declares:"$'\n'"$exported"
}

# The bytes zarn writes for the grey image of two samples 200 and 100.
write_worked_example_output() {
    printf 'P2\r\n# Created by Zarn Converter\r\n     2    1\r\n255\r\n         255           0\r\n' >"$1"
}

# The installed program converts the grey worked example, its names given as arguments.
#   check_worked_example ZARN
check_worked_example() {
    local zarn=$1 dir="$SCRATCH/worked-example" status=0
    mkdir -p "$dir"
    printf 'P2\n# x\n2 1\n255\n200 100\n' >"$dir/in.pgm"
    write_worked_example_output "$dir/expected.pgm"
    (cd "$dir" && printf '2\n,\n,\nne\n' | "$zarn" in.pgm out.pgm >session.txt 2>&1) || status=$?
    [ "$status" -eq 0 ] || fail "$zarn ended with status $status:"$'\n'"$(cat "$dir/session.txt")"
    [ -f "$dir/out.pgm" ] || fail "$zarn wrote no output"
    cmp -s "$dir/expected.pgm" "$dir/out.pgm" ||
        fail "$zarn wrote"$'\n'"$(od -c "$dir/out.pgm")"
}

# Each page renders with man and no warning; with a version, its footer names it.
#   check_pages_render VERSION PAGE...
check_pages_render() {
    local version=$1 page text warnings
    shift
    for page in "$@"; do
        warnings=$( { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" >"$SCRATCH/page.txt"; } 2>&1) ||
            fail "man cannot render $page: $warnings"
        [ -z "$warnings" ] || fail "man warns on $page:"$'\n'"$warnings"
        text=$(col -bx <"$SCRATCH/page.txt")
        case "$text" in
            *NAME*SYNOPSIS*DESCRIPTION*) ;;
            *) fail "$page renders without its sections:"$'\n'"$text" ;;
        esac
        if [ -n "$version" ]; then
            case "$text" in
                *"zarn $version"*) ;;
                *) fail "$page does not name version $version" ;;
            esac
        fi
    done
}

# The package that ships a library: dpkg records it under /lib or /usr/lib, whichever the
# library's package installs, while ldd may name either.
package_of() {
    local path=$1 alias owner
    case "$path" in
        /usr/*) alias=${path#/usr} ;;
        *) alias=/usr$path ;;
    esac
    for candidate in "$path" "$alias" "$(readlink -f "$path")"; do
        owner=$(dpkg-query -S "$candidate" 2>/dev/null | grep -v '^diversion' | head -n 1) || true
        if [ -n "$owner" ]; then
            echo "${owner%%:*}"
            return 0
        fi
    done
    return 1
}

# Depends names exactly the packages that ship the shared libraries the package's programs
# load, and the packages they need besides (zarn-convert's sheet: its fonts; the Python
# module: python3 and numpy; zarn-dev: zarn): no library left undeclared, nothing more.
#   check_depends DEB ROOT [PACKAGE...]
check_depends() {
    local deb=$1 root=$2 declared needed="" file lib path owner
    shift 2
    declared=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/[[:space:]]//g' |
        sed '/^$/d' | sort -u)
    while IFS= read -r -d '' file; do
        readelf -h "$file" >/dev/null 2>&1 || continue
        for lib in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            path=$(ldd "$file" | awk -v lib="$lib" '$1 == lib { print $3 }')
            [ -n "$path" ] && [ "$path" != "not" ] || fail "${file#"$root"} needs $lib, which is not found"
            owner=$(package_of "$path") || fail "no installed package ships $path"
            needed+="$owner"$'\n'
        done
    done < <(find "$root" -type f -print0)
    needed=$(printf '%s\n' "$needed" "$@" | sed '/^$/d' | sort -u)
    [ "$declared" = "$needed" ] ||
        fail "Depends: $(dpkg-deb -f "$deb" Depends); the programs load libraries of:"$'\n'"$needed"
}

# The plain-text samples of a netpbm image, whatever its layout: the values after the
# header, one per line.
samples_of() {
    pnmtoplainpnm | grep -v '^#' | tr -s ' \r\n' '\n\n\n' | sed '/^$/d' | tail -n +5
}

# zarn-convert as installed: its version, and two conversions that must run the zarn
# installed beside it, not one found on PATH.
#   check_convert BINDIR VERSION
check_convert() {
    local bin=$1 version=$2 dir="$SCRATCH/convert" shown status=0
    mkdir -p "$dir/decoy"
    printf '#!/bin/sh\necho "the zarn on PATH was run" >&2\nexit 99\n' >"$dir/decoy/zarn"
    chmod +x "$dir/decoy/zarn"

    # libvips and its hundred libraries are loaded only for an image that needs them.
    if readelf -d "$bin/zarn-convert" | grep -q 'NEEDED.*libvips'; then
        fail "zarn-convert links libvips itself"
    fi
    shown=$("$bin/zarn-convert" --version) || fail "zarn-convert --version failed"
    [ "$shown" = "zarn-convert $version" ] || fail "zarn-convert --version says: $shown"

    # The grey worked example as a PNG: the .pgm output is zarn's own bytes.
    printf 'P2\n2 1\n255\n200 100\n' | pnmtopng >"$dir/grey.png"
    PATH="$dir/decoy:$PATH" "$bin/zarn-convert" -p bw "$dir/grey.png" "$dir/grey.pgm" \
        2>"$dir/err.txt" || fail "zarn-convert -p bw failed: $(cat "$dir/err.txt")"
    write_worked_example_output "$dir/expected.pgm"
    cmp -s "$dir/expected.pgm" "$dir/grey.pgm" || fail "zarn-convert wrote"$'\n'"$(od -c "$dir/grey.pgm")"

    # A colour PNG in, a PNG out holding what zarn makes of the same pixels.
    printf 'P3\n# x\n2 1\n255\n250 10 10 120 140 60\n' >"$dir/colour.ppm"
    pnmtopng <"$dir/colour.ppm" >"$dir/colour.png"
    PATH="$dir/decoy:$PATH" "$bin/zarn-convert" -p 8 "$dir/colour.png" "$dir/colour8.png" \
        2>"$dir/err.txt" || fail "zarn-convert -p 8 failed: $(cat "$dir/err.txt")"
    (cd "$dir" && printf '1\n3\n,\n,\nne\n' | "$bin/zarn" colour.ppm zarn8.ppm >/dev/null) || status=$?
    [ "$status" -eq 0 ] || fail "zarn failed on the colour image"
    [ "$(pngtopnm "$dir/colour8.png" | samples_of)" = "$(samples_of <"$dir/zarn8.ppm")" ] ||
        fail "the PNG zarn-convert wrote is not zarn's reduction"

    # The same image as a TIFF goes through libvips, in the module installed beside.
    pnmtotiff <"$dir/colour.ppm" >"$dir/colour.tif" 2>/dev/null
    PATH="$dir/decoy:$PATH" "$bin/zarn-convert" -p 8 "$dir/colour.tif" "$dir/colour8-tiff.png" \
        2>"$dir/err.txt" || fail "zarn-convert -p 8 on a TIFF failed: $(cat "$dir/err.txt")"
    cmp -s "$dir/colour8.png" "$dir/colour8-tiff.png" ||
        fail "the TIFF's conversion differs from the PNG's"
}

# A small photograph-like image as a plain PPM (GRADIENT colour) or PGM (grey), 37 x 23.
#   plain_image colour|grey
plain_image() {
    awk -v kind="$1" 'BEGIN {
        w = 37; h = 23
        print (kind == "grey" ? "P2" : "P3"); print "# check"; print w, h; print 255
        for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
            r = int(255 * x / w + (x * 7 + y * 13) % 40) % 256
            g = int(255 * y / h + (x * y) % 31) % 256
            b = int(255 * (x + y) / (w + h)) % 256
            if (kind == "grey") print int((r + g) / 2); else print r, g, b
        }
    }'
}

# zarn's library as other programs use it, from what is installed under PREFIX (the
# install's prefix, or /usr of an unpacked package, which pkg-config finds with
# --define-prefix, given as PKG_CONFIG_OPTION): a C program built with pkg-config, the
# same with the library's folder as its run path, a CMake project with find_package(zarn)
# on the shared and the static library, and the Python module, each giving what the zarn
# program writes for the same image.
#   check_library PREFIX ZARN VERSION [PKG_CONFIG_OPTION]
check_library() {
    local prefix=$1 zarn=$2 version=$3 option=${4:-} dir="$SCRATCH/library" kind built
    local -a runner
    local source="$ZARN_SOURCE_ROOT/packaging/consumer" found
    local -A answers=([colour]='1\n3\n' [grey]='2\n') palette=([colour]=3 [grey]=6)
    local -A name=([colour]=8 [grey]=bw) raw=([colour]=ppmtoppm [grey]=pgmtopgm)
    mkdir -p "$dir"
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    found=$(pkg-config $option --modversion zarn) || fail "pkg-config does not find zarn"
    [ "$found" = "$version" ] || fail "pkg-config gives zarn $found"
    # shellcheck disable=SC2046,SC2086
    cc -Wall -Wextra -Werror -std=c99 -o "$dir/reduce-pkg-config" "$source/reduce.c" \
        $(pkg-config $option --cflags --libs zarn) 2>"$dir/cc.log" ||
        fail "the C program does not build with pkg-config:"$'\n'"$(cat "$dir/cc.log")"
    # A library outside the loader's folders is found through LD_LIBRARY_PATH (below) or,
    # as the README and zarn_reduce(3) tell, the program's run path.
    # shellcheck disable=SC2046,SC2086
    cc -std=c99 -o "$dir/reduce-rpath" "$source/reduce.c" $(pkg-config $option --cflags --libs zarn) \
        -Wl,-rpath,"$(pkg-config $option --variable=libdir zarn)" 2>"$dir/cc.log" ||
        fail "the C program does not build with a run path:"$'\n'"$(cat "$dir/cc.log")"
    unset PKG_CONFIG_PATH
    { cmake -S "$source" -B "$dir/cmake" -DCMAKE_PREFIX_PATH="$prefix" &&
        cmake --build "$dir/cmake"; } >"$dir/cmake.log" 2>&1 ||
        fail "the CMake project does not build with find_package(zarn):"$'\n'"$(cat "$dir/cmake.log")"
    # The program built with pkg-config alone needs telling where the shared library is;
    # CMake's carry its folder, as the one built with -rpath does.
    export LD_LIBRARY_PATH="$prefix/lib"
    for kind in colour grey; do
        plain_image "$kind" >"$dir/$kind.pnm"
        (cd "$dir" && printf '%b,\n,\nne\n' "${answers[$kind]}" |
            "$zarn" "$kind.pnm" "zarn-$kind.pnm" >/dev/null) || fail "zarn failed on the $kind image"
        samples_of <"$dir/zarn-$kind.pnm" >"$dir/zarn-$kind.txt"
        "${raw[$kind]}" <"$dir/$kind.pnm" >"$dir/$kind.raw"
        for built in "$dir/reduce-pkg-config" "$dir/cmake/reduce" "$dir/cmake/reduce_static" \
            "$dir/reduce-rpath"; do
            runner=()
            [ "$built" != "$dir/reduce-rpath" ] || runner=(env -u LD_LIBRARY_PATH)
            "${runner[@]}" "$built" "${palette[$kind]}" <"$dir/$kind.raw" >"$dir/out.txt" 2>"$dir/err.txt" ||
                fail "$built failed: $(cat "$dir/err.txt")"
            cmp -s "$dir/out.txt" "$dir/zarn-$kind.txt" ||
                fail "$built does not give zarn's reduction of the $kind image"
        done
        PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, numpy, zarn
head = open(sys.argv[1], "rb").read().split(maxsplit=4)
width, height = int(head[1]), int(head[2])
shape = (height, width) if head[0] == b"P5" else (height, width, 3)
samples = numpy.frombuffer(head[4], numpy.uint8).reshape(shape)
print("\n".join(map(str, zarn.reduce(samples, sys.argv[2]).ravel().tolist())))
' "$dir/$kind.raw" "${name[$kind]}" >"$dir/out.txt" 2>"$dir/err.txt" ||
            fail "the installed Python module failed: $(cat "$dir/err.txt")"
        cmp -s "$dir/out.txt" "$dir/zarn-$kind.txt" ||
            fail "the installed Python module does not give zarn's reduction of the $kind image"
    done
    # A palette the library does not know is told with its text and the version.
    if "$dir/reduce-pkg-config" 99 <"$dir/colour.raw" >/dev/null 2>"$dir/err.txt"; then
        fail "palette 99 was taken"
    fi
    [ "$(cat "$dir/err.txt")" = "reduce: not one of zarn's palettes (zarn $version)" ] ||
        fail "palette 99 gives: $(cat "$dir/err.txt")"
    unset LD_LIBRARY_PATH
}
