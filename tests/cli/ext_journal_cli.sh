#!/usr/bin/env bash
# ext volumes on which the kernel deleted files (41-ext-kernel-deleted.sh):
# the Turbo Scan lists each deleted file under its folder, `cat` gives its
# bytes, `recover` from saved tree information gives them again (the journal
# is read anew from the record alone), a file whose blocks another file took
# makes `cat` exit 1, and the deep scan lists the live tree as well.
# Usage: ext_journal_cli.sh CLI FIXTURE_DIR
set -euo pipefail
cli=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ ! -f "$fixtures/ext4-kdel.img" ]; then
  echo "SKIP: the kernel-written ext images were not built (no loop devices or not root)"
  exit 0
fi
content=$fixtures/ext-kdel-content

for image in ext4-kdel.img ext3-kdel.img; do
  "$cli" list "$fixtures/$image" --volume 0 --scan turbo --json --save-tree "$work/$image.hmt" > "$work/$image.json"
  while IFS=$'\t' read -r path size; do
    grep -qF "\"path\": \"Root/$path\", \"type\": \"file\", \"size\": $size, " "$work/$image.json" ||
      fail "$image: Root/$path not listed with size $size"
    grep -F "\"path\": \"Root/$path\"," "$work/$image.json" | grep -qF '"live": false, "exact": true, "overwritten": false' ||
      fail "$image: Root/$path not deleted, exact and whole"
    "$cli" cat "$fixtures/$image" --volume 0 --scan turbo "Root/$path" > "$work/out" || fail "$image: cat Root/$path"
    cmp -s "$work/out" "$content/$image/$path" || fail "$image: Root/$path differs"
  done < "$content/$image.deleted"
  # From the saved tree, in a new process.
  "$cli" recover --tree-info "$work/$image.hmt" --out "$work/out-$image" > /dev/null ||
    fail "$image: recover from tree information"
  while IFS=$'\t' read -r path size; do
    cmp -s "$work/out-$image/recovered/$path" "$content/$image/$path" || fail "$image: recovered Root/$path differs"
  done < "$content/$image.deleted"
done

# Deep scan: the live tree too.
"$cli" list "$fixtures/ext4-kdel.img" --volume 0 --scan deep --json > "$work/deep.json"
grep -q '"path": "Root/keep-top.bin", .*"live": true' "$work/deep.json" || fail "deep: live file missing"
grep -q '"path": "Root/small/two.bin", .*"live": false' "$work/deep.json" || fail "deep: deleted file missing"
[ "$(grep -c '"live": true' "$work/deep.json")" -eq \
  "$("$cli" list "$fixtures/ext4-kdel.img" --volume 0 --json | grep -c '"live": true')" ] || fail "deep: live tree differs"

# Blocks taken by another file: overwritten, and cat refuses with exit 1.
"$cli" list "$fixtures/ext4-kwrap.img" --volume 0 --scan turbo --json > "$work/wrap.json"
grep -q '"path": "Root/d/reused.bin", .*"live": false, "exact": true, "overwritten": true' "$work/wrap.json" ||
  fail "reused.bin not listed as overwritten"
status=0
"$cli" cat "$fixtures/ext4-kwrap.img" --volume 0 --scan turbo Root/d/reused.bin > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 1 ] || fail "cat of an overwritten file exits $status"
[ ! -s "$work/out" ] || fail "cat handed out another file's bytes"
"$cli" cat "$fixtures/ext4-kwrap.img" --volume 0 --scan turbo Root/d/late.bin | cmp -s - "$content/ext4-kwrap.img/d/late.bin" ||
  fail "late.bin differs"
echo "ok"
