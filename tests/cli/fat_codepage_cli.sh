#!/usr/bin/env bash
# Short names without long names read in the code page `--codepage` names
# (437 when none), on fat-codepages.img (tests/fixtures/images.d/44-fat-codepages.sh);
# a long name is the same in every code page, and a code page without a
# table is bad input.
# Usage: fat_codepage_cli.sh CLI FIXTURE_DIR
set -euo pipefail
cli=$1
image=$2/fat-codepages.img
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
for run in "|ñandθ.txt ¥RE.TXT σLEV.TXT" "437|ñandθ.txt ¥RE.TXT σLEV.TXT" "850|ñandú.txt ØRE.TXT ÕLEV.TXT"; do
  page=${run%%|*}
  "$cli" list "$image" --volume 0 --json ${page:+--codepage "$page"} > "$work/list" 2>/dev/null
  for name in ${run#*|} "Ünïcødé long name.txt"; do
    grep -qF "\"path\": \"Root/$name\"" "$work/list" || fail "code page ${page:-default}: no Root/$name"
  done
  [ "$(grep -c '"path"' "$work/list")" -eq 4 ] || fail "code page ${page:-default}: not 4 entries"
done
# The name and the bytes of a file listed in 850, as saved.
"$cli" cat "$image" --volume 0 --codepage 850 "Root/ñandú.txt" | grep -qx NANDU || fail "cat in 850"
"$cli" recover "$image" --volume 0 --codepage 850 --out "$work/out" > /dev/null 2>&1 || fail "recover exit status"
[ -f "$work/out/recovered/ñandú.txt" ] || fail "recover in 850: ñandú.txt not saved under its name"
if "$cli" list "$image" --volume 0 --codepage 65001 > /dev/null 2>&1; then fail "code page 65001 accepted"; fi
echo "fat code pages: ok"
