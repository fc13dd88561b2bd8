#!/usr/bin/env bash
# Rebuilds samples/sample-disk.img.xz: a 96 MiB disk with an MBR holding an
# XFS volume (made by mkfs.xfs from a protofile) and a small ext4 volume.
# The result is committed; the demo only decompresses it.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

content="$work/content"
mkdir -p "$content/Documents/Reports" "$content/Pictures" "$content/Projects/zarorura"
cat > "$content/Documents/readme.txt" <<'TEXT'
This volume was recovered by Zarorura.
Every byte of this file should come back exactly as it was written.
TEXT
for year in 2019 2020 2021 2022 2023; do
  python3 -c "
import sys
for month in range(1, 13):
    print('$year-%02d revenue %d units %d' % (month, month * 1000 + $year, month * 17))
" > "$content/Documents/Reports/sales-$year.csv"
done
python3 -c "
import random
random.seed(7)
data = bytes(random.getrandbits(8) for _ in range(200000))
open('$content/Pictures/camera-roll.bin', 'wb').write(data)
"
printf 'int main() { return 0; }\n' > "$content/Projects/zarorura/main.c"
printf 'Notes with a name in UTF-8.\n' > "$content/Documents/Überblick-Notizen.txt"

proto="$work/proto"
source tests/fixtures/lib.sh
proto_from_dir "$content" > "$proto"

export TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1  # permit a volume below 300 MB
truncate -s 64M "$work/xfs.img"
mkfs.xfs -q -L sample -p "$proto" "$work/xfs.img"
truncate -s 16M "$work/ext.img"
mke2fs -q -t ext4 -L notes -d "$content/Documents" "$work/ext.img"

disk="$work/sample-disk.img"
truncate -s 96M "$disk"
printf 'label: dos\nstart=2048,size=131072,type=83\nstart=133120,size=32768,type=83\n' | sfdisk -q "$disk"
dd if="$work/xfs.img" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
dd if="$work/ext.img" of="$disk" bs=512 seek=133120 conv=notrunc,sparse status=none
mkdir -p samples
xz -9 -c "$disk" > samples/sample-disk.img.xz
ls -l samples/sample-disk.img.xz
