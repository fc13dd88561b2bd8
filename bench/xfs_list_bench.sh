#!/usr/bin/env bash
# Times `zarorura-cli list` on a generated V5 XFS image of about 200,000
# entries in about 5,000 folders, and - when run as root - `find` over the
# same image mounted read-only by the kernel, both with a cold page cache.
# Usage: bench/xfs_list_bench.sh [BUILD_DIR]   (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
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
report() {  # label, entries, time -v output file
  local elapsed rss seconds
  elapsed=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$3")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$3")
  seconds=$(python3 -c "p='$elapsed'.split(':'); print(sum(float(x) * 60 ** i for i, x in enumerate(reversed(p))))")
  printf '%-28s %9s entries %8.2f s %10.0f entries/s %8s KiB peak RSS\n' "$1" "$2" "$seconds" \
    "$(python3 -c "print($2 / max($seconds, 0.001))")" "$rss"
}

cold=$([ -w /proc/sys/vm/drop_caches ] && echo cold || echo warm)
drop_caches
/usr/bin/time -v "$cli" list "$image" --volume 0 > "$work/list.txt" 2> "$work/list.time"
report "zarorura-cli list ($cold)" "$(wc -l < "$work/list.txt")" "$work/list.time"
drop_caches
/usr/bin/time -v "$cli" list "$image" --volume 0 --json > "$work/list.json" 2> "$work/json.time"
report "zarorura-cli list --json" "$(wc -l < "$work/list.json")" "$work/json.time"

if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$mnt"
  if mount -o ro,loop "$image" "$mnt" 2>/dev/null; then
    drop_caches
    /usr/bin/time -v find "$mnt" -mindepth 1 > "$work/find.txt" 2> "$work/find.time"
    report "find on kernel mount ($cold)" "$(wc -l < "$work/find.txt")" "$work/find.time"
    umount "$mnt"
  else
    echo "(kernel mount not possible here: no find comparison)"
  fi
else
  echo "(not root: no kernel mount, no find comparison)"
fi
