#!/usr/bin/env bash
# `zarorura-cli list` and `recover` of an E01 image against the same disk as
# a raw image, and against turning the E01 into a raw image first with
# ewfexport. The disk: an MBR with one ext4 volume (mke2fs -d) holding
# FILES files of random data, TOTAL_MB in all, plus 20,000 small text files;
# the E01 is made by ewfacquire (deflate "fast", 32 KiB chunks, MD5).
# Page cache warm (every input read once before the runs); best of RUNS.
# Usage: bench/container_bench.sh [TOTAL_MB] [FILES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
total_mb=${1:-512}
files=${2:-200}
runs=${3:-3}
for tool in ewfacquire ewfexport mke2fs sfdisk bc; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARORURA_BUILD_TESTS=OFF \
      -DZARORURA_BUILD_GUI=OFF >/dev/null
cmake --build build-bench --target zarorura-cli >/dev/null
cli=build-bench/bin/zarorura-cli

work="${TMPDIR:-/tmp}/zr-container-bench"
disk="$work/disk-${total_mb}M-${files}.img"
mkdir -p "$work"
if [ ! -f "$disk" ]; then
  content="$work/content"
  rm -rf "$content" && mkdir -p "$content/small"
  mean=$((total_mb * 1048576 / files))
  for i in $(seq 1 "$files"); do
    size=$((mean / 4 + (i * 7919 % 1000) * mean * 3 / 2 / 1000))
    mkdir -p "$content/dir$((i % 10))"
    head -c "$size" /dev/urandom > "$content/dir$((i % 10))/file-$i.bin"
  done
  for i in $(seq 1 20000); do echo "small file $i" > "$content/small/f$((i % 100))-$i.txt"; done
  volume_mb=$((total_mb * 3 / 2 + 64))
  truncate -s "${volume_mb}M" "$work/volume.img"
  mke2fs -q -F -t ext4 -d "$content" "$work/volume.img"
  truncate -s $((volume_mb + 2))M "$disk"
  printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$disk" >/dev/null
  dd if="$work/volume.img" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
  rm -rf "$content" "$work/volume.img"
fi
e01="$work/disk.E01"
[ -f "$e01" ] || ewfacquire -u -q -t "$work/disk" -c fast "$disk" >/dev/null

best() {  # runs a command RUNS times, prints the best wall time in seconds
  local best_time=999999 t
  for _ in $(seq 1 "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if (( $(echo "$t < $best_time" | bc) )); then best_time=$t; fi
  done
  printf '%.2f' "$best_time"
}

cat "$disk" "$work"/disk.E* > /dev/null  # warm
out="$work/out"
export_raw() { rm -f "$work/exported.raw"; ewfexport -u -q -f raw -t "$work/exported" "$e01" >/dev/null; }
recover() { rm -rf "$out"; "$cli" recover "$1" --volume 0 --out "$out"; }
echo "disk: $(du -h --apparent-size "$disk" | cut -f1) raw, E01 $(du -ch "$work"/disk.E* | tail -1 | cut -f1)"
echo "list raw:        $(best "$cli" list "$disk" --volume 0) s"
echo "list E01:        $(best "$cli" list "$e01" --volume 0) s"
echo "recover raw:     $(best recover "$disk") s"
echo "recover E01:     $(best recover "$e01") s"
echo "ewfexport -f raw: $(best export_raw) s"
echo "verify E01:      $(best "$cli" volumes --verify "$e01") s"
command -v ewfverify >/dev/null && echo "ewfverify:       $(best ewfverify -q "$e01") s"
rm -rf "$out" "$work/exported.raw"
