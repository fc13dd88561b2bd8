#!/usr/bin/env bash
# Sequential read throughput of ReadSectors against dd on the same image,
# both with a warm page cache. Usage: bench/read_bench.sh [SIZE_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-2048}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARORURA_BUILD_BENCHMARKS=ON \
      -DZARORURA_BUILD_TESTS=OFF -DZARORURA_BUILD_GUI=OFF >/dev/null
cmake --build build-bench --target zr-read-throughput >/dev/null
image="${TMPDIR:-/tmp}/zr-read-bench.img"
if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne $((size_mb * 1048576)) ]; then
  # Real data, not a sparse file: holes would be read from no device at all.
  head -c $((size_mb * 1048576)) /dev/urandom > "$image"
fi
cat "$image" > /dev/null  # warm the cache
for request in 64 2048; do
  bytes=$((request * 512))
  for run in 1 2 3; do
    dd_rate=$(dd if="$image" of=/dev/null bs=$bytes 2>&1 | awk '/copied/ {print $(NF-1), $NF}')
    ours=$(build-bench/bin/zr-read-throughput "$image" "$request")
    echo "request ${request} sectors, run $run: dd $dd_rate | ReadSectors $ours"
  done
done
