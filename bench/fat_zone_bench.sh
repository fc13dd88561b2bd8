#!/usr/bin/env bash
# How often a FAT scan asks for the time-zone file: a FAT32 image of 20,000
# files (20 folders of 1,000, made with mtools, no mount), listed with TZ
# unset, under `strace -c -e trace=stat,newfstatat`. The count must not grow
# with the entries (the zone is read once per scan, fat_time.cpp).
# Usage: bench/fat_zone_bench.sh CLI [WORK_DIR]
set -euo pipefail
cli=${1:?zarorura-cli}
work=${2:-$(mktemp -d)}
image=$work/fat-20000.img
if [ ! -f "$image" ]; then
  rm -rf "$work/tree" && mkdir -p "$work/tree"
  python3 - "$work/tree" <<'PY'
import os, sys
for d in range(20):
    os.mkdir(os.path.join(sys.argv[1], "d%02d" % d))
    for i in range(1000):
        open(os.path.join(sys.argv[1], "d%02d" % d, "file-%04d.txt" % i), "w").write("x" * (i % 50))
PY
  truncate -s 256M "$image"
  mkfs.fat -F 32 "$image" > /dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$image" "$work/tree"/* ::  # a few minutes
fi
env -u TZ strace -f -c -e trace=stat,newfstatat "$cli" list "$image" --volume 0 2>&1 > "$work/listing" |
  grep -E "calls|newfstatat|stat$|total"
echo "entries listed: $(wc -l < "$work/listing")"
