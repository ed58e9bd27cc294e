#!/usr/bin/env bash
# Makes every picture of docs/palettes.md from the photograph coffee.png (CC0; its source
# is named in docs/palettes.md): the original, and the photograph reduced by each of zarn's
# seven palettes through zarn-convert, each as a crop at full size, where the dither
# pattern shows, and whole at half size.
#   docs/gallery/make-gallery.sh [ZARN_CONVERT [OUTPUT_DIR]]
# By default the zarn-convert of the release build, writing next to this script.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
zarn_convert=${1:-$here/../../build/release/zarn-convert}
out=${2:-$here}
photo=$here/coffee.png

# The cup's rim, the coffee, the spoon and the saucer on the wood: white, browns and grey.
crop=(-left 280 -top 40 -width 240 -height 160)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarn-gallery.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Writes NAME-crop.png and NAME-whole.png from the image in the PNG file SOURCE. The
# whole image is scaled by averaging, which shows the colours the dither gives from afar.
pictures() {
    local name=$1 source=$2
    pngtopam "$source" | pamcut "${crop[@]}" | pnmtopng -compression 9 >"$out/$name-crop.png"
    pngtopam "$source" | pamscale -quiet -width 300 | pnmtopng -compression 9 >"$out/$name-whole.png"
}

mkdir -p "$out"
pictures original "$photo"
for palette in 2 5-grainy 5-smooth 8 27 64 bw; do
    "$zarn_convert" -p "$palette" "$photo" "$scratch/$palette.png"
    pictures "$palette" "$scratch/$palette.png"
done
