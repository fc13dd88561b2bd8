#!/usr/bin/env bash
# A fault campaign over XFS V4 and V5 volumes made by mkfs.xfs: xfs_db's
# `fuzz` over every field of the superblock, AGF, AGI, inode cores, directory
# blocks and B+tree roots; blind byte corruption of metadata blocks; damaged
# tree information (.hmt). Each input is recovered by the real command line;
# a run is counted as a crash (signal or sanitizer report), a hang (no end in
# the time limit), or a false clean run (exit 0 and "0 failed" while a file
# is missing or differs from the tree the volume was made from).
# Usage: campaign.sh CLI WORKDIR [--quick]
set -uo pipefail
cli=$(realpath "$1") work=$2 quick=${3:-}
limit=60
mkdir -p "$work"
work=$(realpath "$work")
content=$work/content
export TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1

# The tree: short-form, block, leaf and node directories, files of several
# extents and sizes around the block size.
if [ ! -d "$content" ]; then
  python3 - "$content" <<'PY'
import os, random, sys
root = sys.argv[1]; rng = random.Random(7)
def put(rel, data):
    p = os.path.join(root, rel); os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, 'wb').write(data)
blob = lambda n: rng.getrandbits(8 * n).to_bytes(n, 'little') if n else b''
for name, size in [('empty', 0), ('one', 1), ('block', 4096), ('block1', 4097), ('big', 2 * 1048576 + 5)]:
    put('sizes/' + name, blob(size))
put('short/a', b'a\n'); put('short/b', b'bb\n')
for i in range(40): put('block/e%02d.txt' % i, b'%d\n' % i * 50)
for i in range(300): put('leaf/leaf-entry-with-a-longer-name-%04d' % i, blob(i % 7))
for i in range(1200): put('node/node-entry-%05d' % i, b'')
put('deep/a/b/c/d/e/f/bottom.txt', b'bottom\n')
PY
  python3 - "$content" > "$work/proto" <<'PY'
import os, sys
root = os.fsencode(sys.argv[1]); out = sys.stdout.buffer
out.write(b'/dev/null\n0 0\nd--755 0 0\n')
def walk(path, depth):
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name); pad = b' ' * depth
        if os.path.isdir(full):
            out.write(pad + name + b' d--755 0 0\n'); walk(full, depth + 1); out.write(pad + b'$\n')
        else:
            out.write(pad + name + b' ---644 0 0 ' + full + b'\n')
walk(root, 1); out.write(b'$\n')
PY
  for v in v4 v5; do
    truncate -s 64M "$work/$v.img"
    opts=(); [ $v = v4 ] && opts=(-m crc=0)
    mkfs.xfs -q -f "${opts[@]}" -p "$work/proto" "$work/$v.img"
  done
fi

results=$work/results.tsv
# RESUME=1 keeps the results of an earlier run and skips what they hold.
declare -A finished=()
if [ "${RESUME:-0}" = 1 ] && [ -f "$results" ]; then
  while IFS=$'\t' read -r set what _; do finished["$set	$what"]=1; done < "$results"
else
  : > "$results"
fi
# Each run's copy of the volume and its output live in SCRATCH (a memory
# file system is fastest); the tree's digests are taken once.
scratch=$(mktemp -d "${SCRATCH:-$work}/campaign.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
victim=$scratch/victim.img
( cd "$content" && find . -type f -exec sha256sum {} + ) > "$work/content.sha256"
# One run: recover IMAGE (or a .hmt) and classify.
judge() {
  local set=$1 what=$2 input=$3
  local out=$scratch/out log=$scratch/log
  rm -rf "$out"
  if [[ $input == *.hmt ]]; then
    timeout $limit "$cli" recover --tree-info "$input" --out "$out" > "$log" 2>&1
  else
    timeout $limit "$cli" recover "$input" --volume 0 --out "$out" > "$log" 2>&1
  fi
  local code=$? verdict=ok
  if [ $code -eq 124 ]; then verdict=hang
  elif [ $code -ge 128 ] || grep -q "AddressSanitizer\|runtime error:" "$log"; then verdict=crash
  elif [ $code -eq 0 ]; then
    if ! grep -q " 0 failed, 0 damaged" "$log"; then verdict=false-clean-summary
    else
      # Missing: a file of the tree found nowhere in the output (not at its
      # path, not under "Lost Folders"). A file at its path whose size or
      # data the damage itself changed on disk is the volume's word,
      # counted apart.
      verdict=$(python3 - "$work/content.sha256" "$out/recovered" <<'PY'
import hashlib, os, sys
manifest, out = sys.argv[1], sys.argv[2]
base = os.path.join(out, 'Root') if os.path.isdir(os.path.join(out, 'Lost Folders')) else out
def digest(p): return hashlib.sha256(open(p, 'rb').read()).hexdigest()
found = set()
for d, _, files in os.walk(out):
    for f in files: found.add(digest(os.path.join(d, f)))
missing = differs = 0
for line in open(manifest):
    h, rel = line.rstrip('\n').split('  ', 1)
    dst = os.path.join(base, rel)
    if os.path.isfile(dst) and digest(dst) == h: continue
    if h in found: continue
    if os.path.isfile(dst): differs += 1
    else: missing += 1
print('false-clean-missing' if missing else 'clean-differs' if differs else 'ok')
PY
)
    fi
  fi
  printf '%s\t%s\t%s\t%s\n' "$set" "$what" "$code" "$verdict" >> "$results"
}

# Fields of the structure that the xfs_db commands in $@ select. Of arrays
# (directory entries, extent records, B+tree keys) the first four elements,
# and of record arrays printed whole the first three records, field by field.
fields() {
  xfs_db -r "${@/#/-c}" -c print "$image" 2>/dev/null | python3 -c '
import re, sys
for line in sys.stdin:
    m = re.match(r"^([a-z_0-9.\[\]-]+) = (.*)$", line.rstrip("\n"))
    if not m: continue
    name, value = m.groups()
    if any(int(i) > 3 for i in re.findall(r"\[(\d+)", name)): continue
    array = re.match(r"^(.*)\[(\d+)(?:-(\d+))?\]$", name)
    record = re.match(r"^\[([a-z_0-9,]+)\]", value)
    if array and record:
        first = int(array.group(2)); last = min(int(array.group(3) or first), first + 2)
        for i in range(first, last + 1):
            for f in record.group(1).split(","): print("%s[%d].%s" % (array.group(1), i, f))
    elif "-" not in name:
        print(name)
'
}

# ACTIONS and RUNS (blind corruption and .hmt runs per set) may be set.
read -r -a actions <<< "${ACTIONS:-zeroes ones firstbit middlebit lastbit random}"
[ "$quick" = --quick ] && actions=(ones random)
# VERSIONS picks the volumes (default both; empty: none, for the .hmt set
# alone); HMT=0 leaves out the .hmt set.
for v in ${VERSIONS-v4 v5}; do
  case $v in v4|v5) ;; *) echo "VERSIONS: no volume '$v' (v4, v5)" >&2; continue ;; esac
  image=$work/$v.img
  root=$(xfs_db -r -c "sb 0" -c "p rootino" "$image" | awk '{print $3}')
  ino() { "$cli" list "$image" --volume 0 --json 2>/dev/null | grep "\"path\": \"Root/$1\"" | sed 's/.*"id": \([0-9]*\).*/\1/'; }
  declare -A select=(
    [sb]="sb 0" [sb1]="sb 1" [agf]="agf 0" [agi]="agi 0" [agf1]="agf 1" [agi1]="agi 1"
    [root-inode]="inode $root" [block-dir-inode]="inode $(ino block)" [leaf-dir-inode]="inode $(ino leaf)"
    [node-dir-inode]="inode $(ino node)" [file-inode]="inode $(ino sizes/big)"
    [block-dir]="inode $(ino block)|dblock 0" [leaf-dir-data]="inode $(ino leaf)|dblock 0"
    [node-dir-data]="inode $(ino node)|dblock 0"
    [inobt-root]="agi 0|addr root" [bnobt-root]="agf 0|addr bnoroot" [cntbt-root]="agf 0|addr cntroot"
    [finobt-root]="agi 0|addr free_root" [refcount-root]="agf 0|addr refcntroot" [agfl]="agfl 0"
    [leaf-dir-leaf]="inode $(ino leaf)|dblock 8388608" [node-dir-node]="inode $(ino node)|dblock 8388608"
    [node-dir-leaf]="inode $(ino node)|dblock 8388609" [node-dir-free]="inode $(ino node)|dblock 16777216"
    [short-dir-inode]="inode $(ino short)"
  )
  # FUZZ=0 leaves out the xfs_db field set.
  [ "${FUZZ:-1}" = 1 ] || select=()
  # Every structure's fields in turn (the first field of each, then the
  # second, ...), so that a run cut short has reached every structure.
  plan=$scratch/plan
  : > "$plan"
  for s in "${!select[@]}"; do
    IFS='|' read -r -a cmds <<< "${select[$s]}"
    fields "${cmds[@]}" | awk -v s="$s" '{ print NR "\t" s "\t" $0 }' >> "$plan"
  done
  while IFS=$'\t' read -r _ s f <&3; do
    IFS='|' read -r -a cmds <<< "${select[$s]}"
    for a in "${actions[@]}"; do
      [ -n "${finished["fuzz-$v	$s.$f.$a"]:-}" ] && continue
      cp --sparse=always "$image" "$victim"
      xfs_db -x "${cmds[@]/#/-c}" -c "fuzz -d $f $a" "$victim" > /dev/null 2>&1 || continue
      judge "fuzz-$v" "$s.$f.$a" "$victim"
    done
  done 3< <(sort -n -s -k1,1 "$plan")

  # Blind corruption: random bytes of the blocks that hold metadata.
  meta=$(python3 - "$image" <<'PY'
import sys
# The first 64 KiB of each allocation group (headers, B+tree roots, the
# first inode chunks) and the root folder's blocks are metadata here.
size = 64 << 20; ag = size // 4
print(' '.join(str(a * ag + o) for a in range(4) for o in range(0, 65536, 512)))
PY
)
  read -r -a sectors <<< "$meta"
  runs=${RUNS:-300}; [ "$quick" = --quick ] && runs=30
  for i in $(seq 1 $runs); do
    [ -n "${finished["blind-$v	seed-$i"]:-}" ] && continue
    cp --sparse=always "$image" "$victim"
    python3 - "$victim" $i "${sectors[@]}" <<'PY'
import random, sys
path, seed, sectors = sys.argv[1], int(sys.argv[2]), [int(s) for s in sys.argv[3:]]
rng = random.Random(seed)
with open(path, 'r+b') as f:
    for _ in range(rng.randint(1, 16)):
        f.seek(rng.choice(sectors) + rng.randrange(512)); f.write(bytes([rng.randrange(256)]))
PY
    judge "blind-$v" "seed-$i" "$victim"
  done
done

# Damaged tree information: the saved .hmt of the V5 volume, mutated.
if [ "${HMT:-1}" = 1 ]; then
rm -f "$work/tree.hmt"
"$cli" list "$work/v5.img" --volume 0 --save-tree "$work/tree" > /dev/null 2>&1
runs=${RUNS:-300}; [ "$quick" = --quick ] && runs=30
for i in $(seq 1 $runs); do
  [ -n "${finished["hmt	seed-$i"]:-}" ] && continue
  python3 - "$work/tree.hmt" "$work/victim.hmt" $i <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read()); rng = random.Random(int(sys.argv[3]))
for _ in range(rng.randint(1, 8)):
    at = rng.randrange(len(data))
    if rng.random() < 0.3:  # a whole 8-byte field: huge, negative, zero
        data[at:at + 8] = rng.choice([b'\xff' * 8, b'\x00' * 8, (1 << 63).to_bytes(8, 'little')])[:len(data) - at]
    else:
        data[at] = rng.randrange(256)
open(sys.argv[2], 'wb').write(data)
PY
  judge hmt "seed-$i" "$work/victim.hmt"
done
fi

echo "set	runs	crash	hang	false-clean-summary	false-clean-missing	clean-differs"
awk -F'\t' '{ n[$1]++; c[$1 FS $4]++ } END {
  for (s in n) printf "%s\t%d\t%d\t%d\t%d\t%d\t%d\n", s, n[s], c[s FS "crash"], c[s FS "hang"],
    c[s FS "false-clean-summary"], c[s FS "false-clean-missing"], c[s FS "clean-differs"] }' "$results" | sort
