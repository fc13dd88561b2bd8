#!/usr/bin/env bash
# Throughput of `zarorura-cli recover` against `cp -a` from the kernel's own
# read-only mount of the same XFS image, page cache dropped before each run.
# The image holds a few hundred files of random data, made by mkfs.xfs from
# a protofile. Both times include a final sync of the copies.
# Needs root (loop mount, drop_caches). Usage: bench/recover_bench.sh [TOTAL_MB] [FILES] [RUNS]
# With BASELINE_CLI=/path/to/other/zarorura-cli each run also times that
# build, right after this one, so two builds compare on the same disk speed.
set -euo pipefail
cd "$(dirname "$0")/.."
total_mb=${1:-1536}
files=${2:-300}
runs=${3:-3}
[ "$(id -u)" -eq 0 ] || { echo "run as root (loop mount, drop_caches)"; exit 1; }

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARORURA_BUILD_TESTS=OFF \
      -DZARORURA_BUILD_GUI=OFF >/dev/null
cmake --build build-bench --target zarorura-cli >/dev/null
cli=build-bench/bin/zarorura-cli

work="${TMPDIR:-/tmp}/zr-recover-bench"
image="$work/files-${total_mb}M-${files}.img"
mkdir -p "$work"
if [ ! -f "$image" ]; then
  content="$work/content"
  rm -rf "$content"
  mkdir -p "$content"
  # Sizes vary from a quarter to 1.75 times the mean, spread over 10 folders.
  mean=$((total_mb * 1048576 / files))
  for i in $(seq 1 "$files"); do
    size=$((mean / 4 + (i * 7919 % 1000) * mean * 3 / 2 / 1000))
    mkdir -p "$content/dir$((i % 10))"
    head -c "$size" /dev/urandom > "$content/dir$((i % 10))/file-$i.bin"
  done
  proto="$work/content.proto"
  {
    echo /dev/null; echo 0 0; echo d--755 0 0
    for d in "$content"/*; do
      echo " $(basename "$d") d--755 0 0"
      for f in "$d"/*; do echo "  $(basename "$f") ---644 0 0 $f"; done
      echo " \$"
    done
    echo "\$"
  } > "$proto"
  truncate -s $((total_mb * 13 / 10 + 300))M "$image"
  mkfs.xfs -q -f -p "$proto" "$image"
  rm -rf "$content" "$proto"
fi
bytes=$("$cli" list "$image" --volume 0 2>&1 >/dev/null | sed -n 's/.* \([0-9]*\) bytes$/\1/p')
echo "image $image: $bytes bytes in $files files"

drop() { sync; echo 3 > /proc/sys/vm/drop_caches; }
rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f MB/s (%.2f s)", b / s / 1e6, s }'; }
mnt="$work/mnt"
mkdir -p "$mnt"
timed_recover() {  # CLI: seconds of a recover into out-recover, sync included
  rm -rf "$work/out-recover"
  drop
  local start
  start=$(date +%s.%N)
  "$1" recover "$image" --volume 0 --out "$work/out-recover" > /dev/null
  sync
  awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { print a - b }'
}
for run in $(seq 1 "$runs"); do
  rm -rf "$work/out-cp"
  baseline=""
  if [ -n "${BASELINE_CLI:-}" ]; then
    baseline=" | baseline $(rate "$(timed_recover "$BASELINE_CLI")")"
  fi
  ours=$(timed_recover "$cli")

  drop
  mount -o ro,loop "$image" "$mnt"
  start=$(date +%s.%N)
  cp -a "$mnt/." "$work/out-cp"
  sync
  theirs=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { print a - b }')
  umount "$mnt"
  diff -rq "$work/out-recover/recovered" "$work/out-cp" > /dev/null || echo "WARNING: the copies differ"
  echo "run $run: recover $(rate "$ours")$baseline | cp -a $(rate "$theirs")"
done
rm -rf "$work/out-recover" "$work/out-cp"
