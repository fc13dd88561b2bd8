#!/usr/bin/env bash
# The saver against tsk_recover -a and cp -a (from a read-only loop mount),
# on three images: ext4 of large files, ext4 of 60,000 small files, NTFS of
# the same large files. Each run drops the page cache first; the tools are
# run in turn within a round (alternating), /usr/bin/time -v gives the
# elapsed time, the CPU share and the voluntary context switches, and the
# script prints the median of the rounds per tool.
# Needs root (loop devices, mounts, drop_caches), sleuthkit, ntfs-3g.
# Usage: bench/save_batch_bench.sh CLI [BASELINE_CLI] [ROUNDS]
set -euo pipefail
cli=$(realpath "$1")
baseline=${2:+$(realpath "$2")}
rounds=${3:-3}
work="${TMPDIR:-/tmp}/zr-save-batch-bench"
mkdir -p "$work" && cd "$work"

if [ ! -f large.img ]; then
  mkdir -p large
  for i in $(seq 1 24); do head -c $(((40 + i * 7) * 1048576)) /dev/urandom > large/f$i.bin; done
  mke2fs -q -t ext4 -d large large.img 3600M
  truncate -s 3600M ntfs.img
  loop=$(losetup -f --show ntfs.img)
  mkntfs -q -F -f "$loop" 2>/dev/null
  mkdir -p mnt && ntfs-3g "$loop" mnt && cp -r large/. mnt/ && sync && umount mnt
  losetup -d "$loop"
  rm -rf large
fi
if [ ! -f small.img ]; then
  python3 - <<'PY'
import os, random
random.seed(7)
for d in range(60):
    os.makedirs(f"small/d{d}", exist_ok=True)
    for i in range(1000):
        with open(f"small/d{d}/f{i}.dat", "wb") as f:
            f.write(os.urandom(random.choice([300, 1500, 3000, 6000, 9000, 14000, 30000])))
PY
  mke2fs -q -t ext4 -N 70000 -d small small.img 1200M
  rm -rf small
fi

drop() { sync; echo 3 > /proc/sys/vm/drop_caches; }
# One timed run: "elapsed-seconds cpu-percent voluntary-switches".
timed() {
  rm -rf out && drop
  /usr/bin/time -v -o time.txt "$@" > /dev/null 2>&1 || echo "  (exit $?: $*)" >&2
  sync
  awk -F': ' '/Elapsed/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Percent of CPU/ { c = $2 } /Voluntary context/ { v = $2 } END { printf "%.2f %s %s\n", s, c, v }' time.txt
}
mounted_cp() {  # IMAGE TYPE: cp -a from a read-only mount (mount not timed)
  mkdir -p mnt
  local loop
  loop=$(losetup -f --show -r "$1")
  if [ "$2" = ntfs ]; then ntfs-3g -o ro "$loop" mnt; else mount -o ro "$loop" mnt; fi
  rm -rf out && drop
  /usr/bin/time -v -o time.txt cp -a mnt/. out > /dev/null 2>&1
  sync
  umount mnt && losetup -d "$loop"
  awk -F': ' '/Elapsed/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Percent of CPU/ { c = $2 } /Voluntary context/ { v = $2 } END { printf "%.2f %s %s\n", s, c, v }' time.txt
}
median() { sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }

for image in large small ntfs; do
  type=ext4; [ "$image" = ntfs ] && type=ntfs
  : > "results-$image.txt"
  for round in $(seq 1 "$rounds"); do
    echo "after $(timed "$cli" recover "$image.img" --volume 0 --out out)" >> "results-$image.txt"
    [ -n "$baseline" ] && echo "before $(timed "$baseline" recover "$image.img" --volume 0 --out out)" >> "results-$image.txt"
    echo "tsk_recover $(timed tsk_recover -a "$image.img" out)" >> "results-$image.txt"
    echo "cp $(mounted_cp "$image.img" "$type")" >> "results-$image.txt"
  done
  echo "== $image (median of $rounds: seconds, CPU, voluntary switches; each column on its own)"
  for tool in before after tsk_recover cp; do
    grep -q "^$tool " "results-$image.txt" || continue
    printf '%-12s %6s s %5s %8s\n' "$tool" \
      "$(awk -v t=$tool '$1 == t { print $2 }' "results-$image.txt" | median)" \
      "$(awk -v t=$tool '$1 == t { print $3 }' "results-$image.txt" | tr -d % | median)%" \
      "$(awk -v t=$tool '$1 == t { print $4 }' "results-$image.txt" | median)"
  done
done
rm -rf out
