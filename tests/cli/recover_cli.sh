#!/usr/bin/env bash
# `zarorura-cli recover` and the scan-information options on the real XFS
# fixture images. Usage: recover_cli.sh CLI FIXTURES
set -uo pipefail
cli=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Every file of V4 and V5 back as it was; the times match the listing.
for image in xfs-v4 xfs-v5; do
  out="$work/$image"
  "$cli" recover "$fixtures/$image.img" --volume 0 --out "$out" > "$work/log" 2>&1 || fail "$image: exit $?"
  diff -r "$fixtures/xfs-content" "$out/recovered" > /dev/null || fail "$image: saved tree differs"
  grep -q "^\[done\] Saving process completed" "$work/log" || fail "$image: no completion line"
  grep -q "^Completed: .* 0 failed" "$work/log" || fail "$image: summary"
  listed=$("$cli" list "$fixtures/$image.img" --volume 0 --json 2>/dev/null |
           grep '"path": "Root/sizes/odd-size"' | sed 's/.*"mtime": \([-0-9]*\).*/\1/')
  [ "$listed" = "$(stat -c %Y "$out/recovered/sizes/odd-size")" ] || fail "$image: mtime $listed"
done

# Clashes: the same selection into the same folder again.
out="$work/clash"
"$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$out" --select Root/short/bb --select Root/names > /dev/null 2>&1 ||
  fail "first save"
[ -f "$out/recovered/Root/short/bb" ] && [ -d "$out/recovered/Root/names" ] || fail "partial selection keeps the folders above"
"$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$out" --select Root/short/bb --on-clash rename-all > /dev/null 2>&1 ||
  fail "rename-all exit"
# The existing folders are entered; the existing file gets its id appended.
[ ! -e "$out/recovered0" ] || fail "rename-all renamed an existing folder"
[ "$(ls "$out/recovered/Root/short" | grep -c '^bb')" -eq 2 ] || fail "rename-all: no renamed bb: $(ls "$out/recovered/Root/short")"
summary=$("$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$out" --select Root/short/bb --on-clash skip-all 2>&1)
[[ "$summary" == *"0 files"*"1 skipped"* ]] || fail "skip-all: $summary"
[ ! -e "$out/recovered00" ] || fail "skip-all created a folder"
err=$("$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$out" --select Root/short/bb < /dev/null 2>&1 >/dev/null)
[[ "$err" == *"not a terminal"* ]] || fail "ask without a terminal: $err"

# Both summaries of a run give the same counts: the process log's line and
# the command line's last one.
agree() {  # LOG WHAT
  local a b
  a=$(sed -n 's/^.*Files saved, failed, skipped, damaged  \([0-9]*\) saved, \([0-9]*\) failed, \([0-9]*\) skipped, \([0-9]*\) damaged$/\1 \2 \3 \4/p' "$1")
  b=$(sed -n 's/^[A-Za-z]*: \([0-9]*\) files .*; \([0-9]*\) failed, \([0-9]*\) damaged (.*), \([0-9]*\) skipped$/\1 \2 \4 \3/p' "$1")
  [ -n "$a" ] && [ "$a" = "$b" ] || fail "$2: the summaries disagree: '$a' / '$b'"
}
# A file holds the name of a folder being saved: under skip-all the folder
# is saved numbered (its entries never go into the parent), and both
# summaries say so; saved again, every file is skipped.
out="$work/agree"
mkdir -p "$out/recovered/Root" && printf 'mine' > "$out/recovered/Root/short"
"$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$out" --select Root/short --on-clash skip-all > "$work/log" 2>&1 ||
  fail "folder held by a file: exit $?"
agree "$work/log" "folder held by a file"
[ "$(cat "$out/recovered/Root/short")" = mine ] && [ "$(cat "$out/recovered/Root/short (1)/bb")" = bb ] && [ ! -e "$out/recovered/Root/bb" ] ||
  fail "folder held by a file: $(ls "$out/recovered/Root")"
grep -q 'name "short" saved as "short (1)"' "$work/log" || fail "no line for the numbered folder"
"$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$out" --select Root/short --on-clash skip-all > "$work/log" 2>&1 ||
  fail "skip-all again: exit $?"
agree "$work/log" "skip-all again"
grep -q "^Completed: 0 files .* 0 failed, .* [1-9][0-9]* skipped$" "$work/log" || fail "skip-all again: $(tail -1 "$work/log")"

# `cat` and `recover --select` find an entry by one lookup: the same record
# for the same path, and a path naming nothing is one line and exit 2.
for path in Root/short/bb short/bb "Root//short/bb/"; do
  rm -rf "$work/one"
  "$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$work/one" --select "$path" > /dev/null 2>&1 ||
    fail "recover --select $path"
  cmp -s <("$cli" cat "$fixtures/xfs-v5.img" --volume 0 "$path" 2>/dev/null) "$work/one/recovered/Root/short/bb" ||
    fail "cat and recover differ for $path"
done
for command in cat recover; do
  if [ $command = cat ]; then
    err=$("$cli" cat "$fixtures/xfs-v5.img" --volume 0 Root/short/nothing 2>&1 >/dev/null)
  else
    err=$("$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$work/x" --select Root/short/nothing 2>&1 >/dev/null)
  fi
  [ $? -eq 2 ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && [[ "$err" == *Root/short/nothing* ]] ||
    fail "$command of a missing path: $err"
done

# Bad selections and sources are bad input.
"$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$work/x" --select Root/nothing > /dev/null 2>&1
[ $? -eq 2 ] || fail "unknown path exit"

# Tree information: listed again without the disk, and recovered from.
"$cli" list "$fixtures/xfs-v5.img" --volume 0 --save-tree "$work/tree" > "$work/scan.txt" 2>/dev/null || fail "save-tree"
[ -f "$work/tree.hmt" ] || fail ".hmt not appended"
"$cli" list --tree-info "$work/tree.hmt" > "$work/loaded.txt" 2>/dev/null || fail "tree-info exit"
cmp -s "$work/scan.txt" "$work/loaded.txt" || fail "tree-info listing differs"
"$cli" recover --tree-info "$work/tree.hmt" --out "$work/from-tree" > /dev/null 2>&1 || fail "recover --tree-info"
diff -r "$fixtures/xfs-content" "$work/from-tree/recovered" > /dev/null || fail "recover --tree-info tree differs"

# Partition information with the second volume current.
"$cli" volumes "$fixtures/mbr-disk.img" --save-partitions "$work/disk" --volume 1 > /dev/null 2>&1 || fail "save-partitions"
err=$("$cli" volumes --partition-info "$work/disk.hmd" 2>&1 >/dev/null)
[[ "$err" == *"current volume 1"* ]] || fail "partition-info: $err"
diff <("$cli" volumes "$fixtures/mbr-disk.img" 2>/dev/null) <("$cli" volumes --partition-info "$work/disk.hmd" 2>/dev/null) ||
  fail "partition-info listing differs"

# Not scan information at all.
printf 'HMX\0not scan information' > "$work/bad.hmd"
err=$("$cli" volumes --partition-info "$work/bad.hmd" 2>&1)
[ $? -eq 2 ] && [[ "$err" == *"Not a valid Disk scan information"* ]] || fail "bad file: $err"

[ $status -eq 0 ] && echo "recover CLI: all checks passed"
exit $status
