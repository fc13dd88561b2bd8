#!/usr/bin/env bash
# Turbo Scan on XFS volumes whose files the kernel deleted right after they
# were written (their freed inodes never held their maps on disk): the
# internal log gives each deleted file back by name under its folder,
# byte-identical, with its exact size and mtime; a file whose blocks a later
# file took is "overwritten" and its copy exits 1; on a volume whose log has
# wrapped, only what the log still holds comes back, and every file listed
# is one of the deleted ones; a file in the inode of a removed folder is a
# file, the folder a folder; no live file is listed as deleted.
# Usage: xfs_log_history.sh CLI FIXTURE_DIR
set -euo pipefail
cli=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ ! -f "$fixtures/xfs-kernel-deleted.img" ]; then
  echo "SKIP: xfs-kernel-*.img were not made (27-xfs-kernel-deleted.sh needs root and loop devices)"
  exit 77
fi

# Every live entry of the walk stays live, and only there.
live_same() {
  "$cli" list "$1" --volume 0 --json > "$work/normal.json"
  grep -q '"live": false' "$work/normal.json" && fail "$1: deleted entries without Turbo Scan"
  grep '"live": true' "$2" | sed 's/, "record": [0-9]*//' | sort > "$work/a"
  grep '"path": ' "$work/normal.json" | sed 's/, "record": [0-9]*//' | sort > "$work/b"
  cmp -s "$work/a" "$work/b" || fail "$1: live entries differ with Turbo Scan"
  # No live path is listed again as deleted.
  grep '"live": true' "$2" | sed 's/^.*"path": "\([^"]*\)".*/\1/' | sort > "$work/live"
  grep '"live": false' "$2" | sed 's/^.*"path": "\([^"]*\)".*/\1/' | sort > "$work/gone"
  [ -z "$(comm -12 "$work/live" "$work/gone")" ] || fail "$1: live files listed as deleted: $(comm -12 "$work/live" "$work/gone")"
}

# The volume where the whole history is in the log: all 15 files by name.
image="$fixtures/xfs-kernel-deleted.img"
"$cli" list "$image" --volume 0 --scan turbo --json > "$work/turbo.json"
live_same "$image" "$work/turbo.json"
while read -r rel size mtime sha taken; do
  line=$(grep -F "\"path\": \"Root/$rel\", \"type\": \"file\", " "$work/turbo.json") || fail "no deleted Root/$rel"
  want="\"size\": $size, \"mtime\": $mtime, .*\"live\": false, \"exact\": true, \"overwritten\": $([ "$taken" = 1 ] && echo true || echo false)"
  echo "$line" | grep -q "$want" || fail "Root/$rel: $line (wanted size $size, mtime $mtime, taken $taken)"
  status=0
  "$cli" cat "$image" --volume 0 --scan turbo "Root/$rel" > "$work/out" 2> /dev/null || status=$?
  if [ "$taken" = 1 ]; then
    [ $status -eq 1 ] || fail "cat of overwritten Root/$rel: exit $status"
  else
    [ $status -eq 0 ] || fail "cat Root/$rel: exit $status"
    [ "$(sha256sum < "$work/out" | cut -c1-64)" = "$sha" ] || fail "Root/$rel differs"
  fi
done < "$fixtures/xfs-kernel-deleted.txt"
grep -q '"overwritten": true' "$work/turbo.json" || fail "no overwritten file: the reuse case did not happen"
# The removed tree is a tree again, its folders deleted too.
for folder in Root/tree Root/tree/x Root/tree/x/y Root/tree/z; do
  grep -q "\"path\": \"$folder\", \"type\": \"dir\", .*\"live\": false" "$work/turbo.json" || fail "no deleted folder $folder"
done
[ "$(grep -c '"live": false' "$work/turbo.json")" -eq 19 ] || fail "deleted entries: $(grep -c '"live": false' "$work/turbo.json"), wanted 15 files and 4 folders"

# The wrapped log: what it still holds, nothing else. Every deleted file
# listed is byte for byte one of those removed (under its name or its inode
# number); named ones carry their own name.
image="$fixtures/xfs-kernel-wrapped.img"
"$cli" list "$image" --volume 0 --scan turbo --json > "$work/wrapped.json"
live_same "$image" "$work/wrapped.json"
files=0
while IFS= read -r path; do
  files=$((files + 1))
  status=0
  "$cli" cat "$image" --volume 0 --scan turbo "$path" > "$work/out" 2> /dev/null || status=$?
  sum=$(sha256sum < "$work/out" | cut -c1-64)
  rel=${path#Root/}
  if [ "$rel" != "$path" ]; then
    line=$(grep "^$rel " "$fixtures/xfs-kernel-wrapped.txt") || fail "wrapped: $path was not deleted"
  else
    line=$(grep " $sum " "$fixtures/xfs-kernel-wrapped.txt") || [ $status -eq 1 ] || fail "wrapped: $path is none of the deleted files"
  fi
  if [ $status -eq 0 ]; then
    [ "$(echo "$line" | cut -d' ' -f4)" = "$sum" ] || fail "wrapped: $path differs"
  fi
done < <(grep '"type": "file", .*"live": false' "$work/wrapped.json" | sed 's/^.*"path": "\([^"]*\)".*/\1/')
[ $files -gt 0 ] || fail "wrapped: nothing found"

# A removed tree whose inodes later files took, those removed in turn: a
# file in the inode of a removed folder keeps its own name, size and bytes;
# the folder stays a folder, its files below it by name; a removed file
# whose inode a later file took keeps its own size and bytes where its
# blocks are still its own; one whose blocks a later removed file wrote is
# overwritten there (zeros, damaged), though the blocks are free again.
image="$fixtures/xfs-kernel-reused.img"
"$cli" list "$image" --volume 0 --scan turbo --json > "$work/reused.json"
live_same "$image" "$work/reused.json"
took=0
files_took=0
while read -r rel size sha taken inode_taken was_folder; do
  took=$((took + was_folder))
  [ "$taken" = 0 ] && files_took=$((files_took + inode_taken))
  grep -q "\"path\": \"Root/$rel\", \"type\": \"file\", .*\"live\": false" "$work/reused.json" || fail "reused: no deleted Root/$rel"
  # Blocks a later removed file wrote are free again, yet not this file's.
  grep -q "\"path\": \"Root/$rel\", .*\"overwritten\": $([ "$taken" = 1 ] && echo true || echo false)" "$work/reused.json" ||
    fail "reused: Root/$rel: $(grep -F "\"Root/$rel\"" "$work/reused.json") (blocks taken: $taken)"
  if [ "$taken" = 1 ]; then
    status=0
    "$cli" cat "$image" --volume 0 --scan turbo "Root/$rel" > /dev/null 2>&1 || status=$?
    [ $status -eq 1 ] || fail "reused: cat of overwritten Root/$rel: exit $status (damaged: 1)"
    continue
  fi
  grep -q "\"path\": \"Root/$rel\", \"type\": \"file\", \"size\": $size, " "$work/reused.json" ||
    fail "reused: Root/$rel is not of $size bytes: $(grep -F "\"Root/$rel\"" "$work/reused.json")"
  "$cli" cat "$image" --volume 0 --scan turbo "Root/$rel" 2> /dev/null > "$work/out" || fail "reused: cat Root/$rel"
  [ "$(sha256sum < "$work/out" | cut -c1-64)" = "$sha" ] || fail "reused: Root/$rel differs"
done < "$fixtures/xfs-kernel-reused.txt"
[ $took -gt 0 ] || fail "reused: no new file took a removed folder's inode: the case did not happen"
[ $files_took -gt 0 ] || fail "reused: no new file took a removed file's inode and left its blocks: the case did not happen"
[ "$(grep -c '"path": "Root/a/sub-[0-9]*", "type": "dir", .*"live": false' "$work/reused.json")" -eq 40 ] ||
  fail "reused: $(grep -c '"path": "Root/a/sub-[0-9]*", "type": "dir", .*"live": false' "$work/reused.json") deleted folders a/sub-NN, not 40"
echo "ok: $(grep -c '"live": false' "$work/turbo.json") deleted entries; wrapped log: $files files; reused inodes: $took folders' and $files_took files' taken by files"
