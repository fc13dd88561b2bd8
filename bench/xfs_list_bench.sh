#!/usr/bin/env bash
# Times `zarorura-cli list` on a generated V5 XFS image of about 200,000
# entries in about 5,000 folders, and - when run as root - `find` over the
# same image mounted read-only by the kernel, both with a cold page cache.
# The three runs are repeated ROUNDS times, one after the other, and each
# is summarised by its median: on a shared disk single cold runs vary a lot.
# Usage: bench/xfs_list_bench.sh [BUILD_DIR] [ROUNDS]   (default build/, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
cli="$build/bin/zarorura-cli"
[ -x "$cli" ] || { echo "build $cli first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/xfs-bench-XXXXXX")
mnt="$work/mnt"
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT

# 50 top folders x 100 subfolders, 39 empty files in each subfolder:
# 5,050 folders and 195,000 files.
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
image="$work/bench.img"
truncate -s 2G "$image"
echo "making the image ..." >&2
mkfs.xfs -q -f -p "$work/proto" "$image"

drop_caches() {
  sync
  if [ -w /proc/sys/vm/drop_caches ]; then echo 3 > /proc/sys/vm/drop_caches; fi
}
results="$work/results"
: > "$results"
record() {  # label, entries, time -v output file
  local elapsed rss cpu
  elapsed=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$3")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$3")
  cpu=$(python3 -c "import re,sys; t=open('$3').read(); print(sum(float(re.search(p + r': ([0-9.]+)', t).group(1)) for p in ('User time \\(seconds\\)', 'System time \\(seconds\\)')))")
  python3 -c "p='$elapsed'.split(':'); print('$1', $2, sum(float(x) * 60 ** i for i, x in enumerate(reversed(p))), $cpu, $rss, sep='\t')" >> "$results"
}

cold=$([ -w /proc/sys/vm/drop_caches ] && echo cold || echo warm)
can_mount=0
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$mnt"
  if mount -o ro,loop "$image" "$mnt" 2>/dev/null; then can_mount=1; umount "$mnt"; fi
fi
for round in $(seq "$rounds"); do
  echo "round $round of $rounds ..." >&2
  drop_caches
  /usr/bin/time -v "$cli" list "$image" --volume 0 > "$work/list.txt" 2> "$work/list.time"
  record "zarorura-cli list ($cold)" "$(wc -l < "$work/list.txt")" "$work/list.time"
  drop_caches
  /usr/bin/time -v "$cli" list "$image" --volume 0 --json > "$work/list.json" 2> "$work/json.time"
  record "zarorura-cli list --json ($cold)" "$(wc -l < "$work/list.json")" "$work/json.time"
  if [ "$can_mount" -eq 1 ]; then
    mount -o ro,loop "$image" "$mnt"
    drop_caches
    /usr/bin/time -v find "$mnt" -mindepth 1 > "$work/find.txt" 2> "$work/find.time"
    record "find on kernel mount ($cold)" "$(wc -l < "$work/find.txt")" "$work/find.time"
    umount "$mnt"
  fi
done
[ "$can_mount" -eq 1 ] || echo "(not root or no loop mount here: no find comparison)"

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, entries, seconds, cpu, rss = line.rstrip('\n').split('\t')
    rows.setdefault(label, []).append((int(entries), float(seconds), float(cpu), int(rss)))
print('%-32s %9s %8s %8s %8s %12s %10s' % ('run', 'entries', 'median', 'min', 'max', 'entries/s', 'peak RSS'))
for label, runs in rows.items():
    times = [r[1] for r in runs]
    median = statistics.median(times)
    print('%-32s %9d %7.2fs %7.2fs %7.2fs %12.0f %7d KiB   (CPU %.2f s, runs: %s)' % (
        label, runs[0][0], median, min(times), max(times), runs[0][0] / max(median, 0.001),
        max(r[3] for r in runs), statistics.median(r[2] for r in runs), ' '.join('%.2f' % t for t in times)))
PY
