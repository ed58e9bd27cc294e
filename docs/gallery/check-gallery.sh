#!/usr/bin/env bash
# Fails when the gallery's pictures are not what make-gallery.sh makes with this build's
# zarn-convert: the same files, each with the same pixels.
#   docs/gallery/check-gallery.sh ZARN_CONVERT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarn-gallery-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$here/make-gallery.sh" "$1" "$scratch/made"
made=$(cd "$scratch/made" && ls)
kept=$(cd "$here" && ls -- *-crop.png *-whole.png)
if [ "$made" != "$kept" ]; then
    echo "the gallery's pictures are not the ones the script makes:"
    diff <(echo "$kept") <(echo "$made") || true
    exit 1
fi
status=0
for picture in $made; do
    # Pixels, not bytes: another PNG encoder may pack the same picture otherwise.
    if ! cmp -s <(pngtopam "$here/$picture") <(pngtopam "$scratch/made/$picture"); then
        echo "docs/gallery/$picture differs from what the program makes now"
        status=1
    fi
done
if [ $status -ne 0 ]; then
    echo "run docs/gallery/make-gallery.sh to bring the gallery up to date"
    exit 1
fi
echo "gallery: ok ($(echo "$made" | wc -l) pictures)"
