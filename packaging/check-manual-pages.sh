#!/usr/bin/env bash
# The manual pages format without a single warning, and zarn(1) shows every line that the
# program writes: a session through every screen and message must find each of its lines
# on the rendered page, so the page cannot drift from the dialogue.
#   check-manual-pages.sh ZARN ZARN_PAGE [OTHER_PAGE...]
set -euo pipefail
zarn=$1
zarn_page=$2
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/checks.sh"

new_scratch

for page in "$zarn_page" "$@"; do
    lint=$(groff -man -ww -z "$page" 2>&1) || fail "groff cannot format $page"
    [ -z "$lint" ] || fail "groff warns on $page:"$'\n'"$lint"
done
check_pages_render "" "$zarn_page" "$@"

cd "$SCRATCH"
printf 'P3\n# x\n2 1\n255\n250 10 10 10 10 250\n' >in.ppm
printf 'P2\n# x\n2 1\n255\n200 100\n' >in.pgm
printf 'P3\n2 1\n255\n' >nocomment.ppm
printf 'P3\n# x\n1211 908\n255\n' >wide.ppm
printf 'P2\n# x\n2101 1575\n255\n' >wide.pgm
# Every screen, every wrong answer, every message, the request for a blank name and the
# farewell, in one run.
answers=(
    7 1 9 2 x 1 missing.ppm x d nocomment.ppm x d
    1 1 wide.ppm d 2 wide.pgm d
    1 1 in.ppm in.ppm 3 1 in.ppm out.ppm d
    2 "' '" in.pgm out.pgm ne
)
status=0
printf '%s\n' "${answers[@]}" | "$zarn" >session.txt 2>&1 || status=$?
[ "$status" -eq 0 ] && [ -e out.ppm ] && [ -e out.pgm ] ||
    fail "the session did not go through every screen (exit status $status):"$'\n'"$(cat session.txt)"
# And a run-time error report.
status=0
"$zarn" </dev/null >/dev/null 2>>session.txt || status=$?
[ "$status" -eq 1 ] || fail "the end of input gave exit status $status"

page_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$zarn_page" | col -bx | tr -s ' \n' '  ')
missing=0
while IFS= read -r line; do
    line=$(printf '%s' "$line" | tr -s ' \t' '  ' | sed 's/^ //; s/ $//')
    [ -n "$line" ] || continue
    case "$page_text" in
        *"$line"*) ;;
        *) echo "not on the page: $line" >&2 && missing=1 ;;
    esac
done < <(tr -d '\r' <session.txt | awk '!seen[$0]++')
[ "$missing" -eq 0 ] || fail "$(basename "$zarn_page") lacks lines that the program shows"
echo "manual pages: ok"
