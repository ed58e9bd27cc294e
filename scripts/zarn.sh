#!/usr/bin/env bash
# Builds the program when needed and starts it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" --target zarn zarn-convert -j"$(nproc)" >/dev/null
exec "$root/build/release/zarn" "$@"
