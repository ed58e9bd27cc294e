#!/usr/bin/env bash
# Builds zarn for the browser into build/web/ (static files any web server can serve) and
# serves that folder on http://127.0.0.1:8080/.
#   scripts/web.sh           build, then serve until Ctrl+C
#   scripts/web.sh --build   build only
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/web"

# The compiler for the page: Debian's emscripten. Node.js and npm come with the machine.
if ! dpkg -s emscripten >/dev/null 2>&1; then
    echo "installing: emscripten" >&2
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq emscripten >/dev/null
fi
# The terminal, the bundler and the browser driver of the tests, as the lock file pins them.
(cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

# emscripten's optimiser needs Debian's JavaScript modules, which this Node.js does not
# look for by itself.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S "$root" -B "$root/build/wasm" -DCMAKE_BUILD_TYPE=Release \
    -DZARN_TESTS=OFF -DZARN_BENCH=OFF >/dev/null
cmake --build "$root/build/wasm" --target zarn_web -j"$(nproc)" >/dev/null

rm -rf "$out"
mkdir -p "$out/gallery"
"$root/web/node_modules/.bin/esbuild" "$root/web/src/main.js" --bundle --minify \
    --format=iife --target=chrome100,firefox100,safari15 --log-level=warning \
    --alias:zarn-wasm-loader="$root/build/wasm/web/zarn.js" --outfile="$out/app.js"
cp "$root/build/wasm/web/zarn.wasm" "$root/web/index.html" "$root/web/gallery.html" "$out/"
cp "$root/docs/gallery/"*.png "$out/gallery/"

[ "${1:-}" = --build ] && exit 0
echo "zarn in the browser: http://127.0.0.1:8080/ (Ctrl+C stops it)"
exec python3 -m http.server 8080 --bind 127.0.0.1 --directory "$out" >/dev/null 2>&1
