#!/usr/bin/env bash
# `list` and `cat` on the NTFS fixture image with each scan: deleted entries
# carry "live": false, the deep scan lists what the normal one does, the Turbo Scan finds
# the files of a volume whose $MFT start is wiped, and `cat` gives the bytes.
# Usage: ntfs_list_cat.sh CLI FIXTURE_DIR
set -euo pipefail
cli=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
fail() { echo "FAIL: $*" >&2; exit 1; }
image="$fixtures/ntfs.img"
content="$fixtures/ntfs-content"

"$cli" list "$image" --volume 0 --json > "$work/normal.json"
grep -q '"path": "Root/gone/victim.bin", "type": "file", "size": 12295, .*"live": false' "$work/normal.json" ||
  fail "deleted file"
grep -q '"path": "Root/gone/keeper.txt", .*"live": true' "$work/normal.json" || fail "live file"
"$cli" cat "$image" --volume 0 Root/gone/victim.bin | cmp -s - "$fixtures/ntfs-victim.bin" || fail "cat deleted file"
for file in comp/text.txt frag/b.bin docs/deep/hundred-k.bin; do
  "$cli" cat "$image" --volume 0 "Root/$file" | cmp -s - "$content/$file" || fail "cat $file"
done

# The deep scan lists the live tree as well as the deleted entries.
"$cli" list "$image" --volume 0 --scan deep --json > "$work/deep.json"
grep -q '"path": "Root/gone/victim.bin"' "$work/deep.json" || fail "deep: deleted file"
cmp -s "$work/normal.json" "$work/deep.json" || fail "deep: not the normal listing"

# The $MFT's first 16 records and their mirror wiped: only the Turbo Scan lists.
cp "$image" "$work/wiped.img"
read -r mft mirror < <(python3 -c "
import struct, sys
b = open(sys.argv[1], 'rb').read(512)
cluster = struct.unpack_from('<H', b, 11)[0] * b[13]
print(struct.unpack_from('<Q', b, 0x30)[0] * cluster, struct.unpack_from('<Q', b, 0x38)[0] * cluster)" "$image")
dd if=/dev/zero of="$work/wiped.img" bs=1024 seek=$((mft / 1024)) count=16 conv=notrunc status=none
dd if=/dev/zero of="$work/wiped.img" bs=1024 seek=$((mirror / 1024)) count=4 conv=notrunc status=none
if "$cli" list "$work/wiped.img" --volume 0 > /dev/null 2>&1; then fail "wiped: normal scan succeeded"; fi
# The wiped $MFT is damage the scan reports: the listing is what could be found, exit 1.
status=0
"$cli" list "$work/wiped.img" --volume 0 --scan turbo --json > "$work/turbo.json" 2> /dev/null || status=$?
[ $status -eq 1 ] || fail "turbo: exit $status"
grep -q '"path": "Root/docs/page.txt"' "$work/turbo.json" || fail "turbo: page.txt"
"$cli" cat "$work/wiped.img" --volume 0 --scan turbo Root/comp/text.txt | cmp -s - "$content/comp/text.txt" ||
  fail "turbo: cat compressed file"
# Files extended without being written: their holes are their data, saved
# to their full size, not taken for a size beyond the map.
sparse=$fixtures/ntfs-sparse.img
"$cli" recover "$sparse" --volume 0 --out "$work/sparse" > "$work/sparse.log" 2>&1 || fail "sparse: $(tail -3 "$work/sparse.log")"
cmp -s "$work/sparse/recovered/tail-hole.bin" <(head -c $((96 << 20)) /dev/zero) || fail "sparse: tail-hole.bin"
cmp -s "$work/sparse/recovered/head-then-hole.bin" <(printf head; head -c $(((80 << 20) - 4)) /dev/zero) ||
  fail "sparse: head-then-hole.bin"
"$cli" cat "$sparse" --volume 0 Root/head-then-hole.bin 2> /dev/null | cmp -s - "$work/sparse/recovered/head-then-hole.bin" ||
  fail "sparse: cat"
echo "ntfs list/cat: ok"
