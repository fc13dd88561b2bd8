#!/usr/bin/env python3
"""The published method of the open-source XFS undelete tools (xfs_undelete),
written again over xfs_db, to compare with our Turbo Scan on the same images
(docs/xfs-undelete.md). Not used by the product.

Method: walk each allocation group's inode B+tree with xfs_db; read every
inode of every chunk record; take those that start "IN" with mode 0 (freed);
read every 16-byte slot of the data fork (offset 176 on V5, 100 on V4) to the
inode's end; skip zero and unwritten records and those past the volume's
block count; require a record at file offset 0; save the extents' blocks in
file-offset order, holes as zeros, as "<inode>" (no name, size = whole
blocks).

Usage: xfs-undelete-reference.py IMAGE OUTPUT_DIR
"""
import os
import re
import struct
import subprocess
import sys

image, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)


def db(*commands):
    args = ['xfs_db', '-r']
    for c in commands:
        args += ['-c', c]
    return subprocess.run(args + [image], capture_output=True, text=True, check=True).stdout


with open(image, 'rb') as f:
    sb = f.read(512)
block_size = struct.unpack('>I', sb[4:8])[0]
data_blocks = struct.unpack('>Q', sb[8:16])[0]
group_blocks = struct.unpack('>I', sb[84:88])[0]
groups = struct.unpack('>I', sb[88:92])[0]
inode_size = struct.unpack('>H', sb[104:106])[0]
inodes_log, group_log = sb[123], sb[124]
v5 = (struct.unpack('>H', sb[100:102])[0] & 0xF) == 5
fork_start = 176 if v5 else 100


def inode_byte(ino):
    group = ino >> (group_log + inodes_log)
    agbno = (ino >> inodes_log) & ((1 << group_log) - 1)
    slot = ino & ((1 << inodes_log) - 1)
    return (group * group_blocks + agbno) * block_size + slot * inode_size


def fsb_byte(fsb):
    return ((fsb >> group_log) * group_blocks + (fsb & ((1 << group_log) - 1))) * block_size


def chunks(group):
    """Chunk start inodes of one group's inode B+tree (any depth)."""
    text = db('agi %d' % group, 'addr root', 'print')
    found = []
    pending = [text]
    while pending:
        text = pending.pop()
        level = int(re.search(r'^level = (\d+)', text, re.M).group(1))
        if level == 0:
            found += [int(m) for m in re.findall(r'\d+:\[(\d+),', text)]
        else:
            for ptr in re.findall(r'ptrs\[\d+(?:-\d+)?\] = ([\d: ]+)', text):
                for p in re.findall(r'\d+:(\d+)', ptr):
                    pending.append(db('agi %d' % group, 'addr root', 'fsblock %d' % ((group << group_log) | int(p)),
                                      'type %s' % ('inobt3' if v5 else 'inobt'), 'print'))
    return found


recovered = 0
with open(image, 'rb') as disk:
    for group in range(groups):
        for start in chunks(group):
            for i in range(64):
                ino = (group << (group_log + inodes_log)) | (start + i)
                disk.seek(inode_byte(ino))
                raw = disk.read(inode_size)
                if raw[0:4] != b'IN\0\0':
                    continue
                extents = []
                for at in range(fork_start, inode_size - 15, 16):
                    record = int.from_bytes(raw[at:at + 16], 'big')
                    if record == 0 or record >> 127:
                        continue
                    offset = (record >> 73) & ((1 << 54) - 1)
                    fsb = (record >> 21) & ((1 << 52) - 1)
                    count = record & 0x1FFFFF
                    if count == 0 or (fsb >> group_log) >= groups or fsb_byte(fsb) // block_size + count > data_blocks:
                        continue
                    extents.append((offset, fsb, count))
                if not any(e[0] == 0 for e in extents):
                    continue
                with open(os.path.join(out, str(ino)), 'wb') as f:
                    for offset, fsb, count in sorted(extents):
                        disk.seek(fsb_byte(fsb))
                        f.seek(offset * block_size)
                        f.write(disk.read(count * block_size))
                recovered += 1
print('%d files recovered into %s' % (recovered, out))
