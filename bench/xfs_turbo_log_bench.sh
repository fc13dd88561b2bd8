#!/usr/bin/env bash
# What reading the internal log costs an XFS Turbo Scan: `list --scan turbo`
# of this build against the same sources built without the log read (the
# one call of ReadLog in AddDeletedEntries taken out), on one V5 image on
# which the kernel deleted 20,005 entries. Runs alternate A B A B ... with a
# warm page cache; each is summarised by its median and the median of the
# pairs' ratios. Needs root (loop mount) for the deletions.
# Usage: bench/xfs_turbo_log_bench.sh [BUILD_DIR] [ROUNDS] [NO_LOG_CLI]
#   (default build/, 7; without NO_LOG_CLI the sources of HEAD are built
#   without the log read in a temporary folder first, which takes minutes)
# IMAGE=path keeps the image there (made when missing, used when present).
# WRAP=1 (when the image is made): then chmod every file, four rounds, so the
# log is full and has wrapped over what the deletions logged.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
cli="$build/bin/zarorura-cli"
nolog=${3:-}
[ -x "$cli" ] || { echo "build $cli first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root: the kernel deletes the files (loop mount)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/xfs-log-bench-XXXXXX")
mnt="$work/mnt"
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
export TMPDIR="$work"

if [ -z "$nolog" ]; then
  echo "building HEAD without the log read ..." >&2
  mkdir "$work/src"
  git archive HEAD | tar -x -C "$work/src"
  grep -c '^    ReadLog(log);$' "$work/src/readers/xfs/xfs_deleted.cpp" | grep -qx 1 ||
    { echo "the log read in AddDeletedEntries moved: adjust this script" >&2; exit 1; }
  sed -i '/^    ReadLog(log);$/d' "$work/src/readers/xfs/xfs_deleted.cpp"
  cmake -S "$work/src" -B "$work/src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$work/src/build" -j6 --target zarorura-cli > /dev/null
  nolog="$work/src/build/bin/zarorura-cli"
fi

# The image of bench/xfs_list_bench.sh: 50 top folders x 100 subfolders x
# 39 empty files (2 GiB, 200,050 entries); then, under a loop mount, rm -rf
# of 5 top folders (20,005 entries) and one file of 1 MiB written and
# removed per remaining top folder, so the log holds maps and sizes too.
image=${IMAGE:-$work/bench.img}
if [ ! -f "$image" ]; then
  : > "$work/empty"
  python3 - "$work/empty" > "$work/proto" <<'PY'
import sys
empty = sys.argv[1]
out = sys.stdout
out.write('/dev/null\n0 0\nd--755 0 0\n')
for top in range(50):
    out.write(' top-%02d d--755 0 0\n' % top)
    for sub in range(100):
        out.write('  folder-%03d d--755 0 0\n' % sub)
        for f in range(39):
            out.write('   file-%02d-%03d-%02d.dat ---644 0 0 %s\n' % (top, sub, f, empty))
        out.write('  $\n')
    out.write(' $\n')
out.write('$\n')
PY
  truncate -s 2G "$image"
  echo "making the image ..." >&2
  mkfs.xfs -q -f -p "$work/proto" "$image"
  mkdir "$mnt"
  mount -o loop "$image" "$mnt"
  for top in 05 15 25 35 45; do rm -rf "$mnt/top-$top"; done
  for top in $(seq -w 0 49); do
    [ -d "$mnt/top-$top" ] || continue
    head -c 1048576 /dev/urandom > "$mnt/top-$top/folder-000/written.bin"
  done
  sync
  for top in $(seq -w 0 49); do rm -f "$mnt/top-$top/folder-000/written.bin"; done
  sync
  if [ "${WRAP:-0}" = 1 ]; then
    python3 - "$mnt" <<'PY'
import os, sys
root = sys.argv[1]
for r in range(4):
    for top in sorted(os.listdir(root)):
        for sub in os.listdir(os.path.join(root, top)):
            d = os.path.join(root, top, sub)
            for f in os.listdir(d):
                os.chmod(os.path.join(d, f), 0o640 | (r & 1))
        os.sync()
PY
  fi
  umount "$mnt"
  xfs_logprint "$image" 2> /dev/null | grep -m1 '^cycle:' >&2 || true
fi
"$cli" list "$image" --volume 0 --scan turbo --json > "$work/with.json" 2> /dev/null
"$nolog" list "$image" --volume 0 --scan turbo --json > "$work/without.json" 2> /dev/null
echo "deleted entries listed: with the log $(grep -c '"live": false' "$work/with.json")," \
     "without $(grep -c '"live": false' "$work/without.json")"

results="$work/results"
: > "$results"
run() {  # label, cli
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$2" list "$image" --volume 0 --scan turbo > /dev/null 2>&1
  echo "$1 $(cat "$work/time")" >> "$results"
}
run with "$cli"   # warm-up: the page cache
run without "$nolog"
: > "$results"
for round in $(seq "$rounds"); do
  run with "$cli"
  run without "$nolog"
done
python3 - "$results" <<'PY'
import statistics, sys
rows = {'with': [], 'without': []}
for line in open(sys.argv[1]):
    label, wall, user, system, rss = line.split()
    rows[label].append((float(wall), float(user) + float(system), int(rss)))
for label, runs in rows.items():
    walls = [r[0] for r in runs]
    print('%-8s the log: wall median %.3f s (min %.3f, max %.3f), CPU median %.3f s, peak RSS %d KiB' % (
        label, statistics.median(walls), min(walls), max(walls), statistics.median(r[1] for r in runs),
        max(r[2] for r in runs)))
ratios = [a[0] / b[0] for a, b in zip(rows['with'], rows['without']) if b[0] > 0]
print('with / without, pair by pair: median %.2fx (min %.2f, max %.2f)' % (
    statistics.median(ratios), min(ratios), max(ratios)))
PY
