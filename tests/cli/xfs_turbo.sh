#!/usr/bin/env bash
# Turbo Scan on XFS: deleted names from short-form, block, leaf and node
# folders and from a deleted folder tree, joined to the data their freed
# inodes still map; data byte-identical where its blocks are free, zeros and
# "overwritten" where a later file took them, the listing and the copy
# agreeing on which; nothing deleted on volumes where nothing was deleted.
# Usage: xfs_turbo.sh CLI FIXTURE_DIR SOURCE_DIR
set -euo pipefail
cli=$1
fixtures=$2
source_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The content every file of the deleted-files volumes has: block k holds
# "<name> block <k> " repeated (see scripts/make-xfs-deleted-sample.sh).
expected() {
  python3 - "$@" <<'PY'
import sys
name, blocks, tail = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
zero = {int(x) for x in sys.argv[4].split(',')} if len(sys.argv) > 4 else set()
out = bytearray()
for k in range(blocks):
    unit = ('%s block %d ' % (name, k)).encode()
    out += bytes(4096) if k in zero else (unit * (4096 // len(unit) + 1))[:4096]
if tail:
    out = out[:len(out) - 4096 + tail]
sys.stdout.buffer.write(out)
PY
}

# deleted IMAGE JSON PATH SIZE OVERWRITTEN: the listing has PATH as a deleted file
deleted() {
  grep -qF "\"path\": \"$3\", \"type\": \"file\", \"size\": $4, " "$2" || fail "$1: no deleted $3 of $4 bytes"
  grep -F "\"path\": \"$3\", " "$2" | grep -q "\"live\": false, \"exact\": [a-z]*, \"overwritten\": $5" ||
    fail "$1: $3 not deleted with overwritten $5: $(grep -F "\"$3\"" "$2")"
}
# same IMAGE PATH NAME BLOCKS TAIL [ZERO_BLOCKS]: cat --scan turbo gives the expected bytes
# (overwritten blocks as zeros, and then the copy is reported damaged: exit 1)
same() {
  local image=$1 path=$2 status=0 want=0
  shift 2
  [ $# -gt 3 ] && want=1
  "$cli" cat "$image" --volume 0 --scan turbo "$path" > "$work/out" 2> /dev/null || status=$?
  [ $status -eq $want ] || fail "$image: cat $path: exit $status"
  expected "$@" | cmp -s - "$work/out" || fail "$image: $path differs"
}

v5="$fixtures/xfs-v5-deleted.img"  # samples/xfs-deleted-v5.img.xz
"$cli" list "$v5" --volume 0 --json > "$work/normal.json"
"$cli" list "$v5" --volume 0 --scan turbo --json > "$work/turbo.json"
# Every live entry keeps its place; nothing deleted without Turbo.
grep -q '"live": false' "$work/normal.json" && fail "deleted entries without Turbo Scan"
[ "$(grep -c '"live": true' "$work/turbo.json")" -eq "$(grep -c '"path": ' "$work/normal.json")" ] || fail "live entries differ"
grep -q '"path": "Root/block/spacer.bin", .*"live": true' "$work/turbo.json" || fail "live spacer.bin"

deleted v5 "$work/turbo.json" Root/short/dddd.txt 100 false          # short-form, last entry
deleted v5 "$work/turbo.json" Root/block/entry-05.txt 205 false      # block folder
deleted v5 "$work/turbo.json" Root/block/entry-33.txt 233 false
deleted v5 "$work/turbo.json" Root/leaf/leaf-entry-with-a-longer-name-010 9192 false
deleted v5 "$work/turbo.json" Root/node/node-directory-entry-number-0100 4429 false
deleted v5 "$work/turbo.json" Root/node/node-directory-entry-number-2500 4000 false
deleted v5 "$work/turbo.json" Root/block/big.bin 196608 false        # 48 extents, B+tree map
deleted v5 "$work/turbo.json" Root/block/mid.bin 32768 false         # 8 extents
deleted v5 "$work/turbo.json" Root/block/gone/notes.txt 123 false    # a deleted tree
deleted v5 "$work/turbo.json" Root/block/gone/inner/most/file.txt 8197 false
grep -q '"path": "Root/block/gone/inner", "type": "dir", .*"live": false' "$work/turbo.json" || fail "deleted folder"
# The name short/bb.txt was shifted over on disk; the log's earlier states
# of the folder still hold it.
deleted v5 "$work/turbo.json" Root/short/bb.txt 100 false
# reuse/old.bin: its blocks now hold reuse/new.bin; its name and size are in the log.
deleted v5 "$work/turbo.json" Root/reuse/old.bin 12788 true
# Every V5 size here was found in the log: exact.
if grep '"type": "file"' "$work/turbo.json" | grep -q '"exact": false'; then fail "v5: an estimated size"; fi

same "$v5" Root/short/dddd.txt short/dddd.txt 1 100
same "$v5" Root/block/entry-17.txt block/entry-17.txt 1 217
same "$v5" Root/leaf/leaf-entry-with-a-longer-name-150 leaf/leaf-entry-with-a-longer-name-150 2 4096
same "$v5" Root/node/node-directory-entry-number-0100 node/node-directory-entry-number-0100 2 333
same "$v5" Root/block/big.bin big.bin 48 0
same "$v5" Root/block/mid.bin mid.bin 8 0
same "$v5" Root/block/gone/inner/most/file.txt block/gone/inner/most/file.txt 3 5
same "$v5" Root/short/bb.txt short/bb.txt 1 100
# Overwritten blocks come back as zeros, never as new.bin's bytes.
same "$v5" Root/reuse/old.bin reuse/old.bin 4 500 0,1,2,3
"$cli" cat "$v5" --volume 0 Root/reuse/new.bin | cmp -s - <(expected reuse/new.bin 4 0) || fail "live new.bin"
mkdir "$work/saved"
"$cli" recover "$v5" --volume 0 --scan turbo --select Root/block/gone --out "$work/saved" > /dev/null 2>&1 || fail "recover a deleted tree"
expected block/gone/notes.txt 1 123 | cmp -s - "$work/saved/recovered/Root/block/gone/notes.txt" || fail "recovered notes.txt"

# V4 (with file-type bytes), deleted by tests/fixtures/xfs_unlink.py.
v4="$fixtures/xfs-v4-deleted.img"
content="$fixtures/xfs-content"
"$cli" list "$v4" --volume 0 --scan turbo --json > "$work/v4.json"
deleted v4 "$work/v4.json" Root/sizes/three-mib 3145745 false
deleted v4 "$work/v4.json" Root/block/entry-05.txt 4096 true      # blocks taken by xfs_repair's trees
deleted v4 "$work/v4.json" Root/block/entry-30.txt 4096 true
deleted v4 "$work/v4.json" "Lost Folders/inode 144898" 196608 false  # patch/btree-target.bin
deleted v4 "$work/v4.json" "Lost Folders/inode 197165" 3 false       # short/bb, shifted over
grep -q '"path": "Root/short/sub", "type": "dir", .*"live": false' "$work/v4.json" || fail "v4: deleted short/sub"
for pair in "Root/sizes/three-mib:sizes/three-mib" "Lost Folders/inode 144898:patch/btree-target.bin" \
            "Lost Folders/inode 197165:short/bb"; do
  "$cli" cat "$v4" --volume 0 --scan turbo "${pair%%:*}" 2> /dev/null | cmp -s - "$content/${pair#*:}" || fail "v4: ${pair%%:*}"
done
status=0
"$cli" cat "$v4" --volume 0 --scan turbo Root/block/entry-05.txt > "$work/out" 2> /dev/null || status=$?
[ $status -eq 1 ] || fail "v4: cat of overwritten entry-05.txt: exit $status (damaged: 1)"
cmp -s "$work/out" <(head -c 4096 /dev/zero) || fail "v4: overwritten entry-05.txt is not zeros"

# V5 made at test time the same way (xfs_unlink.py, CRCs recomputed).
v5u="$fixtures/xfs-v5-unlinked.img"
"$cli" list "$v5u" --volume 0 --scan turbo --json > "$work/v5u.json"
deleted v5u "$work/v5u.json" Root/sizes/three-mib 3145745 false
deleted v5u "$work/v5u.json" Root/patch/sparse-target.bin 32768 false        # four extents
deleted v5u "$work/v5u.json" Root/block/entry-30.txt 4096 true              # blocks taken by xfs_repair's trees
for name in leaf/leaf-entry-with-a-longer-name-0010 leaf/leaf-entry-with-a-longer-name-0150 \
            node/node-directory-entry-number-00100 node/node-directory-entry-number-02500; do
  grep -q "\"path\": \"Root/$name\", \"type\": \"file\", .*\"live\": false" "$work/v5u.json" || fail "v5u: no deleted $name"
done
grep -q '"path": "Root/short/sub", "type": "dir", .*"live": false' "$work/v5u.json" || fail "v5u: deleted short/sub"
grep -q '"path": "Root/deep/.*/d116/d117/d118/d119/bottom.txt", "type": "file", .*"live": false' "$work/v5u.json" ||
  fail "v5u: the deleted tree below d116"
[ "$(grep -c '"live": false' "$work/v5u.json")" -eq 16 ] || fail "v5u: $(grep -c '"live": false' "$work/v5u.json") deleted entries, not 16"
for pair in "Root/sizes/three-mib:sizes/three-mib" "Root/patch/sparse-target.bin:patch/sparse-target.bin" \
            "$(grep -o '"path": "Lost Folders/inode [0-9]*", "type": "file", "size": 3,' "$work/v5u.json" |
               cut -d'"' -f4):short/bb"; do
  "$cli" cat "$v5u" --volume 0 --scan turbo "${pair%%:*}" 2> /dev/null | cmp -s - "$content/${pair#*:}" || fail "v5u: ${pair%%:*}"
done
# btree-scratch.bin's first block now holds sizes/one-block (and xfs_repair's
# new trees took the rest): zeros, never the new file's bytes, and damaged.
scratch=$(grep -o '"path": "Lost Folders/inode [0-9]*", "type": "file", "size": 16384, [^}]*"overwritten": true' "$work/v5u.json" |
          cut -d'"' -f4)
[ -n "$scratch" ] || fail "v5u: btree-scratch.bin not listed as overwritten"
status=0
"$cli" cat "$v5u" --volume 0 --scan turbo "$scratch" > "$work/out" 2> /dev/null || status=$?
[ $status -eq 1 ] || fail "v5u: cat of overwritten btree-scratch.bin: exit $status (damaged: 1)"
[ "$(stat -c %s "$work/out")" -eq 16384 ] && head -c 4096 "$work/out" | cmp -s - <(head -c 4096 /dev/zero) ||
  fail "v5u: the reused block of btree-scratch.bin is not zeros"
"$cli" cat "$v5u" --volume 0 Root/sizes/one-block | cmp -s - "$content/sizes/one-block" || fail "v5u: live one-block"

# Inode chunks freed whole (tests/fixtures/images.d/26-xfs-deleted.sh): the
# folder and its names are gone and the chunks left the inode B+trees; every
# file still comes back, by inode number, byte-identical. The ZIP and the
# bitmap end in zero bytes: the tail of zeros cannot tell their size, their
# format's size finder can (the log of a volume made by mkfs holds no sizes).
for version in v4 v5; do
  chunk="$fixtures/xfs-$version-chunk.img"
  "$cli" list "$chunk" --volume 0 --scan turbo --json > "$work/chunk.json"
  [ "$(grep -c '"path": "Lost Folders/inode [0-9]*", "type": "file", .*"live": false' "$work/chunk.json")" -eq 200 ] ||
    fail "$version chunk: $(grep -c '"live": false' "$work/chunk.json") deleted entries, not the 200 files"
  rm -rf "$work/chunk"
  mkdir "$work/chunk"
  "$cli" recover "$chunk" --volume 0 --scan turbo --select "Lost Folders" --out "$work/chunk" > /dev/null 2>&1 ||
    fail "$version chunk: recover"
  (cd "$work/chunk" && find . -type f -exec sha256sum {} + | cut -c1-64 | sort) > "$work/chunk-got"
  (cd "$fixtures/xfs-chunk-content/gone" && sha256sum -- * | cut -c1-64 | sort) > "$work/chunk-want"
  cmp -s "$work/chunk-got" "$work/chunk-want" || fail "$version chunk: recovered files differ from the deleted ones"
  for name in zz-archive.zip picture.bmp; do
    size=$(stat -c %s "$fixtures/xfs-chunk-content/b-media/$name")
    grep -q "\"path\": \"Root/b-media/$name\", \"type\": \"file\", \"size\": $size, .*\"exact\": true" "$work/chunk.json" ||
      fail "$version chunk: $name not of its $size bytes, exact: $(grep -F "$name" "$work/chunk.json")"
    "$cli" cat "$chunk" --volume 0 --scan turbo "Root/b-media/$name" 2> /dev/null |
      cmp -s - "$fixtures/xfs-chunk-content/b-media/$name" || fail "$version chunk: $name differs"
  done
done

# The listing's "overwritten" and the copy agree on every deleted file: cat
# exits 1 (damaged, zeros written) exactly for the files listed overwritten.
for image in xfs-v4-deleted.img xfs-v5-deleted.img xfs-v5-unlinked.img; do
  "$cli" list "$fixtures/$image" --volume 0 --scan turbo --json > "$work/all.json"
  grep '"type": "file", .*"live": false' "$work/all.json" > "$work/files.json" || fail "$image: no deleted files"
  while IFS= read -r line; do
    path=$(sed 's/^.*"path": "\([^"]*\)".*/\1/' <<< "$line")
    want=0
    [[ $line == *'"overwritten": true'* ]] && want=1
    status=0
    "$cli" cat "$fixtures/$image" --volume 0 --scan turbo "$path" > /dev/null 2>&1 || status=$?
    [ $status -eq $want ] || fail "$image: cat $path exits $status, listed as $(grep -o '"overwritten": [a-z]*' <<< "$line")"
  done < "$work/files.json"
done

# Volumes on which nothing was ever deleted list nothing deleted.
for image in xfs-v4.img xfs-v4-ftype.img xfs-v5.img xfs-v5-dir16k.img; do
  "$cli" list "$fixtures/$image" --volume 0 --scan turbo --json > "$work/fresh.json"
  if grep -q '"live": false' "$work/fresh.json"; then fail "$image: $(grep -m3 '"live": false' "$work/fresh.json")"; fi
done
[ -z "$(ls -A "$TMPDIR")" ] || fail "store folders left behind"
echo "xfs turbo ok"
