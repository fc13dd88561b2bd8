#!/usr/bin/env bash
# `volumes`, `list` and `recover` on hybrid ISOs whose HFS+ volume is listed
# by their Apple partition map (tests/fixtures/images.d/72-apple-map.sh).
# Usage: partition_maps_cli.sh CLI FIXTURES. Exits 77 without the images.
set -uo pipefail
cli=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
[ -f "$fixtures/apm-2048.iso" ] || { echo "SKIP: no hybrid ISO (xorriso missing)"; exit 77; }

for size in 2048 512; do
  image="$fixtures/apm-$size.iso"
  out=$("$cli" volumes "$image" 2>&1) || fail "apm-$size: volumes exit $?"
  # One volume, HFS+, found through the map (not the whole-source fallback).
  [ "$(grep -c '^[0-9]' <<< "$out")" -eq 1 ] && grep -q '^0 .* hfs .*HFS+' <<< "$out" || fail "apm-$size: $out"
  [[ "$out" != *"probed the whole source"* ]] || fail "apm-$size: the map was not read"
  "$cli" list "$image" --volume 0 > "$work/list" 2>&1 || fail "apm-$size: list exit $?"
  grep -q "Root/folder/data.bin" "$work/list" || fail "apm-$size: listing: $(cat "$work/list")"
  "$cli" recover "$image" --volume 0 --out "$work/out$size" > /dev/null 2>&1 || fail "apm-$size: recover exit $?"
  diff -r "$fixtures/apm-content" "$work/out$size/recovered" > /dev/null || fail "apm-$size: recovered files differ"
done
exit $status
