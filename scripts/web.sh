#!/usr/bin/env bash
# Builds zarn for the browser into build/web/ (static files any web server can serve) and
# serves that folder on http://127.0.0.1:8080/.
#   scripts/web.sh           build, then serve until Ctrl+C
#   scripts/web.sh --build   build only
#   scripts/web.sh --test    build, then run the browser tests (tests/web) against the
#                            native zarn of build/release
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/web"
mode="${1:-serve}"

# The compiler for the page is Debian's emscripten; the tests drive Debian's Chromium.
# Node.js and npm come with the machine.
packages=(emscripten)
[ "$mode" = --test ] && packages+=(chromium)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# The terminal, the bundler and the browser driver of the tests, as the lock file pins them.
(cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

# emscripten's optimiser needs Debian's JavaScript modules, which this Node.js does not
# look for by itself.
export NODE_PATH=/usr/share/nodejs
log="$root/build/wasm-build.log"
mkdir -p "$root/build"
if ! { emcmake cmake -S "$root" -B "$root/build/wasm" -DCMAKE_BUILD_TYPE=Release \
        -DZARN_TESTS=OFF -DZARN_BENCH=OFF &&
    cmake --build "$root/build/wasm" --target zarn_web -j"$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi

rm -rf "$out"
mkdir -p "$out/gallery"
"$root/web/node_modules/.bin/esbuild" "$root/web/src/main.js" --bundle --minify \
    --format=iife --target=chrome100,firefox100,safari15 --log-level=warning \
    --alias:zarn-wasm-loader="$root/build/wasm/web/zarn.js" --outfile="$out/app.js"
cp "$root/build/wasm/web/zarn.wasm" "$root/web/index.html" "$root/web/gallery.html" "$out/"
cp "$root/docs/gallery/"*.png "$out/gallery/"

case "$mode" in
    --build)
        exit 0
        ;;
    --test)
        # The tests compare the page with the native program and use netpbm.
        "$root/scripts/install-deps.sh" >&2
        cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$root/build/release" --target zarn -j"$(nproc)" >/dev/null
        cd "$root"
        exec env ZARN_NATIVE="$root/build/release/zarn" ZARN_SITE="$out" \
            node --test --test-concurrency=1 --test-reporter=spec tests/web/
        ;;
esac
echo "zarn in the browser: http://127.0.0.1:8080/ (Ctrl+C stops it)"
exec python3 -m http.server 8080 --bind 127.0.0.1 --directory "$out" >/dev/null 2>&1
