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
bash "$(dirname "$0")/../scripts/install-deps.sh" --bench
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

# One run: "wall user+sys" seconds. The machine may be shared, so the CPU
# time (user + system) is reported beside the wall time: it is what the
# process itself spent, and the ratio that does not depend on other load.
run() {
  /usr/bin/time -f "%e %U %S" -o "$dir/time.txt" "$@" >/dev/null 2>&1 || true
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' "$dir/time.txt"
}
best() {  # best of five by wall time
  local b="" t
  for _ in 1 2 3 4 5; do
    t=$(run "$@")
    if [ -z "$b" ] || (( $(echo "${t% *} < ${b% *}" | bc -l) )); then b=$t; fi
  done
  echo "$b"
}
rate() { echo "scale=0; $mb / $1" | bc -l; }
report() {  # report LABEL "wall cpu" [BASE "wall cpu"]
  local wall=${2% *} cpu=${2#* }
  printf '%-34s wall %6.2f s %6d MB/s   cpu %6.2f s %6d MB/s' "$1" "$wall" "$(rate "$wall")" "$cpu" "$(rate "$cpu")"
  if [ -n "${3:-}" ]; then
    printf '   (%d%% of dd by wall, %d%% by cpu)' "$(echo "scale=0; 100 * ${3% *} / $wall" | bc -l)" \
      "$(echo "scale=0; 100 * ${3#* } / $cpu" | bc -l)"
  fi
  printf '\n'
}

cat "$image" >/dev/null  # warm the page cache
printf 'image: %s (%d MiB), load average %s\n' "$image" "$mb" "$(cut -d' ' -f1-3 /proc/loadavg)"
dd_t=$(best dd if="$image" of=/dev/null bs=1M)
report "sequential read (dd bs=1M, warm)" "$dd_t"
search_t=$(best "$cli" search "$image" --thorough)
report "thorough search (warm)" "$search_t" "$dd_t"
# The 1 GiB of random data alone: every byte comes from the page cache (a
# hole costs the kernel less than cached data).
mb_all=$mb; mb=1024
dd_r=$(best dd if="$image" of=/dev/null bs=1M skip=1 count=1024)
report "random GiB: dd (warm)" "$dd_r"
search_r=$(best "$cli" search "$image" --thorough --first 2048 --last $((2048 + 2097152 - 1)))
report "random GiB: thorough search" "$search_r" "$dd_r"
mb=$mb_all
quick_t=$(best "$cli" search "$image" --quick)
report "quick search (warm)" "$quick_t"
"$cli" search "$image" --thorough 2>/dev/null

# The quick search on a 2 TiB disk (sparse, so what is timed is the cost of
# the probes, not a drive's seeks), laid out as a partitioning tool lays it
# out, no table: ext4 of 1 TiB at 2,048, XFS (300 MiB) right after it.
big=$dir/disk2t.img
if [ ! -f "$big" ]; then
  truncate -s 2T "$big"
  mke2fs -q -F -t ext4 -E offset=$((1 << 20)),lazy_itable_init=1,lazy_journal_init=1 "$big" 1T
  part=$dir/part.img
  rm -f "$part"; truncate -s 300M "$part"
  mkfs.xfs -q -f "$part"
  dd if="$part" of="$big" bs=512 seek=$(((1 << 31) + 2048)) conv=notrunc,sparse status=none
  rm -f "$part"
fi
quick_big=$(run "$cli" search "$big" --quick)
printf 'quick search of a 2 TiB disk (sparse): wall %.2f s, cpu %.2f s\n' "${quick_big% *}" "${quick_big#* }"
"$cli" search "$big" --quick 2>/dev/null

if command -v testdisk >/dev/null; then
  # TestDisk's batch mode (/cmd). "analyze,search" is its quick search; a
  # second "search" runs the deeper search after it. Timed from the cache too.
  for commands in partition_i386,analyze,search partition_i386,analyze,search,search; do
    work=$(mktemp -d)
    td_t=$(cd "$work" && run timeout 3600 testdisk /log /cmd "$image" "$commands" </dev/null)
    report "TestDisk ${commands#partition_i386,}" "$td_t"
    rm -rf "$work"
  done
fi
