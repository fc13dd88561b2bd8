#!/usr/bin/env bash
# Modification times at full range and precision on every reader (the
# times-*.img family of 48-times.sh): `list --json` gives each of y2040.bin,
# y1969.bin and nano.bin the seconds ("mtime") and nanoseconds ("mtime_ns")
# its file system stores, and `recover` sets exactly that time on the saved
# file. Tree information keeps them: a file saved now lists them again, the
# same file cut after the part an earlier build reads (what that build sees)
# lists them clamped to 32 bits, a cut extension record costs only the wide
# times, and a file written by an earlier build still loads.
# Usage: times_cli.sh CLI FIXTURE_DIR SOURCE_DIR
set -uo pipefail
cli=$1 fixtures=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp" TZ=UTC  # FAT times are local: the fixtures were written as UTC
mkdir -p "$TMPDIR"
status=0
fail() { echo "FAIL: $*"; status=1; }

# time_of JSON PATH: "SECONDS NANOSECONDS" of an entry in a listing.
time_of() {
  grep -F "\"path\": \"$2\"," "$1" | sed -n 's/.*"mtime": \([-0-9]*\), "mtime_ns": \([0-9]*\),.*/\1 \2/p'
}
# saved_time FILE: the same of a saved file.
saved_time() {
  python3 -c 'import os, sys; t = os.stat(sys.argv[1]).st_mtime_ns; print(t // 10**9, t % 10**9)' "$1"
}

# What each file system stores for 2040-01-01, 1969-01-01 and
# 2021-03-04 05:06:07.123456789 ("-" where it cannot hold the time at all).
# UFS1 keeps 32 signed bits (makefs wraps 2040); makefs writes no UFS2
# nanoseconds; FAT keeps local time in two-second steps from 1980 to 2107;
# NTFS counts 100 ns; HFS+ whole seconds from 1904 to 2040-02-06; exFAT
# keeps 1980 to 2107 with 10 ms counts (exfat-fuse writes none).
table="times-ext4.img 2208988800:0 -31536000:0 1614834367:123456789
times-xfs.img 2208988800:0 -31536000:0 1614834367:123456789
times-ntfs.img 2208988800:0 -31536000:0 1614834367:123456700
times-ufs1.img -2085978496:0 -31536000:0 1614834367:0
times-ufs2.img 2208988800:0 -31536000:0 1614834367:0
times-fat.img 2208988800:0 - 1614834366:0
times-hfs.img 2208988800:0 -31536000:0 1614834367:0
times-exfat.img 2208988800:0 - 1614834367:0"
checked=0
while read -r image y2040 y1969 nano; do
  if [ ! -f "$fixtures/$image" ]; then
    echo "SKIP: $image was not built (48-times needs root and loop devices for it)"
    continue
  fi
  json="$work/$image.json" out="$work/out-$image"
  "$cli" list "$fixtures/$image" --volume 0 --json > "$json" 2> "$work/$image.err" ||
    fail "$image: list exits $?: $(cat "$work/$image.err")"
  "$cli" recover "$fixtures/$image" --volume 0 --out "$out" > /dev/null 2> "$work/$image.recover.err" ||
    fail "$image: recover exits $?: $(tail -3 "$work/$image.recover.err")"
  for pair in "y2040.bin $y2040" "y1969.bin $y1969" "nano.bin $nano"; do
    set -- $pair
    [ "$2" = - ] && continue
    want=${2/:/ }
    got=$(time_of "$json" "Root/$1")
    [ "$got" = "$want" ] || fail "$image: $1 listed at ${got:-nothing}, stored $want"
    got=$(saved_time "$out/recovered/$1" 2>/dev/null)
    [ "$got" = "$want" ] || fail "$image: $1 saved at ${got:-nothing}, stored $want"
  done
  checked=$((checked + 1))
done <<< "$table"
[ "$checked" -ge 5 ] || fail "only $checked images checked"

# --- tree information ---
ext4="$fixtures/times-ext4.img"
[ -f "$ext4" ] || ext4="$fixtures/times-ntfs.img"  # without loop devices
"$cli" list "$ext4" --volume 0 --save-tree "$work/new.hmt" > /dev/null 2>&1 || fail "save-tree exits $?"
"$cli" list --tree-info "$work/new.hmt" --json > "$work/new.json" 2>&1 || fail "new.hmt: list exits $?"
[ "$(time_of "$work/new.json" Root/y2040.bin)" = "2208988800 0" ] || fail "new.hmt: y2040.bin $(time_of "$work/new.json" Root/y2040.bin)"
[ "$(time_of "$work/new.json" Root/y1969.bin)" = "-31536000 0" ] || fail "new.hmt: y1969.bin"
case "$(time_of "$work/new.json" Root/nano.bin)" in
  "1614834367 123456789" | "1614834367 123456700") ;;
  *) fail "new.hmt: nano.bin $(time_of "$work/new.json" Root/nano.bin)" ;;
esac
out="$work/out-tree"
"$cli" recover --tree-info "$work/new.hmt" --out "$out" --select Root/y2040.bin > /dev/null 2>&1 || fail "recover --tree-info exits $?"
[ "$(saved_time "$out/recovered/Root/y2040.bin")" = "2208988800 0" ] || fail "new.hmt: y2040.bin saved at $(saved_time "$out/recovered/Root/y2040.bin")"

# The layout an earlier build reads ends before the extension record
# ("TIME", u64 length, bytes, marker), the last thing in the file.
python3 - "$work/new.hmt" "$work/old-part.hmt" "$work/cut.hmt" <<'PY' || fail "new.hmt holds no times record at its end"
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.rfind(b"TIME")
while at > 0 and at + 16 + struct.unpack_from("<Q", data, at + 4)[0] != len(data):
    at = data.rfind(b"TIME", 0, at)
if at <= 0:
    sys.exit(1)
open(sys.argv[2], "wb").write(data[:at])
open(sys.argv[3], "wb").write(data[:-10])
PY
"$cli" list --tree-info "$work/old-part.hmt" --json > "$work/old-part.json" 2>&1 || fail "old part: list exits $?"
[ "$(time_of "$work/old-part.json" Root/y2040.bin)" = "2147483647 0" ] ||
  fail "old part: y2040.bin $(time_of "$work/old-part.json" Root/y2040.bin), wanted 2038-01-19 (clamped)"
[ "$(time_of "$work/old-part.json" Root/y1969.bin)" = "-31536000 0" ] || fail "old part: y1969.bin"
"$cli" list --tree-info "$work/cut.hmt" --json > "$work/cut.json" 2> "$work/cut.err" || fail "cut: list exits $?"
grep -q "extension record 0 (tag 0x454D4954) is cut or damaged" "$work/cut.err" || fail "cut: no line: $(cat "$work/cut.err")"
[ "$(time_of "$work/cut.json" Root/y2040.bin)" = "2147483647 0" ] || fail "cut: y2040.bin $(time_of "$work/cut.json" Root/y2040.bin)"

# Written by the build before the wide times (ext4 image of 48-times.sh):
# the 32-bit times it kept, 2040 wrapped as it then was.
"$cli" list --tree-info "$source/tests/cli/times-main-build.hmt" --json > "$work/main.json" 2>&1 ||
  fail "earlier build's file: list exits $?"
[ "$(time_of "$work/main.json" Root/y2040.bin)" = "-2085978496 0" ] || fail "earlier build's file: y2040.bin"
[ "$(time_of "$work/main.json" Root/nano.bin)" = "1614834367 0" ] || fail "earlier build's file: nano.bin"
[ "$(grep -c '"path"' "$work/main.json")" = 4 ] || fail "earlier build's file: $(cat "$work/main.json")"

[ "$status" = 0 ] && echo "times: $checked images, tree information: ok"
exit "$status"
