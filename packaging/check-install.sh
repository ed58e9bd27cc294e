#!/usr/bin/env bash
# `cmake --install` of a build folder into a scratch prefix lays out the same files as the
# Debian packages, and what it installs works: the programs, and the library as another
# program's build (through zarn.pc written for that prefix) and the Python module find it
# there.
#   check-install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/checks.sh"
new_scratch

prefix="$SCRATCH/prefix"
cmake --install "$build" --prefix "$prefix" >"$SCRATCH/install.log" 2>&1 ||
    fail "cmake --install failed:"$'\n'"$(cat "$SCRATCH/install.log")"
check_layout "$prefix" "" "$version"
check_document_links "$prefix/share/doc/zarn"
check_worked_example "$prefix/bin/zarn"
check_pages_render "$version" "$prefix"/share/man/man1/* "$prefix"/share/man/man3/*
check_library_names "$prefix/share/man" "$prefix/lib/libzarn.so.${version%%.*}"
check_convert "$prefix/bin" "$version"
check_library "$prefix" "$prefix/bin/zarn" "$version"
echo "install layout: ok"
