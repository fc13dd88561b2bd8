#!/usr/bin/env bash
# Blind damage to every reader's test images: random bytes, 4-byte fields
# (all ones, zero, the largest and smallest signed 32-bit values) and whole
# sectors (random or zeroed), mostly in the first 4 MiB where the
# structures are. Each damaged image is saved with `recover` (normal scan)
# and listed with the deep and the Turbo Scan; a run is a crash (a signal or
# a sanitizer report) or a hang (no end within 60 s), and the image is kept.
# Usage: blind-readers.sh CLI FIXTURES WORKDIR [SEEDS]
#   FIXTURES: the fixture folder of a build (build/fixtures)
set -uo pipefail
cli=$(realpath "$1") fixtures=$(realpath "$2") work=$3 seeds=${4:-25}
mkdir -p "$work"
work=$(realpath "$work")
scratch=$(mktemp -d "${SCRATCH:-$work}/blind.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
results=$work/results.tsv
: > "$results"
images="ext4.img ext2.img ext4-inline.img fat32.img fat12.img ntfs.img ntfs-4k.img hfs.img hfs-overflow.img
        ufs2.img ufs1-be.img xfs-v5.img"
for image in $images; do
  for seed in $(seq 1 "$seeds"); do
    victim=$scratch/victim.img
    cp --sparse=always "$fixtures/$image" "$victim"
    python3 - "$victim" "$seed" <<'PY'
import os, random, sys
path, seed = sys.argv[1], int(sys.argv[2]); rng = random.Random(seed)
size = os.path.getsize(path); structures = min(size, 4 << 20)
with open(path, 'r+b') as f:
    for _ in range(rng.randint(1, 40)):
        at = rng.randrange(structures) if rng.random() < 0.8 else rng.randrange(size)
        f.seek(at)
        kind = rng.random()
        if kind < 0.6:
            f.write(bytes([rng.randrange(256)]))
        elif kind < 0.8:
            f.write(rng.choice([b'\xff' * 4, b'\x00' * 4, b'\x7f\xff\xff\xff', b'\x00\x00\x00\x80']))
        else:
            f.seek(at // 512 * 512)
            f.write(rng.randbytes(512) if rng.random() < 0.5 else bytes(512))
PY
    for scan in normal deep turbo; do
      rm -rf "$scratch/out"
      if [ $scan = normal ]; then
        timeout 60 "$cli" recover "$victim" --volume 0 --out "$scratch/out" > "$scratch/log" 2>&1
      else
        timeout 60 "$cli" list "$victim" --volume 0 --scan $scan > "$scratch/log" 2>&1
      fi
      code=$? verdict=ok
      [ $code -eq 124 ] && verdict=hang
      [ $code -ge 128 ] && [ $code -ne 124 ] && verdict=crash
      grep -q "AddressSanitizer\|runtime error:" "$scratch/log" && verdict=crash
      [ $verdict != ok ] && cp "$victim" "$work/$image.$seed.$scan.img"
      printf '%s\t%s\t%s\t%s\t%s\n' "$image" "$seed" "$scan" "$code" "$verdict" >> "$results"
    done
  done
done
echo "image	runs	crash	hang"
awk -F'\t' '{ n[$1]++; c[$1 FS $5]++ } END {
  for (i in n) printf "%s\t%d\t%d\t%d\n", i, n[i], c[i FS "crash"], c[i FS "hang"] }' "$results" | sort
