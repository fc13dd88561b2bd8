#!/usr/bin/env bash
# The ext4 Turbo Scan with and without its pass over the journal, on one
# kernel-written volume: 1 GiB, 4 KiB blocks, the journal mke2fs gives it,
# 20,000 small files in 20 folders and a few large ones, then 2 folders
# removed with rm -r and a file of each other folder deleted. The second
# image is a copy whose journal superblock has its magic erased: the scan
# finds no journal to read (one log line) and is otherwise the same walk and
# the same search of the volume's other blocks.
# Needs root and a free loop device. Usage: bench/ext_journal_bench.sh CLI [WORKDIR]
set -euo pipefail
cli=${1:?zarorura-cli}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
img=$work/ext4-journal-bench.img
nojournal=$work/ext4-journal-bench-nojournal.img
if [ ! -f "$img" ]; then
  truncate -s 1G "$img"
  mkfs.ext4 -q -F -b 4096 "$img"
  mnt=$(mktemp -d)
  mount -o loop "$img" "$mnt"
  python3 - "$mnt" <<'PY'
import os, random, sys
root = sys.argv[1]
r = random.Random(5)
for d in range(20):
    folder = os.path.join(root, 'folder-%02d' % d)
    os.mkdir(folder)
    for i in range(1000):
        with open(os.path.join(folder, 'file-%04d.bin' % i), 'wb') as f:
            f.write(r.randbytes(1024 + r.randrange(7168)))
for i in range(4):
    with open(os.path.join(root, 'large-%d.bin' % i), 'wb') as f:
        for _ in range(16):
            f.write(r.randbytes(1 << 20))
PY
  sync
  rm -r "$mnt/folder-03" "$mnt/folder-11"
  for d in $(seq -w 0 19); do rm -f "$mnt/folder-$d/file-0500.bin"; done
  rm -f "$mnt/large-2.bin"
  sync
  umount "$mnt"
  rmdir "$mnt"
fi
cp --sparse=always "$img" "$nojournal"
# The journal's first block holds its superblock: its magic erased, the
# journal is not read.
first=$(debugfs -R "bmap <8> 0" "$nojournal" 2> /dev/null)
printf '\0\0\0\0' | dd of="$nojournal" bs=1 seek=$((first * 4096)) conv=notrunc status=none
debugfs -R "stat <8>" "$img" 2> /dev/null | grep -m1 -i "size"
for image in "$img" "$nojournal"; do
  echo "== $(basename "$image")"
  "$cli" list "$image" --volume 0 --scan turbo --json > "$work/list.json" 2> "$work/list.log" || true
  echo "deleted files listed: $(grep -c '"type": "file".*"live": false' "$work/list.json")"
  grep -i journal "$work/list.log" | head -2 || true
  for run in 1 2 3; do
    /usr/bin/time -f "%e s wall, %U s user, %S s sys, %M KiB peak" "$cli" list "$image" --volume 0 --scan turbo --json \
      > /dev/null 2> "$work/time.log" || true
    tail -1 "$work/time.log"
  done
done
