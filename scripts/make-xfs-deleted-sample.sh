#!/usr/bin/env bash
# Makes samples/xfs-deleted-v5.img.xz: a V5 XFS volume on which the Linux
# kernel deleted files, for the tests of the search for deleted XFS files.
# Deletion needs the kernel (xfsprogs cannot unlink), so this runs as root
# with a loop mount, once, and its output is kept in the repository; the
# tests only read the compressed image.
#
# What the volume holds (every file's block k holds the text
# "<name> block <k> " repeated, so that blocks in the wrong order show):
#   short/      short-form folder: a.txt bb.txt ccc.txt dddd.txt; bb.txt and
#               dddd.txt deleted (only the last entry's name survives)
#   block/      one directory block: entry-00..39.txt; 05, 17, 33 deleted
#   leaf/       leaf folder: 300 long names; 010, 150 deleted
#   node/       node folder: 3000 long names; 0100, 2500 deleted
#   tree/       a folder tree deleted with rm -rf (tree/x/y/deep.txt, ...)
#   block/gone/ a folder tree deleted with rm -rf inside a block folder
#   block/big.bin  a 48-extent file (B+tree map) deleted; block/spacer.bin stays
#   block/mid.bin  an 8-extent file (extent list) deleted
#   reuse/old.bin deleted; then reuse/new.bin is written, into blocks that
#               big.bin had
# Usage: make-xfs-deleted-sample.sh [OUTPUT.img.xz]
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../samples/xfs-deleted-v5.img.xz}")
work=$(mktemp -d)
mnt="$work/mnt"
img="$work/xfs-deleted-v5.img"
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$mnt"
truncate -s 64M "$img"
export TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1
mkfs.xfs -q -f "$img"

# fill NAME BLOCKS TAILBYTES: the patterned content (last block cut to TAILBYTES if > 0)
fill() {
  python3 - "$@" <<'PY'
import sys
name, blocks, tail = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
out = bytearray()
for k in range(blocks):
    unit = ('%s block %d ' % (name, k)).encode()
    out += (unit * (4096 // len(unit) + 1))[:4096]
if tail:
    out = out[:len(out) - 4096 + tail]
sys.stdout.buffer.write(out)
PY
}

mount -o loop "$img" "$mnt"
cd "$mnt"
mkdir short block leaf node tree tree/x tree/x/y tree/z reuse
for n in a.txt bb.txt ccc.txt dddd.txt; do fill "short/$n" 1 100 > "short/$n"; done
for i in $(seq -w 0 39); do fill "block/entry-$i.txt" 1 $((200 + 10#$i)) > "block/entry-$i.txt"; done
for i in $(seq -w 0 299); do : > "leaf/leaf-entry-with-a-longer-name-$i"; done
fill leaf/leaf-entry-with-a-longer-name-010 3 1000 > leaf/leaf-entry-with-a-longer-name-010
fill leaf/leaf-entry-with-a-longer-name-150 2 4096 > leaf/leaf-entry-with-a-longer-name-150
for i in $(seq -w 0 2999); do : > "node/node-directory-entry-number-$i"; done
fill node/node-directory-entry-number-0100 2 333 > node/node-directory-entry-number-0100
fill node/node-directory-entry-number-2500 1 4000 > node/node-directory-entry-number-2500
fill tree/top.txt 1 50 > tree/top.txt
fill tree/x/y/deep.txt 2 77 > tree/x/y/deep.txt
fill tree/z/side.txt 1 10 > tree/z/side.txt
mkdir -p block/gone/inner/most
fill block/gone/notes.txt 1 123 > block/gone/notes.txt
fill block/gone/inner/most/file.txt 3 5 > block/gone/inner/most/file.txt
# Interleaved synchronous writes fragment big.bin and mid.bin.
python3 - <<'PY'
import os
def unit(name, k):
    u = ('%s block %d ' % (name, k)).encode()
    return (u * (4096 // len(u) + 1))[:4096]
os.chdir('block')
files = {n: os.open(n, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) for n in ('big.bin', 'mid.bin', 'spacer.bin')}
for k in range(48):
    for name, blocks in (('big.bin', 48), ('mid.bin', 8), ('spacer.bin', 48)):
        if k < blocks:
            os.write(files[name], unit(name, k))
            os.fsync(files[name])
for fd in files.values():
    os.close(fd)
PY
fill reuse/old.bin 4 500 > reuse/old.bin
cd /
umount "$mnt"

# Deleted in a later mount, so that each inode's extents had reached the disk.
mount -o loop "$img" "$mnt"
cd "$mnt"
rm short/bb.txt short/dddd.txt block/entry-05.txt block/entry-17.txt block/entry-33.txt \
   leaf/leaf-entry-with-a-longer-name-010 leaf/leaf-entry-with-a-longer-name-150 \
   node/node-directory-entry-number-0100 node/node-directory-entry-number-2500 block/big.bin block/mid.bin reuse/old.bin
rm -rf tree block/gone
sync
cd /
umount "$mnt"
mount -o loop "$img" "$mnt"
fill reuse/new.bin 4 4096 > "$mnt/reuse/new.bin"
sync
umount "$mnt"
xz -9 -c "$img" > "$out"
echo "wrote $out"
