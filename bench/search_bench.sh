#!/usr/bin/env bash
# Thorough lost-volume search throughput against plain sequential reading of
# the same image, both from the page cache (warm), and TestDisk's deeper
# search on the same image when TestDisk is installed.
#
#   bench/search_bench.sh [BUILD_DIR] [IMAGE_DIR]
#
# The image: 4 GiB, partition table wiped; 1 GiB of random data (so the
# per-sector gate sees bytes that are not zeros), an ext4, an NTFS and an XFS
# volume written at odd places, the rest a hole.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
dir=${2:-${TMPDIR:-/tmp}/zarorura-search-bench}
export PATH=$PATH:/usr/sbin:/sbin
mkdir -p "$dir"
image=$dir/disk4g.img

if [ ! -x "$build/bin/zarorura-cli" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARORURA_BUILD_GUI=OFF >/dev/null
  cmake --build "$build" --parallel 2 --target zarorura-cli
fi
cli=$build/bin/zarorura-cli

if [ ! -f "$image" ]; then
  echo "making $image"
  truncate -s 4G "$image"
  # 1 GiB of random bytes from sector 2,048 on.
  head -c 1G /dev/urandom | dd of="$image" bs=1M seek=1 conv=notrunc status=none
  mke2fs -q -F -t ext4 -E offset=$((2 * 1024 * 1024 * 1024)) "$image" 256M
  part=$dir/part.img
  rm -f "$part"; truncate -s 256M "$part"
  mkntfs -F -q -Q "$part" >/dev/null 2>&1
  dd if="$part" of="$image" bs=512 seek=$((5000000 + 7)) conv=notrunc,sparse status=none
  rm -f "$part"; truncate -s 300M "$part"
  mkfs.xfs -q -f "$part"
  dd if="$part" of="$image" bs=512 seek=$((6500000 + 63)) conv=notrunc,sparse status=none
  rm -f "$part"
fi
bytes=$(stat -c %s "$image")
mb=$((bytes / 1024 / 1024))

seconds() { # seconds COMMAND...: wall time of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
rate() { echo "scale=0; $mb / $1" | bc -l; }

# Warm the page cache, then measure each three times and keep the best.
cat "$image" >/dev/null
best() { local b=999999 t; for _ in 1 2 3; do t=$(seconds "$@"); if (( $(echo "$t < $b" | bc -l) )); then b=$t; fi; done; echo "$b"; }

dd_s=$(best dd if="$image" of=/dev/null bs=1M)
printf 'image: %s (%d MiB)\n' "$image" "$mb"
printf 'sequential read (dd bs=1M, warm): %6.2f s  %6d MB/s\n' "$dd_s" "$(rate "$dd_s")"
search_s=$(best "$cli" search "$image" --thorough)
printf 'thorough search (warm):           %6.2f s  %6d MB/s  (%d%% of dd)\n' "$search_s" "$(rate "$search_s")" \
  "$(echo "scale=0; 100 * $dd_s / $search_s" | bc -l)"
quick_s=$(best "$cli" search "$image" --quick)
printf 'quick search (warm):              %6.2f s\n' "$quick_s"
"$cli" search "$image" --thorough 2>/dev/null

if command -v testdisk >/dev/null; then
  # TestDisk's batch mode (/cmd). "analyze,search" is its quick search; a
  # second "search" runs the deeper search after it. Timed from the cache too.
  for commands in partition_i386,analyze,search partition_i386,analyze,search,search; do
    work=$(mktemp -d)
    start=$(date +%s.%N)
    (cd "$work" && timeout 3600 testdisk /log /cmd "$image" "$commands" </dev/null >/dev/null 2>&1) || true
    end=$(date +%s.%N)
    td_s=$(echo "$end - $start" | bc -l)
    printf 'TestDisk %-40s %8.2f s  %6d MB/s  (searches run: %d)\n' "$commands" "$td_s" "$(rate "$td_s")" \
      "$(grep -c '^search_part()' "$work/testdisk.log" || true)"
    rm -rf "$work"
  done
fi
