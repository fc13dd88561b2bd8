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
  diff -r "$fixtures/xfs-content" "$out/#" > /dev/null || fail "$image: saved tree differs"
  grep -q "^\[done\] Saving process completed" "$work/log" || fail "$image: no completion line"
  grep -q "^Completed: .* 0 failed" "$work/log" || fail "$image: summary"
  listed=$("$cli" list "$fixtures/$image.img" --volume 0 --json 2>/dev/null |
           grep '"path": "Root/sizes/odd-size"' | sed 's/.*"mtime": \([-0-9]*\).*/\1/')
  [ "$listed" = "$(stat -c %Y "$out/#/sizes/odd-size")" ] || fail "$image: mtime $listed"
done

# Clashes: the same selection into the same folder again.
out="$work/clash"
"$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$out" --select Root/short/bb --select Root/names > /dev/null 2>&1 ||
  fail "first save"
[ -f "$out/#/Root/short/bb" ] && [ -d "$out/#/Root/names" ] || fail "partial selection keeps the folders above"
"$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$out" --select Root/short/bb --on-clash rename-all > /dev/null 2>&1 ||
  fail "rename-all exit"
# The existing folders are entered; the existing file gets its id appended.
[ ! -e "$out/#0" ] || fail "rename-all renamed an existing folder"
[ "$(ls "$out/#/Root/short" | grep -c '^bb')" -eq 2 ] || fail "rename-all: no renamed bb: $(ls "$out/#/Root/short")"
summary=$("$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$out" --select Root/short/bb --on-clash skip-all 2>&1)
[[ "$summary" == *"0 files"*"1 skipped"* ]] || fail "skip-all: $summary"
[ ! -e "$out/#00" ] || fail "skip-all created a folder"
err=$("$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$out" --select Root/short/bb < /dev/null 2>&1 >/dev/null)
[[ "$err" == *"not a terminal"* ]] || fail "ask without a terminal: $err"

# Bad selections and sources are bad input.
"$cli" recover "$fixtures/xfs-v5.img" --volume 0 --out "$work/x" --select Root/nothing > /dev/null 2>&1
[ $? -eq 2 ] || fail "unknown path exit"

# Tree information: listed again without the disk, and recovered from.
"$cli" list "$fixtures/xfs-v5.img" --volume 0 --save-tree "$work/tree" > "$work/scan.txt" 2>/dev/null || fail "save-tree"
[ -f "$work/tree.hmt" ] || fail ".hmt not appended"
"$cli" list --tree-info "$work/tree.hmt" > "$work/loaded.txt" 2>/dev/null || fail "tree-info exit"
cmp -s "$work/scan.txt" "$work/loaded.txt" || fail "tree-info listing differs"
"$cli" recover --tree-info "$work/tree.hmt" --out "$work/from-tree" > /dev/null 2>&1 || fail "recover --tree-info"
diff -r "$fixtures/xfs-content" "$work/from-tree/#" > /dev/null || fail "recover --tree-info tree differs"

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
