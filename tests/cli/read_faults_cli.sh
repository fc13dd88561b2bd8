#!/usr/bin/env bash
# The real command line over a source whose reads fail, through a preloaded
# pread (tests/tools/eio_shim.cpp): bad ranges inside file data and inside a
# directory, and a source that stops answering. Nothing may be reported as
# saved whole that is not, and a run with losses never exits 0.
# Usage: read_faults_cli.sh CLI SHIM FIXTURES
set -uo pipefail
cli=$1 shim=$2 fixtures=$3
image=$fixtures/xfs-v5.img content=$fixtures/xfs-content
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
# A sanitizer runtime is fine with the shim loaded ahead of it.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
faulty() { ZR_EIO_FILE=$image LD_PRELOAD=$shim timeout 120 "$@"; }

# Byte offset of file block B of the entry at PATH (its first extent).
block_offset() {
  local id first
  id=$("$cli" list "$image" --volume 0 --json 2>/dev/null | grep "\"path\": \"$1\"" | sed 's/.*"id": \([0-9]*\).*/\1/')
  first=$(xfs_db -r -c "inode $id" -c bmap "$image" | sed -n 's/.*startblock \([0-9]*\) .*/\1/p' | head -1)
  xfs_db -r -c "convert fsblock $first daddr" "$image" | sed 's/.*(\([0-9]*\)).*/\1/' | awk -v b="$2" '{ print $1 * 512 + b * 4096 }'
}

# Every file saved under its real name and not reported damaged in LOG is
# the source's file, byte for byte (files that failed are simply absent).
saved_files_true() {
  local out=$1 log=$2 bad=0 f base=$1/recovered
  # With files found outside any folder, Root is saved as "#/Root".
  [ -d "$base/Lost Folders" ] && base=$base/Root
  while IFS= read -r f; do
    grep -qF "$f  file saved damaged" "$log" || { echo "  differs: ${f#"$base/"}"; bad=1; }
  done < <(diff -rq "$content" "$base" 2>/dev/null | sed -n "s|^Files .* and \($base/.*\) differ\$|\1|p")
  return $bad
}

# 1. 64 KiB unreadable inside a 3 MiB file: saved with the rest, reported
#    damaged, every other file whole.
start=$(block_offset Root/sizes/three-mib 256)
out=$work/data
faulty env ZR_EIO_RANGES=$start-$((start + 65536)) "$cli" recover "$image" --volume 0 --out "$out" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "bad data range: exit status"
grep -q "^\[error\] Unreadable sectors @ sector =$((start / 512)) count =128 (Code =1117)" "$work/log" ||
  fail "bad data range: no log line for the range"
grep -q "three-mib  file saved damaged: 128 unreadable sector(s) zero-filled" "$work/log" || fail "no damage line"
grep -q "0 failed, 1 damaged (128 unreadable sectors zero-filled)" "$work/log" || fail "summary: $(tail -1 "$work/log")"
cmp -s <(head -c 1048576 "$out/recovered/sizes/three-mib") <(head -c 1048576 "$content/sizes/three-mib") ||
  fail "the readable part before the range"
cmp -s <(tail -c +1114113 "$out/recovered/sizes/three-mib") <(tail -c +1114113 "$content/sizes/three-mib") ||
  fail "the readable part after the range"
[ "$(head -c 1114112 "$out/recovered/sizes/three-mib" | tail -c 65536 | tr -d '\0' | wc -c)" -eq 0 ] || fail "the range is not zeros"
diff -rq --exclude=three-mib "$content" "$out/recovered" > /dev/null || fail "other files differ"

# 2. The block of a block-form directory unreadable: its names are lost, its
#    files are not (they are found in the inode chunks), and the run says so.
start=$(block_offset Root/block 0)
out=$work/dir
faulty env ZR_EIO_RANGES=$start-$((start + 4096)) "$cli" recover "$image" --volume 0 --out "$out" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "bad directory block: exit status"
grep -q "^Incomplete: 8 unreadable sector(s)" "$work/log" || fail "bad directory block: no Incomplete line"
lost=$(find "$out/recovered/Lost Folders" -type f 2>/dev/null | wc -l)
[ "$lost" -eq "$(ls "$content/block" | wc -l)" ] || fail "bad directory block: $lost files under Lost Folders"
missing=$(comm -23 <(cd "$content/block" && sha256sum -- * | cut -d' ' -f1 | sort) \
                   <(find "$out/recovered/Lost Folders" -type f -exec sha256sum {} + | cut -d' ' -f1 | sort) | wc -l)
[ "$missing" -eq 0 ] || fail "bad directory block: $missing files' data not under Lost Folders"
faulty env ZR_EIO_RANGES=$start-$((start + 4096)) "$cli" list "$image" --volume 0 > /dev/null 2> "$work/err"
[ $? -eq 1 ] || fail "list over a bad directory block: exit status"
grep -q "unreadable sector(s) while reading its structures" "$work/err" || fail "list: no warning"

# 2b. One unreadable 512-byte sector holding one inode of an inode block:
#     that inode's file alone is lost; the files whose inodes share its
#     block (read again without the page cache while saving) are saved whole.
id=$("$cli" list "$image" --volume 0 --json 2>/dev/null | grep '"path": "Root/block/entry-10.txt"' | sed 's/.*"id": \([0-9]*\).*/\1/')
sector=$(xfs_db -r -c "convert inode $id daddr" "$image" | sed 's/.*(\([0-9]*\)).*/\1/')
out=$work/inode
faulty env ZR_EIO_RANGES=$((sector * 512))-$((sector * 512 + 512)) "$cli" recover "$image" --volume 0 --out "$out" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "bad inode sector: exit status"
grep -q " 0 failed, 0 damaged" "$work/log" || fail "bad inode sector: summary: $(grep Completed "$work/log")"
[ "$(diff -rq "$content" "$out/recovered" 2>&1)" = "Only in $content/block: entry-10.txt" ] ||
  fail "bad inode sector: $(diff -rq "$content" "$out/recovered" 2>&1 | head -3)"

# 3. A source that stops answering after N reads, at points in the scan and
#    in the save: every run ends, exits 1, and what it saved under real
#    names is true. (Opening an image file reads its first and last sectors
#    once, to tell an image container: the first two reads.)
for n in 5 10 25 40 60 100; do
  out=$work/dead-$n
  faulty env ZR_EIO_AFTER=$n "$cli" recover "$image" --volume 0 --out "$out" > "$work/log" 2>&1
  code=$?
  [ $code -eq 1 ] || { fail "dead after $n reads: exit $code"; continue; }
  [ -d "$out/recovered" ] && { saved_files_true "$out" "$work/log" || fail "dead after $n reads: a file under its real name differs"; }
  [ "$(grep -c "Source does not answer" "$work/log")" -le 1 ] || fail "dead after $n reads: repeated give-up lines"
done

# 4. A size field damaged to -1, or with bit 31 set: the file is saved as
#    far as its map goes, counted as damaged, the run is not a clean one,
#    and the summary counts the bytes written, not the damaged size.
id=$("$cli" list "$image" --volume 0 --json 2>/dev/null | grep '"path": "Root/sizes/three-mib"' | sed 's/.*"id": \([0-9]*\).*/\1/')
for damage in "fuzz -d core.size ones" "write -d core.size $((3 * 1048576 + (1 << 31)))"; do
  cp --sparse=always "$image" "$work/size.img"
  xfs_db -x -c "inode $id" -c "$damage" "$work/size.img" > /dev/null 2>&1
  out=$work/size
  rm -rf "$out"
  "$cli" recover "$work/size.img" --volume 0 --out "$out" > "$work/log" 2>&1
  [ $? -eq 1 ] || fail "$damage: exit status"
  grep -q "three-mib  file saved damaged: its size or map on disk is damaged" "$work/log" || fail "$damage: no damage line"
  grep -q "0 failed, 1 damaged" "$work/log" || fail "$damage: summary: $(tail -1 "$work/log")"
  cmp -s <(head -c "$(stat -c %s "$content/sizes/three-mib")" "$out/recovered/sizes/three-mib") "$content/sizes/three-mib" ||
    fail "$damage: the mapped data"
  said=$(sed -n 's/^Completed: [0-9]* files (\([0-9]*\) bytes).*/\1/p' "$work/log")
  written=$(find "$out" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')
  [ "$said" = "$written" ] || fail "$damage: the summary says $said bytes, $written were written"
done

# 5. Damage the inode and its map show: an extent list the fork cannot hold
#    (fork offset), blocks in use with no extent (count), an extent over
#    the group's headers or with a block count off by one, a checksum that
#    no longer matches (a size bit flipped): the file is counted as damaged.
while IFS='|' read -r damage line; do
  cp --sparse=always "$image" "$work/size.img"
  xfs_db -x -c "inode $id" -c "$damage" "$work/size.img" > /dev/null 2>&1
  rm -rf "$work/size"
  "$cli" recover "$work/size.img" --volume 0 --out "$work/size" > "$work/log" 2>&1
  [ $? -eq 1 ] || fail "$damage: exit status"
  grep -q "Inode $id: $line" "$work/log" || fail "$damage: no line \"$line\": $(grep "Inode $id" "$work/log")"
  grep -q "0 failed, 1 damaged" "$work/log" || fail "$damage: summary: $(tail -1 "$work/log")"
done <<'CASES'
fuzz -d core.forkoff ones|1 extents, but its data fork holds 0
fuzz -d core.forkoff lastbit|1 extents, but its data fork holds 0
fuzz -d core.nextents zeroes|its extents map 0 blocks, its inode counts 769 in use
fuzz -d u3.bmx[0].startblock zeroes|an extent maps blocks outside its allocation group or over the group's headers
fuzz -d u3.bmx[0].blockcount lastbit|its extents map 768 blocks, its inode counts 769 in use
fuzz -c core.size lastbit|its checksum does not match
CASES
# `cat` of the last of them says so too, and exits 1.
"$cli" cat "$work/size.img" Root/sizes/three-mib --volume 0 2> "$work/log" > /dev/null
[ $? -eq 1 ] || fail "cat of a damaged map: exit status"
grep -q "three-mib is damaged: its size or map on disk is damaged" "$work/log" || fail "cat of a damaged map: $(cat "$work/log")"

# Every file of OUT saved under its real name and not counted damaged in LOG
# is CONTENT's file, byte for byte; the summary counts the damage lines.
# Links are compared as links (one may name a folder of the content).
reported_true() {
  local content=$1 out=$2 log=$3 bad=0 f base=$2/recovered
  [ -d "$base/Lost Folders" ] && base=$base/Root
  while IFS= read -r f; do
    grep -qF "$f  file saved damaged" "$log" || { echo "  differs, counted clean: ${f#"$base/"}"; bad=1; }
  done < <(diff -rq --no-dereference "$content" "$base" 2>/dev/null | sed -n "s|^Files .* and \($base/.*\) differ\$|\1|p")
  local lines counted
  lines=$(grep -c "  file saved damaged" "$log")
  counted=$(sed -n 's/.* failed, \([0-9]*\) damaged .*/\1/p' "$log")
  [ "$lines" = "$counted" ] || { echo "  $lines damage lines, the summary counts $counted"; bad=1; }
  return $bad
}

# 6. ext4 and UFS2 sources that stop answering after N reads, at points in
#    the scan and in the save: a file whose inode, map or data could not be
#    read is counted damaged or failed, never saved as zeros and counted
#    clean; the run exits 1.
while read -r family content n; do
  img=$fixtures/$family.img out=$work/$family-dead-$n
  ZR_EIO_FILE=$img LD_PRELOAD=$shim ZR_EIO_AFTER=$n timeout 120 "$cli" recover "$img" --volume 0 --out "$out" \
    > "$work/log" 2>&1
  code=$?
  [ $code -eq 1 ] || { fail "$family dead after $n reads: exit $code"; continue; }
  [ -d "$out/recovered" ] || continue
  reported_true "$fixtures/$content" "$out" "$work/log" || fail "$family dead after $n reads: counted clean, not true"
done <<'CASES'
ext4 ext-content 10
ext4 ext-content 20
ext4 ext-content 25
ext4 ext-content 120
ufs2 ufs-content 10
ufs2 ufs-content 15
ufs2 ufs-content 20
CASES

# 7. One unreadable block of the ext4 inode table: the 16 files whose inodes
#    lie there fail (their inodes cannot be read at save time); none is
#    saved as an empty file under its real name.
img=$fixtures/ext4.img out=$work/inode-block
first=$(debugfs -R "imap <81>" "$img" 2>/dev/null | sed -n 's/.*located at block \([0-9]*\),.*/\1/p')
if [ -z "$first" ]; then
  fail "inode table block: debugfs found no block for inode 81"
else
  ZR_EIO_FILE=$img LD_PRELOAD=$shim ZR_EIO_RANGES=$((first * 4096))-$((first * 4096 + 4096)) timeout 120 \
    "$cli" recover "$img" --volume 0 --out "$out" > "$work/log" 2>&1
  [ $? -eq 1 ] || fail "inode table block: exit status"
  grep -q "^\[error\] Inode 81 cannot be read" "$work/log" || fail "inode table block: no line for inode 81"
  grep -q " 16 failed, 0 damaged" "$work/log" || fail "inode table block: summary: $(grep '^Completed\|^Aborted' "$work/log")"
  reported_true "$fixtures/ext-content" "$out" "$work/log" || fail "inode table block: counted clean, not true"
  # Inodes 81 to 96: no name of theirs is left behind as an empty file.
  while read -r inode name; do
    [ "$inode" -ge 81 ] && [ "$inode" -le 96 ] || continue
    [ -e "$out/recovered/many/$name" ] || [ -e "$out/recovered/Root/many/$name" ] &&
      fail "inode table block: many/$name (inode $inode) was saved"
  done < <(debugfs -R "ls -l /many" "$img" 2>/dev/null | awk '{ print $1, $NF }')
fi

# 8. ext4: one block of a large folder unreadable. Its names there are
#    lost, its files are not: found in the inode table, they are saved under
#    "Lost Folders" by number, byte for byte, and the run says so.
ext=$fixtures/ext4.img
many=$(debugfs -R "stat /many" "$ext" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\) .*/\1/p')
block=$(debugfs -R "stat /many" "$ext" 2>/dev/null | sed -n 's/.* (1):\([0-9]*\).*/\1/p')
out=$work/ext-dir
ZR_EIO_FILE=$ext ZR_EIO_RANGES=$((block * 4096))-$((block * 4096 + 4096)) LD_PRELOAD=$shim timeout 120 \
  "$cli" recover "$ext" --volume 0 --out "$out" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "ext folder block: exit status"
grep -q "^\[error\] Directory $many: 1 block(s) unreadable" "$work/log" || fail "ext folder block: no line"
lost=$(find "$out/recovered/Lost Folders" -type f 2>/dev/null | wc -l)
named=$(find "$out/recovered/Root/many" -type f 2>/dev/null | wc -l)
[ "$lost" -gt 0 ] && [ $((lost + named)) -eq "$(ls "$fixtures/ext-content/many" | wc -l)" ] ||
  fail "ext folder block: $named files in many, $lost under Lost Folders"
missing=$(comm -23 <(find "$out/recovered/Lost Folders" "$out/recovered/Root/many" -type f -exec sha256sum {} + | cut -d' ' -f1 | sort) \
                   <(cd "$fixtures/ext-content/many" && sha256sum -- * | cut -d' ' -f1 | sort) | wc -l)
[ "$missing" -eq 0 ] || fail "ext folder block: $missing saved files are none of the folder's"

[ $status -eq 0 ] && echo "read faults CLI: all checks passed"
exit $status
