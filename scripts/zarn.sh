#!/usr/bin/env bash
# Builds the program when needed and starts it with the given arguments.
#
# A start after nothing changed must be quick: the packages are checked in one query, and
# the build is skipped when no file of the project is newer than the last build that
# succeeded (a stamp in the build folder). Anything newer, a deleted file (its folder
# changes) or a missing program gets the full configure and build, whose progress goes to
# standard error; standard output stays the dialogue's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
stamp="$build/.zarn-sh-built"

"$root/scripts/install-deps.sh" >&2

up_to_date() {
    [ -f "$stamp" ] && [ -x "$build/zarn" ] && [ -x "$build/zarn-convert" ] || return 1
    # Build folders, git's data and npm's packages are not sources.
    [ -z "$(find "$root" \( -path "$root/build*" -o -name .git -o -name node_modules \) -prune \
        -o -newer "$stamp" -print -quit)" ]
}

if ! up_to_date; then
    mkdir -p "$build"
    # Stamped with the time the build starts, so that a file changed during the build
    # counts as newer next time.
    touch "$stamp.new"
    if [ ! -x "$build/zarn" ]; then
        echo "zarn.sh: building zarn and zarn-convert in build/release, about a minute" >&2
    fi
    if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1; then
        cat "$build/configure.log" >&2
        exit 1
    fi
    cmake --build "$build" --target zarn zarn-convert -j"$(nproc)" >&2
    mv -f "$stamp.new" "$stamp"
fi
exec "$build/zarn" "$@"
