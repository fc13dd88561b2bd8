#!/usr/bin/env bash
# The real command line over damaged FAT volumes: fixture images with fields
# rewritten (tests/cli/fat_image.py) or with reads that fail (the preloaded
# pread of tests/tools/eio_shim.cpp). Each case checks the line the damage is
# said in, the exit status, what is listed, and that every file not reported
# damaged is saved byte for byte.
# Usage: fat_damage_cli.sh CLI SHIM FIXTURES
set -uo pipefail
cli=$1 shim=$2 fixtures=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
fat() { python3 "$here/fat_image.py" "$@"; }
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
# Every run is bounded: a chain that loops must end, not hang the suite.
run() { timeout 120 "$cli" "$@"; }
faulty() { local image=$1 ranges=$2; shift 2; ZR_EIO_FILE=$image ZR_EIO_RANGES=$ranges LD_PRELOAD=$shim run "$@"; }

# id_of IMAGE PATH / entry_of IMAGE PATH: the listing's id of PATH; the byte
# offset of its short entry (a file's id is its entry's index, tagged).
id_of() { run list "$1" --volume 0 --json 2> /dev/null | grep -F "\"path\": \"$2\", " | sed 's/.*"id": \([0-9]*\).*/\1/'; }
entry_of() { echo $((($(id_of "$1" "$2") - (1 << 62)) * 32)); }
value() { fat layout "$1" | sed -n "s/^$2=//p"; }

# The source of a saved file, by its path under the saved root.
source_of() {
  case $1 in
    frag/*) echo "$fixtures/fat-frag/${1#frag/}" ;;
    *) echo "$fixtures/fat-content/$1" ;;
  esac
}

# whole_except ROOT LOG EXCLUDED...: every fixture file (but spacer.bin,
# deleted before split.bin took its clusters) saved under ROOT
# (the saved volume's root) is there and the source's byte for byte, but
# the EXCLUDED ones (paths under the root; a trailing / names a folder); the
# files LOG reports damaged are exactly those of EXCLUDED that were saved.
whole_except() {
  local root=$1 log=$2 f rel skip x
  shift 2
  while IFS= read -r f; do
    rel=${f#"$fixtures/fat-content/"}
    [ "$rel" = "$f" ] && rel=frag/${f#"$fixtures/fat-frag/"}
    skip=0
    for x in "$@"; do [[ $rel == "$x" || ( $x == */ && $rel == "$x"* ) ]] && skip=1; done
    [ $skip -eq 1 ] && continue
    cmp -s "$f" "$root/$rel" || fail "$case: $rel not saved whole"
  done < <(find "$fixtures/fat-content" "$fixtures/fat-frag" -type f ! -name spacer.bin | sort)
  while IFS= read -r f; do
    rel=${f#"$root/"}
    skip=0
    for x in "$@"; do [ "$rel" = "$x" ] && skip=1; done
    [ $skip -eq 1 ] || fail "$case: $rel reported damaged"
  done < <(sed -n 's|^\[error\] \(.*\)  file saved damaged.*|\1|p' "$log")
}

# count LINE FILE: how many lines of FILE are exactly LINE.
count() { grep -cxF -- "$1" "$2"; }

# --- a chain broken mid-file, and one that loops back to its start ---------
# big.bin's third cluster made free, or made to point at its first: the file
# ends after the chain's three clusters, with a line naming the value.
for image in fat16 fat32; do
  for how in free loop; do
    case="$image: big.bin's chain $how"
    src=$fixtures/$image.img img=$work/$image-$how.img
    cp "$src" "$img"
    read -r first _ < <(fat entry "$img" "$(entry_of "$src" Root/big.bin)")
    third=$(fat chain "$img" "$first" | cut -d' ' -f3)
    [ "$how" = free ] && to=0 || to=$first
    fat setfat "$img" "$third" "$to"
    unit=$(value "$img" unit)
    clusters=$(((150000 + unit - 1) / unit))
    run cat "$img" --volume 0 Root/big.bin > "$work/out" 2> "$work/err"
    [ $? -eq 1 ] || fail "$case: cat exit status"
    [ "$(count "zarorura-cli: Root/big.bin is damaged: its size or map on disk is damaged" "$work/err")" -eq 1 ] ||
      fail "$case: cat says: $(cat "$work/err")"
    cmp -s "$work/out" <(head -c $((3 * unit)) "$fixtures/fat-content/big.bin") || fail "$case: cat is not the chain's bytes"
    run list "$img" --volume 0 > "$work/list" 2> /dev/null
    [ $? -eq 0 ] || fail "$case: list exit status"
    grep -qE "^file +150000 .*  Root/big\.bin$" "$work/list" || fail "$case: big.bin not listed with its size field"
    run recover "$img" --volume 0 --out "$work/saved-$image-$how" > "$work/log" 2>&1
    [ $? -eq 1 ] || fail "$case: recover exit status"
    line=$(printf '[error] File at cluster %d: the chain breaks after 3 of %d clusters (cluster %d holds 0x%X); saved as the chain'"'"'s %d bytes  FAT directory entry size' \
      "$first" "$clusters" "$third" "$to" $((3 * unit)))
    [ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
    cmp -s "$work/saved-$image-$how/recovered/big.bin" "$work/out" || fail "$case: saved big.bin differs from cat"
    whole_except "$work/saved-$image-$how/recovered" "$work/log" big.bin
  done
done

# A loop in a long file: big.bin's size raised to 40,000,000 bytes (78,125
# of fat32's 512-byte clusters, more than a folder's chain is ever followed
# for) with the same loop: it ends there too, never repeating the loop's
# clusters up to the size.
case="fat32: a loop in a 40,000,000-byte file"
img=$work/fat32-long.img
cp "$work/fat32-loop.img" "$img"
entry=$(entry_of "$fixtures/fat32.img" Root/big.bin)
read -r first _ < <(fat entry "$img" "$entry")
fat setsize "$img" "$entry" 40000000
run cat "$img" --volume 0 Root/big.bin > "$work/out" 2> "$work/err"
[ $? -eq 1 ] || fail "$case: cat exit status"
[ "$(count "zarorura-cli: Root/big.bin is damaged: its size or map on disk is damaged" "$work/err")" -eq 1 ] ||
  fail "$case: cat says: $(cat "$work/err")"
cmp -s "$work/out" <(head -c 1536 "$fixtures/fat-content/big.bin") || fail "$case: cat is not the chain's bytes"
run recover "$img" --volume 0 --out "$work/saved-long" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "$case: recover exit status"
third=$(fat chain "$fixtures/fat32.img" "$first" | cut -d' ' -f3)
line=$(printf '[error] File at cluster %d: the chain breaks after 3 of 78125 clusters (cluster %d holds 0x%X); saved as the chain'"'"'s 1536 bytes  FAT directory entry size' \
  "$first" "$third" "$first")
[ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
whole_except "$work/saved-long/recovered" "$work/log" big.bin

# --- a size field of 2^32 - 1 -------------------------------------------------
# keeper.bin's size at the largest the field holds: its own chain and a line
# (the count of clusters the size needs is never walked: the chain is).
for image in fat16 fat32; do
  case="$image: keeper.bin of size 4294967295"
  src=$fixtures/$image.img img=$work/$image-size.img
  cp "$src" "$img"
  entry=$(entry_of "$src" Root/frag/keeper.bin)
  read -r first _ < <(fat entry "$img" "$entry")
  fat setsize "$img" "$entry" 0xFFFFFFFF
  unit=$(value "$img" unit)
  chain=$(fat chain "$img" "$first" | wc -w)
  run cat "$img" --volume 0 Root/frag/keeper.bin > "$work/out" 2> "$work/err"
  [ $? -eq 1 ] || fail "$case: cat exit status"
  [ "$(count "zarorura-cli: Root/frag/keeper.bin is damaged: its size or map on disk is damaged" "$work/err")" -eq 1 ] ||
    fail "$case: cat says: $(cat "$work/err")"
  [ "$(stat -c %s "$work/out")" -eq $((chain * unit)) ] || fail "$case: cat wrote $(stat -c %s "$work/out") bytes"
  cmp -s <(head -c 700 "$work/out") "$fixtures/fat-frag/keeper.bin" || fail "$case: cat is not keeper.bin's chain"
  run list "$img" --volume 0 > "$work/list" 2> /dev/null
  [ $? -eq 0 ] || fail "$case: list exit status"
  grep -qE "^file +4294967295 .*  Root/frag/keeper\.bin$" "$work/list" || fail "$case: keeper.bin not listed"
  run recover "$img" --volume 0 --out "$work/saved-$image-size" > "$work/log" 2>&1
  [ $? -eq 1 ] || fail "$case: recover exit status"
  line="[error] File at cluster $first: size 4294967295 needs $(((4294967295 + unit - 1) / unit)) clusters but the chain ends after $chain; saved as the chain's $((chain * unit)) bytes  FAT directory entry size"
  [ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
  whole_except "$work/saved-$image-size/recovered" "$work/log" frag/keeper.bin
done

# --- an unreadable folder cluster -----------------------------------------------
# The 4 KiB holding "Nested Folder"'s cluster unreadable (a drive fails whole
# 4 KiB blocks, and so does the shim under direct reads): its entries are
# lost, the folder it named is found by its "." and listed by its cluster
# under "Lost Folders" with its files, every other file stays where it was.
# On fat16 (2 KiB clusters) the block also holds "level two"'s cluster.
for row in "fat16-4k:level two/level three/deep file.bin:#4/level three/deep file.bin" \
           "fat16:level two/level three/deep file.bin:#5/deep file.bin"; do
  IFS=: read -r image was now <<< "$row"
  case="$image: Nested Folder's cluster unreadable"
  img=$fixtures/$image.img
  cluster=$(id_of "$img" "Root/Nested Folder")
  at=$(fat cluster "$img" "$cluster")
  bad=$at-$((at + 4096))
  faulty "$img" "$bad" list "$img" --volume 0 > "$work/list" 2> /dev/null
  [ $? -eq 1 ] || fail "$case: list exit status"
  grep -qE "^file +3000 .*  Lost Folders/$now$" "$work/list" || fail "$case: not listed: Lost Folders/$now"
  grep -qE "^dir .*  Root/Nested Folder$" "$work/list" || fail "$case: Root/Nested Folder not listed"
  if grep -q "  Root/Nested Folder/" "$work/list"; then fail "$case: entries of the unreadable cluster listed"; fi
  run list "$img" --volume 0 > "$work/clean" 2> /dev/null
  [ "$(grep -c "  Root/" "$work/list")" -eq $(($(grep -c "  Root/" "$work/clean") - $(grep -c "  Root/Nested Folder/" "$work/clean"))) ] ||
    fail "$case: entries outside Nested Folder left Root"
  out=$work/saved-$image-folder
  faulty "$img" "$bad" recover "$img" --volume 0 --out "$out" > "$work/log" 2>&1
  [ $? -eq 1 ] || fail "$case: recover exit status"
  line="[error] Folder at cluster $cluster: 1 stretch(es) of entries unreadable (first at byte $at); listed what its other clusters hold  FAT directory"
  [ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
  cmp -s "$out/recovered/Lost Folders/$now" "$fixtures/fat-content/Nested Folder/$was" || fail "$case: Lost Folders/$now differs"
  [ "$(find "$out/recovered/Lost Folders" -type f | wc -l)" -eq 1 ] || fail "$case: other files under Lost Folders"
  whole_except "$out/recovered/Root" "$work/log" "Nested Folder/"
done

# --- a folder sector of bytes that are no entries -----------------------------------
# The fourth cluster of fat12's "many" (one sector) overwritten with 0x01
# bytes: its 16 entries are refused in one line, the name whose long parts
# began there is listed by its short name with a second line, and every
# file whose short entry lies elsewhere is listed and saved whole.
case="fat12: a sector of many's entries overwritten"
src=$fixtures/fat12.img img=$work/fat12-garbage.img
cp "$src" "$img"
many=$(id_of "$src" Root/many)
at=$(fat cluster "$src" "$(fat chain "$src" "$many" | cut -d' ' -f4)")
python3 -c "import sys; b = bytearray(open(sys.argv[1], 'rb').read()); b[$at:$at + 512] = b'\x01' * 512
open(sys.argv[1], 'wb').write(b)" "$img"
# The files whose short entries the sector held, and the first after it.
run list "$src" --volume 0 --json 2> /dev/null > "$work/clean.json"
gone=() renamed=""
while IFS=$'\t' read -r path id; do
  entry=$(((id - (1 << 62)) * 32))
  [ "$entry" -ge "$at" ] && [ "$entry" -lt $((at + 512)) ] && gone+=("${path#Root/}")
  [ "$entry" -eq $((at + 512 + 32)) ] && renamed=${path#Root/}
done < <(grep '"Root/many/' "$work/clean.json" | sed 's/^.*"path": "\([^"]*\)".*"id": \([0-9]*\).*/\1\t\2/')
[ ${#gone[@]} -gt 0 ] && [ -n "$renamed" ] || fail "$case: the fixture has no entries in or after the sector"
run list "$img" --volume 0 > "$work/list" 2> /dev/null
[ $? -eq 1 ] || fail "$case: list exit status"
for path in "${gone[@]}" "$renamed"; do
  if grep -qF "  Root/$path" "$work/list"; then fail "$case: Root/$path listed"; fi
done
grep -qE "  Root/many/FILEN~[0-9]+\.TXT$" "$work/list" || fail "$case: the entry after the sector not listed by its short name"
out=$work/saved-garbage
run recover "$img" --volume 0 --out "$out" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "$case: recover exit status"
line="[error] Folder at cluster $many: 16 entr(ies) are not directory entries (first at byte $at); skipped  FAT directory entry"
[ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
line="[error] Folder at cluster $many: 1 long name(s) do not agree with their short entry (first at byte $((at + 512 + 32))); listed by the short name  FAT long name"
[ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
short=$(grep -oE "FILEN~[0-9]+\.TXT$" "$work/list")
cmp -s "$out/recovered/many/$short" "$fixtures/fat-content/$renamed" || fail "$case: $short is not $renamed"
whole_except "$out/recovered" "$work/log" "${gone[@]}" "$renamed"

# --- a folder sector zeroed -------------------------------------------------------
# Zeros read as the end of a folder. In the middle of fat12's "many" (its
# second cluster) they hide the entries after them: one line with how many
# entries lie past the end mark, and the walk searches for lost folders.
# As the first sector of fat16-4k's "frag" they also take its "." entry:
# one line for that.
case="fat12: a sector of many zeroed"
src=$fixtures/fat12.img img=$work/fat12-zeroed.img
cp "$src" "$img"
many=$(id_of "$src" Root/many)
at=$(fat cluster "$src" "$(fat chain "$src" "$many" | cut -d' ' -f2)")
dd if=/dev/zero of="$img" bs=512 seek=$((at / 512)) count=1 conv=notrunc status=none
run list "$src" --volume 0 --json 2> /dev/null > "$work/clean.json"
hidden=0 first_hidden=0
while read -r id; do
  entry=$(((id - (1 << 62)) * 32))
  if [ "$entry" -ge $((at + 512)) ]; then
    hidden=$((hidden + 1))
    { [ $first_hidden -eq 0 ] || [ "$entry" -lt $first_hidden ]; } && first_hidden=$entry
  fi
done < <(grep '"Root/many/' "$work/clean.json" | sed 's/.*"id": \([0-9]*\).*/\1/')
[ $hidden -gt 0 ] || fail "$case: no entries after the sector"
run list "$img" --volume 0 > "$work/list" 2> /dev/null
[ $? -eq 1 ] || fail "$case: list exit status"
[ "$(grep -c "  Root/many/" "$work/list")" -lt "$(grep -c '"Root/many/' "$work/clean.json")" ] || fail "$case: nothing hidden"
run recover "$img" --volume 0 --out "$work/saved-zeroed" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "$case: recover exit status"
line="[error] Folder at cluster $many: $hidden entr(ies) after its end mark at byte $at (first at byte $first_hidden); not listed  FAT directory"
[ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
whole_except "$work/saved-zeroed/recovered" "$work/log" many/

case="fat16-4k: frag's first sector zeroed"
src=$fixtures/fat16-4k.img img=$work/fat16-4k-zeroed.img
cp "$src" "$img"
frag=$(id_of "$src" Root/frag)
at=$(fat cluster "$src" "$frag")
dd if=/dev/zero of="$img" bs=512 seek=$((at / 512)) count=1 conv=notrunc status=none
run list "$img" --volume 0 > "$work/list" 2> /dev/null
[ $? -eq 1 ] || fail "$case: list exit status"
if grep -q "  Root/frag/" "$work/list"; then fail "$case: entries of the zeroed sector listed"; fi
run recover "$img" --volume 0 --out "$work/saved-frag" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "$case: recover exit status"
line="[error] Folder at cluster $frag: its first cluster does not open with \".\" naming it; listed what it holds  FAT directory"
[ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
whole_except "$work/saved-frag/recovered" "$work/log" frag/

# --- a table window unreadable in one copy, then in both --------------------------
# FAT32: the 4 KiB of the second FAT holding "many"'s entry unreadable. The
# first FAT stands in and nothing is lost: every file listed and saved whole,
# none damaged (the unreadable sectors still make the run exit 1). With the
# first FAT's first 4 KiB unreadable too, table bytes 1024..4096 are lost in
# both: one line naming the 4 KiB piece they lie in, the chains through them
# end there, and the files they cut are saved as far as their chains go and
# reported damaged.
img=$fixtures/fat32.img
second=$(fat fatbyte "$img" 1 "$(id_of "$img" Root/many)")
second=$((second / 4096 * 4096))
first_fat=$(($(value "$img" reserved) * 512))
case="fat32: the second FAT's window unreadable"
faulty "$img" "$second-$((second + 4096))" list "$img" --volume 0 > "$work/list" 2> /dev/null
[ $? -eq 1 ] || fail "$case: list exit status"
cmp -s "$work/list" <(run list "$img" --volume 0 2> /dev/null) || fail "$case: the listing is not the whole volume's"
out=$work/saved-window-one
faulty "$img" "$second-$((second + 4096))" recover "$img" --volume 0 --out "$out" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "$case: recover exit status"
if grep -q "FAT: bytes" "$work/log"; then fail "$case: a table line"; fi
grep -q "; 0 failed, 0 damaged (0 unreadable sectors zero-filled), 0 skipped$" "$work/log" || fail "$case: $(grep Completed "$work/log")"
whole_except "$out/recovered" "$work/log"

# Both FATs unreadable in the window, but never at the same 4 KiB of the
# table (the first FAT at table bytes 8192..12288): each piece is read from
# the copy that can, nothing is lost, no table line, every file whole.
case="fat32: the table window unreadable in both FATs at different places"
bad=$((first_fat + 8192))-$((first_fat + 12288)),$second-$((second + 4096))
faulty "$img" "$bad" list "$img" --volume 0 > "$work/list" 2> /dev/null
[ $? -eq 1 ] || fail "$case: list exit status"
cmp -s "$work/list" <(run list "$img" --volume 0 2> /dev/null) || fail "$case: the listing is not the whole volume's"
out=$work/saved-window-apart
faulty "$img" "$bad" recover "$img" --volume 0 --out "$out" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "$case: recover exit status"
if grep -q "FAT: bytes" "$work/log"; then fail "$case: a table line"; fi
grep -q "; 0 failed, 0 damaged (0 unreadable sectors zero-filled), 0 skipped$" "$work/log" || fail "$case: $(grep Completed "$work/log")"
whole_except "$out/recovered" "$work/log"

case="fat32: the table window unreadable in both FATs"
bad=$first_fat-$((first_fat + 4096)),$second-$((second + 4096))
faulty "$img" "$bad" list "$img" --volume 0 > "$work/list" 2> /dev/null
[ $? -eq 1 ] || fail "$case: list exit status"
grep -qE "  Root/hello\.txt$" "$work/list" || fail "$case: hello.txt not listed"
out=$work/saved-window-both
faulty "$img" "$bad" recover "$img" --volume 0 --out "$out" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "$case: recover exit status"
line="[error] FAT: bytes 0..4096 of the table unreadable in every copy; chains through them end there  FAT table"
[ "$(sed '/^Saving process started/q' "$work/log" | grep -cxF "$line")" -eq 1 ] || fail "$case: the scan says once: $line"
for cut in big.bin frag/keeper.bin frag/split.bin; do
  read -r first size < <(fat entry "$img" "$(entry_of "$img" "Root/$cut")")
  chain=$(fat chain "$img" "$first")
  kept=0
  for c in $chain; do [ $((c * 4)) -ge 1024 ] && [ $((c * 4)) -lt 4096 ] && break; kept=$((kept + 1)); done
  last=$(echo "$chain" | cut -d' ' -f$((kept + 1)))
  line="[error] File at cluster $first: the chain breaks after $((kept + 1)) of $(((size + 511) / 512)) clusters (cluster $last's entry is unreadable in every FAT); saved as the chain's $(((kept + 1) * 512)) bytes  FAT directory entry size"
  [ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
  cmp -s "$out/recovered/$cut" <(head -c $(((kept + 1) * 512)) "$(source_of "$cut")") || fail "$case: $cut is not its chain's bytes"
done
whole_except "$out/recovered" "$work/log" big.bin frag/keeper.bin frag/split.bin many/

# --- the second FAT's first sector zeroed ---------------------------------------------
# fat12: the copies disagree on every chain there. Folders read the copy whose
# chain ends on an end mark (the first), with one line where the chains
# differ; files take the chain that fits their size; everything is whole.
case="fat12: the second FAT's first sector zeroed"
src=$fixtures/fat12.img img=$work/fat12-fat2.img
cp "$src" "$img"
dd if=/dev/zero of="$img" bs=512 seek=$(($(value "$src" reserved) + $(value "$src" spf))) count=1 conv=notrunc status=none
many=$(id_of "$src" Root/many)
run list "$img" --volume 0 > "$work/list" 2> /dev/null
[ $? -eq 1 ] || fail "$case: list exit status"
cmp -s "$work/list" <(run list "$src" --volume 0 2> /dev/null) || fail "$case: the listing is not the whole volume's"
run recover "$img" --volume 0 --out "$work/saved-fat2" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "$case: recover exit status"
line="[error] Folder at cluster $many: the FATs disagree on its chain (1 cluster(s) in the second, $(fat chain "$src" "$many" | wc -w) in the first); the first's read  FAT directory chain"
[ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
[ "$(grep -c "the FATs disagree" "$work/log")" -eq 1 ] || fail "$case: other folders said: $(grep "the FATs disagree" "$work/log")"
grep -q "; 0 failed, 0 damaged (0 unreadable sectors zero-filled), 0 skipped$" "$work/log" || fail "$case: $(grep Completed "$work/log")"
whole_except "$work/saved-fat2/recovered" "$work/log"

# --- FAT32 with mirroring off ------------------------------------------------------------
# The boot sectors' flags keep one FAT (bit 7, and the FAT's number): the
# other is stale and neither read nor used to stand in. With the one not
# kept zeroed over its first 64 KiB, nothing is said and everything is
# whole, whichever FAT is kept.
for kept in 0 1; do
  case="fat32: mirroring off, FAT $kept kept"
  src=$fixtures/fat32.img img=$work/fat32-mirror-$kept.img
  cp "$src" "$img"
  python3 -c "import struct, sys; b = bytearray(open(sys.argv[1], 'rb').read())
for at in (40, 6 * 512 + 40): struct.pack_into('<H', b, at, 0x80 | $kept)
open(sys.argv[1], 'wb').write(b)" "$img"
  stale=$(($(value "$src" reserved) + (1 - kept) * $(value "$src" spf)))
  dd if=/dev/zero of="$img" bs=512 seek=$stale count=128 conv=notrunc status=none
  run list "$img" --volume 0 --json > "$work/list" 2> /dev/null
  [ $? -eq 0 ] || fail "$case: list exit status"
  # The two listings name their own image as their source.
  cmp -s <(sed 's/"source": "[^"]*", //' "$work/list") \
         <(run list "$src" --volume 0 --json 2> /dev/null | sed 's/"source": "[^"]*", //') ||
    fail "$case: the listing is not the volume's"
  run recover "$img" --volume 0 --out "$work/saved-mirror-$kept" > "$work/log" 2>&1
  [ $? -eq 0 ] || fail "$case: recover exit status: $(grep -m3 error "$work/log")"
  whole_except "$work/saved-mirror-$kept/recovered" "$work/log"
done

# --- a deleted file whose clusters are in use again -----------------------------------
# In whole (the fixture made so) and in part (one cluster of a deleted file
# on fat12 marked in use): those clusters are zeros, never the new owner's
# bytes; cat exits 1 and says so; what the clusters still free hold saves
# byte for byte. A file of which nothing is left is not saved at all.
img=$fixtures/fat-overwritten.img
case="fat-overwritten: the victim"
run cat "$img" --volume 0 "Root/the victim.bin" > "$work/out" 2> "$work/err"
[ $? -eq 1 ] || fail "$case: cat exit status"
[ "$(count "zarorura-cli: Root/the victim.bin is damaged: 6 unreadable sector(s) written as zeros" "$work/err")" -eq 1 ] ||
  fail "$case: cat says: $(cat "$work/err")"
cmp -s "$work/out" <(head -c 3000 /dev/zero) || fail "$case: cat is not zeros"
read -r first _ < <(fat entry "$img" "$(entry_of "$img" "Root/the victim.bin")")
out=$work/saved-overwritten
run recover "$img" --volume 0 --out "$out" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "$case: recover exit status"
line="[error] Deleted file at cluster $first: 3000 of its 3000 bytes lie in clusters in use again (the first $first); written as zeros  FAT cluster in use"
[ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
[ ! -e "$out/recovered/the victim.bin" ] || fail "$case: a file of zeros saved under the victim's name"
grep -qF "the victim.bin  file saving failed" "$work/log" || fail "$case: the victim's failure not said"
cmp -s "$out/recovered/the freed one.bin" "$fixtures/fat-overwritten/freed.bin" || fail "$case: the freed one differs"
cmp -s "$out/recovered/other/the taker.bin" "$fixtures/fat-overwritten/taker.bin" || fail "$case: the taker differs"

case="fat12: deleted-contiguous.bin's fourth cluster in use"
img=$work/fat12-taken.img
cp "$fixtures/fat12.img" "$img"
read -r first _ < <(fat entry "$img" "$(entry_of "$img" Root/deleted-contiguous.bin)")
fat setfat "$img" $((first + 3)) 0xFFF
grep -qF '"path": "Root/deleted-contiguous.bin", ' <(run list "$img" --volume 0 --json 2> /dev/null | grep '"overwritten": true') ||
  fail "$case: not listed as overwritten"
run cat "$img" --volume 0 Root/deleted-contiguous.bin > "$work/out" 2> "$work/err"
[ $? -eq 1 ] || fail "$case: cat exit status"
[ "$(count "zarorura-cli: Root/deleted-contiguous.bin is damaged: 1 unreadable sector(s) written as zeros" "$work/err")" -eq 1 ] ||
  fail "$case: cat says: $(cat "$work/err")"
expected=$work/expected
{ head -c 1536 "$fixtures/fat-deleted/deleted-contiguous.bin"; head -c 512 /dev/zero
  tail -c +2049 "$fixtures/fat-deleted/deleted-contiguous.bin"; } > "$expected"
cmp -s "$work/out" "$expected" || fail "$case: cat is not the free clusters' bytes with zeros for the taken one"
out=$work/saved-taken
run recover "$img" --volume 0 --out "$out" > "$work/log" 2>&1
[ $? -eq 1 ] || fail "$case: recover exit status"
line="[error] Deleted file at cluster $first: 512 of its 5000 bytes lie in clusters in use again (the first $((first + 3))); written as zeros  FAT cluster in use"
[ "$(count "$line" "$work/log")" -eq 1 ] || fail "$case: expected once: $line"
grep -qxF "[error] $out/recovered/deleted-contiguous.bin  file saved damaged: 1 unreadable sector(s) zero-filled" "$work/log" ||
  fail "$case: not reported damaged"
cmp -s "$out/recovered/deleted-contiguous.bin" "$expected" || fail "$case: saved file differs"

[ $status -eq 0 ] && echo "fat_damage_cli: all cases pass"
exit $status
