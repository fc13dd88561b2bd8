#!/usr/bin/env bash
# Damage campaign over every reader: each test image is saved once undamaged
# (the reference), then damaged blindly (random bytes, 4-byte fields set to
# all ones, zero, the largest and smallest signed 32-bit values, whole
# sectors random or zeroed, mostly in the first 4 MiB where the structures
# are) and saved again with `recover`, and listed with the deep and the Turbo
# Scan. Each run is judged:
#   crash        a signal or a sanitizer report
#   hang         no end within 60 s
#   false-clean  exit 0 while a file of the reference is missing, or differs
#                where the damage did not touch its own data (damage that
#                changed what was saved and was not said)
#   data-hit     exit 0, and the only files that differ do so because the
#                damage hit their own data: no file system without data
#                checksums can tell
#   said         exit 1: the damage was reported
#   clean        exit 0 and every reference file saved identical
# Peak memory (maximum resident set) is kept for each run.
# Usage: every-reader.sh CLI FIXTURES WORKDIR [SEEDS] [IMAGES...]
#   FIXTURES: the fixture folder of a build (build/fixtures)
# Writes WORKDIR/results.tsv (image seed scan exit verdict maxrss-KiB) and
# prints a summary per image; damaged images of crashes, hangs and
# false-clean runs are kept in WORKDIR for replay.
set -uo pipefail
# Saved names need not be UTF-8: every Python step passes their bytes through.
export PYTHONIOENCODING=utf-8:surrogateescape
cli=$(realpath "$1") fixtures=$(realpath "$2") work=$3 seeds=${4:-25}
shift 4 2>/dev/null || shift $#
images=${*:-"ext4.img ext2.img ext3.img ext4-inline.img fat32.img fat16.img fat12.img ntfs.img ntfs-4k.img
        hfs.img hfs-overflow.img ufs2.img ufs1-be.img xfs-v5.img xfs-v4.img exfat.img exfat-4k.img"}
mkdir -p "$work"
work=$(realpath "$work")
scratch=$(mktemp -d "${SCRATCH:-$work}/every.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
results=$work/results.tsv
: > "$results"

# The files a save gave, as "sha256 size path" lines, sorted. Holes are
# skipped (SEEK_DATA), so a sparse file of gigabytes costs its data only.
manifest() {
  python3 - "$1" <<'PY' | LC_ALL=C sort
import hashlib, os, sys
top = sys.argv[1]
for folder, _, names in os.walk(top):
    for name in names:
        path = os.path.join(folder, name)
        if name.endswith('.partial') or os.path.islink(path): continue
        h = hashlib.sha256()
        with open(path, 'rb') as f:
            size = os.fstat(f.fileno()).st_size
            at = 0
            while at < size:
                try:
                    data = os.lseek(f.fileno(), at, os.SEEK_DATA)
                except OSError:
                    break
                hole = os.lseek(f.fileno(), data, os.SEEK_HOLE)
                f.seek(data)
                chunk = f.read(hole - data)
                # Runs of zeros written as data equal holes.
                if chunk.strip(b'\0'):
                    h.update(data.to_bytes(8, 'little')); h.update(chunk)
                at = hole
        print(h.hexdigest(), size, os.path.relpath(path, top))
PY
}

for image in $images; do
  [ -f "$fixtures/$image" ] || { echo "skipped: $image not in $fixtures" >&2; continue; }
  rm -rf "$scratch/ref"
  "$cli" recover "$fixtures/$image" --volume 0 --out "$scratch/ref" --on-clash rename-all > /dev/null 2>&1
  manifest "$scratch/ref" > "$scratch/ref.sums"
  # Which sectors of the image hold each reference file's data: every
  # non-zero 512-byte piece of the file looked up in the image.
  python3 - "$fixtures/$image" "$scratch/ref" > "$scratch/ref.sectors" <<'PY'
import os, sys
image, top = sys.argv[1], sys.argv[2]
where = {}
with open(image, 'rb') as f:
    sector = 0
    while True:
        block = f.read(1 << 20)
        if not block: break
        for i in range(0, len(block), 512):
            piece = block[i:i + 512]
            if piece.strip(b'\0'): where.setdefault(hash(piece), []).append(sector + i // 512)
        sector += len(block) // 512
for folder, _, names in os.walk(top):
    for name in names:
        path = os.path.join(folder, name)
        if os.path.islink(path) or os.path.getsize(path) > (64 << 20): continue
        rel = os.path.relpath(path, top)
        with open(path, 'rb') as f:
            data = f.read()
        for i in range(0, len(data), 512):
            piece = data[i:i + 512].ljust(512, b'\0')
            # Up to 64 places: a file of repeated blocks finds its own among them.
            for s in where.get(hash(piece), [])[:64]: print(s, rel)
PY
  for seed in $(seq 1 "$seeds"); do
    victim=$scratch/victim.img
    cp --sparse=always "$fixtures/$image" "$victim"
    python3 - "$victim" "$seed" "$scratch/touched" <<'PY'
import os, random, sys
path, seed, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]; rng = random.Random(seed)
size = os.path.getsize(path); structures = min(size, 4 << 20)
touched = []
with open(path, 'r+b') as f:
    for _ in range(rng.randint(1, 40)):
        at = rng.randrange(structures) if rng.random() < 0.8 else rng.randrange(size)
        f.seek(at)
        kind = rng.random()
        if kind < 0.6:
            f.write(bytes([rng.randrange(256)])); touched.append((at, 1))
        elif kind < 0.8:
            f.write(rng.choice([b'\xff' * 4, b'\x00' * 4, b'\x7f\xff\xff\xff', b'\x00\x00\x00\x80'])); touched.append((at, 4))
        else:
            f.seek(at // 512 * 512)
            f.write(rng.randbytes(512) if rng.random() < 0.5 else bytes(512)); touched.append((at // 512 * 512, 512))
with open(log, 'w') as out:
    for at, n in touched: print(at, n, file=out)
PY
    for scan in normal deep turbo; do
      rm -rf "$scratch/out"
      if [ $scan = normal ]; then
        /usr/bin/time -f '%M' -o "$scratch/rss" timeout 60 "$cli" recover "$victim" --volume 0 --out "$scratch/out" \
          --on-clash rename-all > "$scratch/log" 2>&1
      else
        /usr/bin/time -f '%M' -o "$scratch/rss" timeout 60 "$cli" list "$victim" --volume 0 --scan $scan \
          > "$scratch/log" 2>&1
      fi
      code=$?
      rss=$(grep -E '^[0-9]+$' "$scratch/rss" | tail -1)
      verdict=clean
      [ $code -eq 1 ] && verdict=said
      [ $code -eq 2 ] && verdict=refused
      [ $code -eq 124 ] && verdict=hang
      [ $code -ge 128 ] && verdict=crash
      grep -q "AddressSanitizer\|runtime error:\|Command terminated by signal" "$scratch/log" "$scratch/rss" && verdict=crash
      if [ $verdict = clean ] && [ $scan = normal ]; then
        manifest "$scratch/out" > "$scratch/out.sums"
        # Every reference file must be there with its bytes. A file that is
        # there but differs only where the damage hit its own data is no
        # false clean run: no file system without data checksums can tell.
        verdict=$(python3 - "$scratch/ref.sums" "$scratch/out.sums" "$scratch/touched" "$scratch/ref.sectors" \
                  "$victim" "$scratch/ref" "$scratch/out" <<'PY'
import sys
ref = {l.split(' ', 2)[2].rstrip('\n'): l.split(' ', 2)[0] for l in open(sys.argv[1], errors='surrogateescape')}
out = {l.split(' ', 2)[2].rstrip('\n'): l.split(' ', 2)[0] for l in open(sys.argv[2], errors='surrogateescape')}
touched = set()
for line in open(sys.argv[3]):
    at, n = map(int, line.split())
    touched.update(range(at // 512, (at + n - 1) // 512 + 1))
owner = {}
for line in open(sys.argv[4], errors='surrogateescape'):
    sector, path = line.rstrip('\n').split(' ', 1)
    owner.setdefault(path, set()).add(int(sector))
missing = [p for p in ref if p not in out]
changed = [p for p in ref if p in out and out[p] != ref[p]]
unexplained = [p for p in changed if not (owner.get(p, set()) & touched)]
# A file whose every differing 512-byte piece is the content of a damaged
# sector of the image was hit in its own data too (a piece of zeros has no
# owner in the map above).
damaged = {}
with open(sys.argv[5], 'rb') as f:
    for sector in sorted(touched):
        f.seek(sector * 512)
        damaged.setdefault(f.read(512).ljust(512, b'\0'), sector)
def own_data_hit(path):
    try:
        a = open(sys.argv[6] + '/' + path, 'rb').read(64 << 20)
        b = open(sys.argv[7] + '/' + path, 'rb').read(64 << 20)
    except OSError:
        return False
    if len(a) != len(b): return False
    for i in range(0, len(a), 512):
        if a[i:i + 512] != b[i:i + 512] and b[i:i + 512].ljust(512, b'\0') not in damaged: return False
    return True
unexplained = [p for p in unexplained if not own_data_hit(p)]
print('false-clean' if missing or unexplained else 'data-hit' if changed else 'clean')
PY
)
      fi
      case $verdict in crash|hang|false-clean) cp --sparse=always "$victim" "$work/$image.$seed.$scan.$verdict.img" ;; esac
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$image" "$seed" "$scan" "$code" "$verdict" "${rss:-0}" >> "$results"
    done
  done
done
echo "image	runs	crash	hang	false-clean	data-hit	said	clean	refused	max-rss-MiB"
awk -F'\t' '{ n[$1]++; c[$1 FS $5]++; if ($6 > m[$1]) m[$1] = $6 } END {
  for (i in n) printf "%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", i, n[i], c[i FS "crash"], c[i FS "hang"],
    c[i FS "false-clean"], c[i FS "data-hit"], c[i FS "said"], c[i FS "clean"], c[i FS "refused"], m[i] / 1024 }' "$results" | sort
