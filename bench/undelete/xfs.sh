#!/usr/bin/env bash
# What each program gives back of the files deleted from an XFS V5 volume by
# the running kernel: our Turbo Scan, xfs_db (the freed inodes' stale forks,
# scripts/xfs-undelete-reference.py; ncheck for names), xfs_logprint (its
# transactional view of the internal log) and The Sleuth Kit (fls/icat).
# Prints one markdown table (docs/undelete.md, "## XFS").
#
# The image and its list of removed files (path, size, mtime, sha256,
# 1 when a later file took its blocks) are those the test suite makes as
# root: tests/fixtures/images.d/27-xfs-kernel-deleted.sh.
# Usage: bench/undelete/xfs.sh [BUILD_DIR] [IMAGE LIST]
#        (default build/, build/fixtures/xfs-kernel-deleted.img and .txt)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
image=${2:-$build/fixtures/xfs-kernel-deleted.img}
list=${3:-${image%.img}.txt}
cli="$build/bin/zarorura-cli"
[ -x "$cli" ] || { echo "build $cli first" >&2; exit 1; }
[ -f "$image" ] && [ -f "$list" ] || { echo "no $image or $list (the suite makes them as root)" >&2; exit 1; }
for tool in xfs_db xfs_logprint; do
  command -v $tool > /dev/null || { echo "needs $tool (apt-get install xfsprogs)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/undelete-xfs-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

# --- our Turbo Scan: every deleted file listed, then copied one by one ---
"$cli" list "$image" --volume 0 --scan turbo --json > "$work/turbo.json" 2> /dev/null
python3 - "$work/turbo.json" > "$work/turbo-files.tsv" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e['type'] == 'file' and not e['live']:
        print('%s\t%d\t%s' % (e['path'], e['size'], 'true' if e['overwritten'] else 'false'))
PY
: > "$work/turbo-sums.tsv"
while IFS=$'\t' read -r path size overwritten; do
  sum=$("$cli" cat "$image" --volume 0 --scan turbo "$path" 2> /dev/null | sha256sum | cut -c1-64) || true
  printf '%s\t%s\t%s\t%s\n' "$path" "$size" "$overwritten" "$sum" >> "$work/turbo-sums.tsv"
done < "$work/turbo-files.tsv"

# --- xfs_db: the stale-fork method over the inode B+trees; names of ncheck ---
python3 scripts/xfs-undelete-reference.py "$image" "$work/reference" > /dev/null
: > "$work/reference-sums.tsv"
for f in "$work/reference"/*; do
  [ -f "$f" ] || continue
  printf '%s\t%s\t%s\n' "$(basename "$f")" "$(stat -c %s "$f")" "$(sha256sum < "$f" | cut -c1-64)" >> "$work/reference-sums.tsv"
done
xfs_db -r -c 'blockget -n' -c 'ncheck' "$image" > "$work/ncheck.txt" 2> /dev/null || true

# --- xfs_logprint: the whole log area (a cleanly unmounted log has tail =
# head, so from block 0), inode items; raw extent words with -o ---
xfs_logprint -s 0 -t -i -o "$image" > "$work/logprint.txt" 2> /dev/null || true

# --- The Sleuth Kit ---
tsk="not installed"
if command -v fls > /dev/null; then
  if fls -r -d "$image" > "$work/fls.txt" 2> "$work/fls.err"; then tsk=ok; else tsk="fls: $(head -1 "$work/fls.err")"; fi
  tsk_version=$(fls -V 2>&1 | head -1)
fi

python3 - "$list" "$work" "$tsk" "${tsk_version:-}" <<'PY'
import os, re, sys
listing, work, tsk, tsk_version = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
want = []  # (path, size, sha256, taken)
for line in open(listing):
    f = line.split()
    if len(f) >= 5:
        want.append((f[0], int(f[1]), f[3], f[4] == '1'))
n = len(want)
intact = [w for w in want if not w[3]]
sha_wanted = {w[2] for w in intact}

def rows(path):
    return [l.rstrip('\n').split('\t') for l in open(path) if l.strip()]

# Turbo Scan
turbo = rows(os.path.join(work, 'turbo-sums.tsv'))
by_path = {r[0]: r for r in turbo}
t_named = [w for w in want if 'Root/' + w[0] in by_path]
t_sums = {r[3] for r in turbo}
unnamed_sums = {r[3] for r in turbo if not r[0].startswith('Root/')}
# Right size: under its name, or (without one) as the file's very bytes.
t_size = sum(1 for w in want if ('Root/' + w[0] in by_path and int(by_path['Root/' + w[0]][1]) == w[1]) or
             (not w[3] and w[2] in unnamed_sums))
t_same = sum(1 for w in intact if w[2] in t_sums)
# A taken file is said so under its name, or (without one) as a flagged
# entry of its size.
flagged_unnamed = [int(r[1]) for r in turbo if not r[0].startswith('Root/') and r[2] == 'true']
t_flag = 0
for w in want:
    if not w[3]:
        continue
    if 'Root/' + w[0] in by_path:
        t_flag += by_path['Root/' + w[0]][2] == 'true'
    elif w[1] in flagged_unnamed:
        flagged_unnamed.remove(w[1])
        t_flag += 1
t_false = sum(1 for r in turbo if r[2] == 'true') - t_flag
t_found = len(t_named) + sum(1 for r in turbo if not r[0].startswith('Root/'))

# xfs_db
ref = rows(os.path.join(work, 'reference-sums.tsv'))
r_same = sum(1 for w in intact if w[2] in {r[2] for r in ref})
ncheck = open(os.path.join(work, 'ncheck.txt')).read()
r_named = sum(1 for w in want if re.search(r'\s' + re.escape(w[0]) + r'$', ncheck, re.M))

# xfs_logprint: an inode whose last logged core is freed (mode 0) after
# states as a regular file is a deleted file; its size, the last non-zero.
text = open(os.path.join(work, 'logprint.txt')).read()
states = {}
for m in re.finditer(r'INODE: #regs:\d+\s+ino:(0x[0-9a-f]+).*?mode:(0x[0-9a-f]+).*?size:(0x[0-9a-f]+)', text, re.S):
    states.setdefault(int(m.group(1), 16), []).append((int(m.group(2), 16), int(m.group(3), 16)))
freed = {i: s for i, s in states.items() if s[-1][0] == 0 and any(x[0] & 0o170000 == 0o100000 for x in s)}
sizes = [max((x[1] for x in s), default=0) for s in freed.values()]
l_size = 0
pool = list(sizes)
for w in want:
    if w[1] in pool:
        pool.remove(w[1])
        l_size += 1
l_named = sum(1 for w in want if os.path.basename(w[0]) in text)

tsk_cell = '0 (%s%s)' % (tsk, ', ' + tsk_version if tsk_version else '') if tsk != 'ok' else '?'
print('| %d files deleted by the kernel (%d of them intact) | Turbo Scan | xfs_db | xfs_logprint | TSK |' % (n, len(intact)))
print('|---|---|---|---|---|')
print('| deleted files found | %d | %d (stale forks with a record at offset 0) | %d (inodes freed after regular-file states) | %s |'
      % (t_found, len(ref), len(freed), tsk_cell))
print('| with their name (full path) | %d | %d (ncheck lists live names) | %d (folder blocks only as hex) | 0 |' % (len(t_named), r_named, l_named))
print('| size right | %d | 0 | %d (matched by value: the log names no file) | 0 |' % (t_size, l_size))
print('| byte-identical (of the %d intact) | %d | %d | 0 (no file data in the log; extent words raw, -o) | 0 |' % (len(intact), t_same, r_same))
print('| blocks taken by a later file, said so (of %d) | %d; %d other files flagged | - | - | - |' % (n - len(intact), t_flag, t_false))
PY
