#!/usr/bin/env bash
# Builds zarn for the browser into build/web/ (static files any web server can serve) and
# serves that folder on http://127.0.0.1:8080/, cross-origin isolated.
#   scripts/web.sh           build, then serve until Ctrl+C
#   scripts/web.sh --build   build only
#   scripts/web.sh --test    build, then run the browser tests (tests/web) in Chromium and
#                            Firefox against the native zarn and zarn-convert of build/release
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/web"
mode="${1:-serve}"

# The compiler for the page is Debian's emscripten; the tests drive Debian's Chromium and
# Firefox ESR. Node.js and npm come with the machine.
packages=(emscripten)
[ "$mode" = --test ] && packages+=(chromium firefox-esr)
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
# The terminal, the bundler, and the browser driver and accessibility checker of the tests,
# as the lock file pins them.
(cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

# emscripten's optimiser needs Debian's JavaScript modules, which this Node.js does not
# look for by itself.
export NODE_PATH=/usr/share/nodejs
log="$root/build/wasm-build.log"
mkdir -p "$root/build"
if ! { emcmake cmake -S "$root" -B "$root/build/wasm" -DCMAKE_BUILD_TYPE=Release \
        -DZARN_TESTS=OFF -DZARN_BENCH=OFF &&
    cmake --build "$root/build/wasm" --target zarn_web zarn_web_async zarn_web_library -j"$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi

rm -rf "$out"
mkdir -p "$out/gallery"
esbuild=("$root/web/node_modules/.bin/esbuild" --bundle --minify --format=iife
    --target=chrome100,firefox113,safari16.4 --log-level=warning)
# The page, zarn's worker (with both builds' loaders) and the picture worker.
"${esbuild[@]}" "$root/web/src/main.js" --outfile="$out/app.js"
"${esbuild[@]}" "$root/web/src/zarn-worker.js" --outfile="$out/zarn-worker.js" \
    --alias:zarn-wasm-loader="$root/build/wasm/web/zarn.js" \
    --alias:zarn-wasm-loader-async="$root/build/wasm/web/zarn-async.js"
"${esbuild[@]}" "$root/web/src/picture-worker.js" --outfile="$out/picture-worker.js"
# The full-size worker, with the loader of zarn's library.
"${esbuild[@]}" "$root/web/src/full-size-worker.js" --outfile="$out/full-size-worker.js" \
    --alias:zarn-library-loader="$root/build/wasm/web/zarn-library.js"
cp "$root/build/wasm/web/zarn.wasm" "$root/build/wasm/web/zarn-async.wasm" \
    "$root/build/wasm/web/zarn-library.wasm" "$root/web/index.html" \
    "$root/web/gallery.html" "$root/web/manifest.webmanifest" "$root/web/icon.svg" \
    "$root/web/icon-192.png" "$root/web/icon-512.png" "$out/"
cp "$root/docs/gallery/"*-crop.png "$root/docs/gallery/"*-whole.png "$out/gallery/"
# The service worker keeps every file of the folder; its version is their digest.
files=$(cd "$out" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
version=$(cd "$out" && sha256sum $files | sha256sum | cut -c1-16)
list=$(printf '"./"'; for file in $files; do printf ',"%s"' "$file"; done)
"${esbuild[@]}" "$root/web/src/sw.js" --outfile="$out/sw.js" \
    --define:ZARN_FILES="[$list]" --define:ZARN_VERSION="\"$version\""

case "$mode" in
    --build)
        exit 0
        ;;
    --test)
        # The tests compare the page with the native program and with zarn-convert, and use
        # netpbm and libvips's command.
        "$root/scripts/install-deps.sh" >&2
        cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$root/build/release" --target zarn zarn-convert -j"$(nproc)" >/dev/null
        cd "$root"
        exec env ZARN_NATIVE="$root/build/release/zarn" ZARN_CONVERT="$root/build/release/zarn-convert" ZARN_SITE="$out" \
            node --test --test-concurrency=1 --test-reporter=spec tests/web/
        ;;
esac
echo "zarn in the browser: http://127.0.0.1:8080/ (Ctrl+C stops it)"
# Served cross-origin isolated, so that zarn's worker can share memory with the page.
cd "$out"
exec python3 - >/dev/null 2>&1 <<'SERVER'
import http.server


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".webmanifest": "application/manifest+json",
                      ".js": "text/javascript"}

    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cross-Origin-Resource-Policy", "same-origin")
        super().end_headers()


http.server.ThreadingHTTPServer(("127.0.0.1", 8080), Handler).serve_forever()
SERVER
