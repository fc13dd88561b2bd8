#!/usr/bin/env bash
# The real command line over damaged NTFS volumes: a torn file record, a
# compression unit that cannot be read or decoded, a folder listing a file
# and a folder of one name, and two folders filed in each other. What is lost is said, counted and makes
# the exit status 1; what is not is saved byte for byte.
# Usage: ntfs_damage_cli.sh CLI SHIM FIXTURES
set -uo pipefail
cli=$1 shim=$2 fixtures=$3
image=$fixtures/ntfs.img content=$fixtures/ntfs-content
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

# record_of IMAGE NAME: the byte offset and number of the file record that
# carries NAME in a $FILE_NAME attribute.
record_of() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
cluster = struct.unpack_from('<H', img, 11)[0] * img[13]
mft = struct.unpack_from('<Q', img, 0x30)[0] * cluster
size = img[0x40]
size = size * cluster if size < 128 else 1 << (256 - size)
for n in range(16, 4096):
    r = mft + n * size
    if img[r:r + 4] != b'FILE':
        continue
    at = struct.unpack_from('<H', img, r + 0x14)[0]
    while at + 8 <= size:
        kind, length = struct.unpack_from('<II', img, r + at)
        if kind == 0xFFFFFFFF or length < 16:
            break
        if kind == 0x30:
            v = r + at + struct.unpack_from('<H', img, r + at + 0x14)[0]
            if img[v + 0x42:v + 0x42 + 2 * img[v + 0x40]].decode('utf-16-le') == sys.argv[2]:
                print(r, n)
                sys.exit(0)
        at += length
sys.exit(1)
PY
}

# cluster_byte IMAGE RECORD VCN: the byte offset of cluster VCN of the
# record's unnamed non-resident $DATA (its run list lies in sector 0).
cluster_byte() {
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
r, want = int(sys.argv[2]), int(sys.argv[3])
cluster = struct.unpack_from('<H', img, 11)[0] * img[13]
at = struct.unpack_from('<H', img, r + 0x14)[0]
while True:
    kind, length = struct.unpack_from('<II', img, r + at)
    if kind == 0xFFFFFFFF:
        sys.exit(1)
    if kind == 0x80 and img[r + at + 8] and img[r + at + 9] == 0:
        p = r + at + struct.unpack_from('<H', img, r + at + 0x20)[0]
        vcn = lcn = 0
        while img[p]:
            ls, os_ = img[p] & 15, img[p] >> 4
            count = int.from_bytes(img[p + 1:p + 1 + ls], 'little')
            if os_:
                lcn += int.from_bytes(img[p + 1 + ls:p + 1 + ls + os_], 'little', signed=True)
                if vcn <= want < vcn + count:
                    print((lcn + want - vcn) * cluster)
                    sys.exit(0)
            vcn += count
            p += 1 + ls + os_
        sys.exit(1)
    at += length
PY
}

# others_whole OUT NAME: every file of the content but NAME (and the 5 GiB
# sparse one) is saved byte-identical under OUT/recovered (what the content lacks,
# $Extend and the deleted entries, may be there too).
others_whole() {
  [ -z "$(diff -rq --exclude="$2" --exclude=huge-sparse.bin "$content" "$1/recovered" | grep -v "^Only in $1/recovered")" ]
}

# 1. A torn write in the sector of hundred-k.bin's record that holds its
#    attributes: the file is still listed and saved whole from the record
#    as read, but nothing vouches for it: the line, counted damaged, exit 1.
read -r record number < <(record_of "$image" hundred-k.bin) || fail "torn: no record"
cp --sparse=always "$image" "$work/torn.img"
printf '\x99' | dd of="$work/torn.img" bs=1 seek=$((record + 510)) conv=notrunc status=none
"$cli" list "$work/torn.img" --volume 0 > "$work/list" 2> /dev/null
[ $? -eq 1 ] || fail "torn: list exit status"
grep -q " Root/docs/deep/hundred-k.bin$" "$work/list" || fail "torn: not listed"
"$cli" recover "$work/torn.img" --volume 0 --out "$work/torn" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "torn: recover exit status"
grep -q "^\[error\] File record $number: update sequence check failed  NTFS: sector 0 of the record is torn" \
  "$work/log" || fail "torn: no line for the record at save"
grep -q "hundred-k.bin  file saved damaged" "$work/log" || fail "torn: not counted damaged"
grep -q " 0 failed, 1 damaged " "$work/log" || fail "torn: summary: $(tail -1 "$work/log")"
cmp -s "$work/torn/recovered/docs/deep/hundred-k.bin" "$content/docs/deep/hundred-k.bin" || fail "torn: not saved whole"
others_whole "$work/torn" hundred-k.bin || fail "torn: other files differ"
"$cli" cat "$work/torn.img" --volume 0 Root/docs/deep/hundred-k.bin > "$work/cat" 2> "$work/err"
[ $? -eq 1 ] || fail "torn: cat exit status"
grep -q "hundred-k.bin is damaged" "$work/err" || fail "torn: cat says nothing"
cmp -s "$work/cat" "$content/docs/deep/hundred-k.bin" || fail "torn: cat bytes"

# 2. The first sector of comp/text.txt's second compression unit unreadable
#    (through the preloaded pread), or its first chunk made undecodable (its
#    first token a back-reference before any byte): the unit is written as
#    zeros and counted, both names of the file are saved damaged, every
#    other unit and file is byte-identical; `cat` exits 1 and says so.
read -r record number < <(record_of "$image" text.txt) || fail "compressed: no record"
unit=$(cluster_byte "$image" "$record" 16) || fail "compressed: no cluster 16"  # 16 clusters of 4 KiB a unit
unitBytes=65536
cp --sparse=always "$image" "$work/undecodable.img"
python3 - "$work/undecodable.img" $((unit + 2)) <<'PY'
import sys
with open(sys.argv[1], 'r+b') as f:
    f.seek(int(sys.argv[2])); b = f.read(1)[0]
    f.seek(int(sys.argv[2])); f.write(bytes([b | 1]))
PY
while IFS='|' read -r what img eio line; do
  run() { ZR_EIO_FILE=$img LD_PRELOAD=$shim ZR_EIO_RANGES=$eio timeout 120 "$cli" "$@"; }
  out=$work/$what
  run recover "$img" --volume 0 --out "$out" > "$work/log" 2>&1
  [ $? -eq 1 ] || fail "$what: recover exit status"
  grep -q "^\[error\] File record $number: $line" "$work/log" || fail "$what: no line \"$line\""
  for name in comp/text.txt link-to-text.txt; do
    grep -q "$name  file saved damaged: $((unitBytes / 512)) unreadable sector(s) zero-filled" "$work/log" ||
      fail "$what: $name not counted damaged"
    cmp -s <(head -c $unitBytes "$out/recovered/$name") <(head -c $unitBytes "$content/comp/text.txt") ||
      fail "$what: $name, the unit before"
    cmp -s <(tail -c +$((2 * unitBytes + 1)) "$out/recovered/$name") <(tail -c +$((2 * unitBytes + 1)) "$content/comp/text.txt") ||
      fail "$what: $name, the units after"
  done
  grep -q " 0 failed, 2 damaged " "$work/log" || fail "$what: summary: $(tail -1 "$work/log")"
  others_whole "$out" text.txt || fail "$what: other files differ"
  run cat "$img" --volume 0 Root/comp/text.txt > "$work/cat" 2> "$work/err"
  [ $? -eq 1 ] || fail "$what: cat exit status"
  grep -q "text.txt is damaged: $((unitBytes / 512)) unreadable sector(s) written as zeros" "$work/err" ||
    fail "$what: cat: $(cat "$work/err")"
  cmp -s <(head -c $unitBytes "$work/cat") <(head -c $unitBytes "$content/comp/text.txt") || fail "$what: cat, the unit before"
  cmp -s <(tail -c +$((2 * unitBytes + 1)) "$work/cat") <(tail -c +$((2 * unitBytes + 1)) "$content/comp/text.txt") ||
    fail "$what: cat, the units after"
done <<CASES
unreadable|$image|$unit-$((unit + 512))|compressed data unreadable  NTFS LZNT1: 1 compression unit(s) of $unitBytes bytes hold unreadable sectors (the first at byte $unitBytes)
undecodable|$work/undecodable.img||compressed data damaged  NTFS LZNT1: 1 compression unit(s) fail to decode (the first at byte $unitBytes: chunk 0
CASES

# 3. A deleted file and a live folder of one name in one folder: both are
#    listed, both saved (one of them numbered, with a line), never merged;
#    `cat` of the name gives the file, a path through it the folder's file.
twin=$fixtures/ntfs-twin.img
"$cli" list "$twin" --volume 0 --json > "$work/twin.json" 2> /dev/null || fail "twin: list exit status"
grep -q '"path": "Root/same/twin", "type": "dir", .*"live": true' "$work/twin.json" || fail "twin: the folder"
grep -q '"path": "Root/same/twin", "type": "file", "size": 3000, .*"live": false' "$work/twin.json" || fail "twin: the file"
"$cli" recover "$twin" --volume 0 --out "$work/twin" > "$work/log" 2>&1 || fail "twin: recover exit status"
grep -q 'name "twin" saved as "twin (1)": an entry saved before it took the name' "$work/log" || fail "twin: no line"
saved=0
for name in twin "twin (1)"; do
  if [ -f "$work/twin/recovered/same/$name" ]; then
    cmp -s "$work/twin/recovered/same/$name" "$fixtures/ntfs-twin.bin" && saved=$((saved + 1))
  elif [ "$(cat "$work/twin/recovered/same/$name/inner.txt" 2> /dev/null)" = "inside the folder" ]; then
    saved=$((saved + 1))
  fi
done
[ $saved -eq 2 ] || fail "twin: $saved of the two saved: $(ls -R "$work/twin")"
"$cli" cat "$twin" --volume 0 Root/same/twin 2> /dev/null | cmp -s - "$fixtures/ntfs-twin.bin" || fail "twin: cat the file"
[ "$("$cli" cat "$twin" --volume 0 Root/same/twin/inner.txt 2> /dev/null)" = "inside the folder" ] ||
  fail "twin: cat through the folder"

# 4. docs' $FILE_NAME made to name its own subfolder deep as its parent
#    (sequence 0, which checks nothing): docs and deep are filed in each
#    other, reached from nowhere. docs is listed under Lost Folders with
#    all it holds, the loop is one line, exit 1; every file is saved whole.
small=$fixtures/ntfs-small.img
read -r docs docs_number < <(record_of "$small" docs) || fail "loop: no docs"
read -r _ deep < <(record_of "$small" deep) || fail "loop: no deep"
cp "$small" "$work/loop.img"
python3 - "$work/loop.img" "$docs" "$deep" <<'PY'
import struct, sys
path, r, parent = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
b = bytearray(open(path, 'rb').read())
at = struct.unpack_from('<H', b, r + 0x14)[0]
while struct.unpack_from('<I', b, r + at)[0] != 0x30:
    at += struct.unpack_from('<I', b, r + at + 4)[0]
value = r + at + struct.unpack_from('<H', b, r + at + 0x14)[0]
assert value % 512 < 504  # clear of the sector's check value
struct.pack_into('<Q', b, value, parent)
open(path, 'wb').write(b)
PY
timeout 60 "$cli" list "$work/loop.img" --volume 0 > "$work/list" 2> /dev/null
[ $? -eq 1 ] || fail "loop: list exit status"
for file in tiny.txt page.txt deep/hundred-k.bin; do
  grep -q " Lost Folders/docs/$file$" "$work/list" || fail "loop: $file not listed under Lost Folders/docs"
done
timeout 60 "$cli" recover "$work/loop.img" --volume 0 --out "$work/loop" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "loop: recover exit status"
grep -q "^\[error\] Folders inside themselves  1 folder(s) are filed below their own subfolders (the first: id $docs_number)" \
  "$work/log" || fail "loop: no line: $(head -3 "$work/log")"
for pair in tiny.txt:tiny.txt page.txt:docs/page.txt deep/hundred-k.bin:docs/deep/hundred-k.bin; do
  cmp -s "$work/loop/recovered/Lost Folders/docs/${pair%%:*}" "$content/${pair#*:}" || fail "loop: ${pair%%:*} not saved whole"
done

[ $status -eq 0 ] && echo "ntfs damage: ok"
exit $status
