#!/usr/bin/env bash
# The real command line over damaged copies of the ext, UFS and XFS fixtures: one
# change to an on-disk structure each. The scan says it in exactly one error
# line (what, where, the check, the value), the run exits 1, and every file
# of the content is still saved byte for byte, under its name or by number
# under "Lost Folders".
# Usage: damage_cli.sh CLI FIXTURES
set -uo pipefail
cli=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Writes VALUE as a WIDTH-byte (4 or 8) integer in ORDER (le, be) at byte
# OFFSET of IMAGE; WIDTH b writes the one byte VALUE, x XORs the byte there
# with VALUE.
poke() {
  python3 - "$@" <<'EOF'
import struct, sys
image, offset, width, order, value = sys.argv[1], int(sys.argv[2], 0), sys.argv[3], sys.argv[4], int(sys.argv[5], 0)
with open(image, 'r+b') as f:
    f.seek(offset)
    if width == 'x':
        b = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([b ^ value]))
    elif width == 'b':
        f.write(bytes([value]))
    else:
        f.write(struct.pack(('<' if order == 'le' else '>') + ('I' if width == '4' else 'Q'), value))
EOF
}

# Byte of the directory entry named NAME inside block BLOCK (BYTES long) of
# IMAGE, from the block's start: an ext entry is inode, length, name length,
# type, then the name.
entry_in_block() {
  python3 - "$@" <<'EOF'
import sys
image, block, size, name = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].encode()
data = open(image, 'rb').read()[block * size:(block + 1) * size]
at = 0
while at + 8 <= len(data):
    length, name_length = int.from_bytes(data[at + 4:at + 6], 'little'), data[at + 6]
    if data[at + 8:at + 8 + name_length] == name:
        print(at)
        break
    if length < 8:
        break
    at += length
EOF
}

# UFS: byte of inode N (the superblock at byte 8192; one cylinder group in
# these fixtures). Its size is at +16 on UFS2, its first block pointer at
# +112 on UFS2, +40 on UFS1.
ufs_inode() {
  python3 - "$@" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
sb = data[8192:8192 + 2048]
order = '<' if struct.unpack_from('<I', sb, 1372)[0] in (0x19540119, 0x11954) else '>'
f = lambda o: struct.unpack_from(order + 'I', sb, o)[0]
ufs2 = f(1372) == 0x19540119
print(f(16) * f(52) + int(sys.argv[2]) * (256 if ufs2 else 128))
EOF
}

hashes() { (cd "$1" && find . -type f -exec sha256sum {} + | cut -d' ' -f1 | sort); }

# CASE: name, fixture, content folder, the line; the damage is done by
# damage_<n> on $img. Each prints its line on standard output.
damage_1() {  # ext2: a record length in the root folder
  local block byte
  block=$(debugfs -R "bmap / 0" "$img" 2>/dev/null)
  byte=$(entry_in_block "$img" "$block" 1024 docs)
  # The low byte of the 16-bit record length.
  poke "$img" $((block * 1024 + byte + 4)) b - 0xFF
  echo "Folder inode 2 block 0 (volume block $block): the record at byte $byte has length 255"
}
damage_2() {  # ext2: a folder's entry names inode 0
  local block byte
  block=$(debugfs -R "bmap / 0" "$img" 2>/dev/null)
  byte=$(entry_in_block "$img" "$block" 1024 many)
  poke "$img" $((block * 1024 + byte)) 4 le 0
  echo "The group descriptors count 10 folders in use, the walk reached 9"
}
damage_3() {  # ext4: the extent header of a large hashed folder
  local id block offset
  id=$(debugfs -R "stat /many" "$img" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\) .*/\1/p')
  read -r block offset < <(debugfs -R "imap /many" "$img" 2>/dev/null |
    sed -n 's/.*located at block \([0-9]*\), offset \(0x[0-9a-f]*\).*/\1 \2/p')
  # Written through debugfs, which gives the inode a matching checksum: the
  # header is the one damage (a byte poked in place would fail the inode's
  # checksum too, a second line).
  local first
  first=$(od -An -tu4 -j $((block * 4096 + offset + 0x28)) -N4 "$img" | tr -d ' ')
  debugfs -w -R "sif <$id> block[0] $((first ^ 1))" "$img" > /dev/null 2>&1
  echo "Inode $id: extent header in the inode: magic 0xf30b, not 0xf30a"
}
damage_4() {  # UFS2: the root's first block pointer past the volume
  poke "$img" $(($(ufs_inode "$img" 2) + 112)) 8 le 0x100000
  echo "Inode 2: block 0 at fragment 1048576 lies outside the volume's 2048 fragments"
}
damage_5() {  # UFS1, big-endian: the root's first block pointer zero
  poke "$img" $(($(ufs_inode "$img" 2) + 40)) 4 be 0
  echo "Folder inode 2: 1 of its 1 blocks map nowhere"
}
damage_6() {  # UFS2: one group whose fragments, data area and inodes run past the volume
  poke "$img" $((8192 + 188)) 4 le 0xFFFFFFFF
  poke "$img" $((8192 + 20)) 4 le 0x7FFFFFFF
  poke "$img" $((8192 + 184)) 4 le 0x7FFFFFFF
  echo "UFS superblock at byte 8192: inodes per group 2147483647 > 16192 that a 4 MiB volume can hold from fragment 24"
}
damage_7() {  # UFS2, big-endian: the root's size 0, its block where it was
  poke "$img" $(($(ufs_inode "$img" 2) + 16)) 8 be 0
  echo "Folder inode 2: size 0"
}
damage_8() {  # ext2: a file's entry names inode 0 (the free inode counts say it is missed)
  local block byte used
  block=$(debugfs -R "bmap / 0" "$img" 2>/dev/null)
  byte=$(entry_in_block "$img" "$block" 1024 sixty.bin)
  poke "$img" $((block * 1024 + byte)) 4 le 0
  # Less the ten reserved inodes.
  used=$(debugfs -R stats "$img" 2>/dev/null |
    awk -F: '/^Inode count/ { n = $2 } /^Free inodes/ { f = $2 } END { print n - f - 10 }')
  echo "The group descriptors count $used inodes in use, the walk reached $((used - 1))"
}
damage_9() {  # ext2: a NUL byte in a file's name, which no system writes
  local block byte
  block=$(debugfs -R "bmap / 0" "$img" 2>/dev/null)
  byte=$(entry_in_block "$img" "$block" 1024 sixty.bin)
  poke "$img" $((block * 1024 + byte + 8 + 3)) b - 0
  echo "Damaged names"
}

damage_10() {  # XFS V5: one name byte in a data block of a node-form folder
  local ino
  ino=$(xfs_db -r -c "path /node" -c inode "$img" | sed -n 's/^current inode number is \([0-9]*\)$/\1/p')
  python3 - "$img" "$ino" node-directory-entry-number-04787 <(xfs_db -r -c "path /node" -c bmap "$img") <<'EOF'
import re, struct, sys
image, ino, name, bmap = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode(), sys.argv[4]
with open(image, 'r+b') as f:
    data = bytearray(f.read())
    bs, agblocks, agblklog = struct.unpack_from('>I', data, 4)[0], struct.unpack_from('>I', data, 84)[0], data[124]
    at = data.find(bytes([len(name)]) + name)
    block = at - at % bs
    logical = None
    for line in open(bmap):
        m = re.match(r'data offset (\d+) startblock (\d+) .* count (\d+)', line)
        if not m:
            continue
        offset, fsb, count = map(int, m.groups())
        first = ((fsb >> agblklog) * agblocks + (fsb & ((1 << agblklog) - 1))) * bs
        if first <= block < first + count * bs:
            logical = (offset * bs + block - first)
    data[at + 6] ^= 0x20  # the name's sixth byte
    f.seek(at + 6)
    f.write(data[at + 6:at + 7])
# CRC32C of the block with its checksum field (at 4, little-endian) as zero.
crc = 0xFFFFFFFF
for b in data[block:block + 4] + b'\0' * 4 + data[block + 8:block + bs]:
    crc ^= b
    for _ in range(8):
        crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
stored = struct.unpack_from('<I', data, block + 4)[0]
print(f"Directory block at byte {logical} of folder inode {ino}: CRC32C mismatch "
      f"(stored 0x{stored:08x}, computed 0x{crc ^ 0xFFFFFFFF:08x})")
EOF
}
damage_11() {  # UFS1, big-endian: a file's entry names an inode beyond the volume's inodes
  local byte
  byte=$(python3 -c "import sys; d = open(sys.argv[1], 'rb').read(); print(d.find(b'\x07one.bin') - 7)" "$img")
  poke "$img" "$byte" 4 be 0x00a10008
  # The root folder's block 0 is volume block 41 of 1 KiB.
  echo "Folder inode 2 block 0 (volume block 41): the record at byte $((byte - 41 * 1024)) names inode 10551304"
}

while read -r n fixture content; do
  img=$work/$n.img out=$work/out-$n log=$work/log-$n
  cp --sparse=always "$fixtures/$fixture" "$img"
  line=$(damage_$n)
  "$cli" recover "$img" --volume 0 --out "$out" > "$log" 2>&1
  code=$?
  what="case $n ($fixture)"
  [ $code -eq 1 ] || fail "$what: exit $code"
  # Exactly one error line while scanning, and it is this one.
  scan_lines=$(sed '/^Saving process started/q' "$log" | grep '^\[error\]')
  [ "$(printf '%s\n' "$scan_lines" | grep -c .)" -eq 1 ] && printf '%s\n' "$scan_lines" | grep -qF "[error] $line  " ||
    fail "$what: wanted the one line \"$line\", the scan said:
$scan_lines"
  grep -q " 0 failed, 0 damaged " "$log" || fail "$what: summary: $(grep '^Completed\|^Aborted' "$log")"
  # Every file of the content is saved whole somewhere...
  missing=$(comm -23 <(hashes "$fixtures/$content") <(hashes "$out") | wc -l)
  [ "$missing" -eq 0 ] || fail "$what: $missing files of the content are not saved whole"
  # ... and a file saved under its own name is that file.
  base=$out/recovered
  [ -d "$base/Lost Folders" ] && base=$base/Root
  while IFS= read -r f; do
    fail "$what: $f differs"
  done < <(diff -rq --no-dereference "$fixtures/$content" "$base" 2>/dev/null | sed -n 's|^Files .* and \(.*\) differ$|\1|p')
done <<'CASES'
1 ext2.img ext-content
2 ext2.img ext-content
3 ext4.img ext-content
4 ufs2.img ufs-content
5 ufs1-be.img ufs-content
6 ufs2.img ufs-content
7 ufs2-be.img ufs-content
8 ext2.img ext-content
9 ext2.img ext-content
10 xfs-v5.img xfs-content
11 ufs1-be.img ufs-content
CASES

[ $status -eq 0 ] && echo "damage CLI: all checks passed"
exit $status
