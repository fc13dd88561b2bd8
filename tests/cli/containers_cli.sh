#!/usr/bin/env bash
# One MBR disk in every image container (tests/fixtures/images.d/70-containers.sh)
# read as the raw disk is: the same volumes, the same listings, the same
# files recovered byte for byte; the container's own line in `volumes`; the
# stored hashes checked by --verify; a damaged E01 chunk lost alone.
# Usage: containers_cli.sh CLI FIXTURES. Exits 77 when no container was made.
set -uo pipefail
cli=$1 images=$2/containers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
[ -f "$images/disk.img" ] || { echo "SKIP: no container fixtures"; exit 77; }

raw="$images/disk.img"
"$cli" volumes "$raw" > "$work/raw.volumes" 2>&1 || fail "raw volumes: exit $?"
for volume in 0 1; do
  "$cli" list "$raw" --volume $volume > "$work/raw.list$volume" 2>&1 || fail "raw list $volume: exit $?"
  "$cli" recover "$raw" --volume $volume --out "$work/raw.out$volume" > /dev/null 2>&1 || fail "raw recover $volume: exit $?"
done

# image, media size (qemu-img rounds a VHD up to whole cylinders), kind as `volumes` names it
tested=0
while read -r image size kind; do
  path="$images/$image"
  if [ ! -f "$path" ]; then
    echo "SKIP: $image was not made (its tool is missing)"
    continue
  fi
  out=$("$cli" volumes "$path" 2>&1)
  code=$?
  if [ $code -eq 2 ] && [[ "$out" == *"this build has no"* ]]; then
    echo "SKIP: $image: $out"
    continue
  fi
  tested=$((tested + 1))
  [ $code -eq 0 ] || fail "$image: volumes exit $code: $out"
  [[ "$(head -1 <<< "$out")" == "Container: $kind"*", media $size bytes"* ]] || fail "$image: container line: $(head -1 <<< "$out")"
  diff <(tail -n +2 <<< "$out") "$work/raw.volumes" > /dev/null || fail "$image: volumes differ from the raw disk's"
  for volume in 0 1; do
    "$cli" list "$path" --volume $volume > "$work/list" 2>&1 || fail "$image: list $volume: exit $?"
    diff "$work/list" "$work/raw.list$volume" > /dev/null || fail "$image: listing of volume $volume differs"
    rm -rf "$work/out"
    "$cli" recover "$path" --volume $volume --out "$work/out" > /dev/null 2>&1 || fail "$image: recover $volume: exit $?"
    diff -r "$work/out" "$work/raw.out$volume" > /dev/null || fail "$image: files of volume $volume differ"
  done
done <<'CASES'
disk.E01 20971520 E01
split.E01 20971520 E01 in
split.E07 20971520 E01 in
stream.E01 20971520 E01
disk.vmdk 20971520 VMDK
flat.vmdk 20971520 VMDK
disk.vhd 20994048 VHD
fixed.vhd 20994048 VHD
disk.vhdx 20971520 VHDX
disk.qcow2 20971520 qcow2
CASES
[ $tested -gt 0 ] || { echo "SKIP: this build reads none of the containers"; exit 77; }

if [ -f "$images/disk.E01" ] && "$cli" volumes "$images/disk.E01" > /dev/null 2>&1; then
  # Both stored hashes match the media; a raw disk and a VMDK store none.
  out=$("$cli" volumes --verify "$images/disk.E01" 2>&1) || fail "verify disk.E01: exit $?: $out"
  [[ "$out" == *"MD5 stored"*": match"* && "$out" == *"SHA1 stored"*": match"* ]] || fail "verify disk.E01: $out"
  "$cli" volumes --verify "$raw" > /dev/null 2>&1
  [ $? -eq 2 ] || fail "verify of a raw disk: not exit 2"

  # The damaged chunks: their sectors alone are lost and said (in as many
  # lines as the reads that met them); every other file of the volume comes
  # back as from the raw disk.
  read -r first count < "$images/damaged.txt"
  out=$("$cli" volumes --verify "$images/damaged.E01" 2>&1)
  [ $? -eq 1 ] || fail "verify damaged.E01: not exit 1"
  [[ "$out" == *"MISMATCH"* && "$out" == *"$count unreadable sectors"* ]] || fail "verify damaged.E01: $out"
  "$cli" recover "$images/damaged.E01" --volume 0 --out "$work/damaged" > "$work/log" 2>&1
  [ $? -eq 1 ] || fail "recover damaged.E01: not exit 1"
  lost=0
  while read -r at n; do
    [ "$at" -ge "$first" ] && [ $((at + n)) -le $((first + count)) ] || fail "damaged.E01: sectors $at+$n lost"
    lost=$((lost + n))
  done < <(sed -n 's/.*Unreadable sectors @ sector =\([0-9]*\) count =\([0-9]*\) .*/\1 \2/p' "$work/log")
  [ "$lost" -eq "$count" ] || fail "damaged.E01: $lost sectors said lost, not $count"
  damaged=$(diff -rq "$work/damaged" "$work/raw.out0" 2>&1)
  [ "$(wc -l <<< "$damaged")" -eq 1 ] && [[ "$damaged" == "Files $work/damaged/"*"/big.bin and "*" differ" ]] ||
    fail "damaged.E01: other files than big.bin differ: $damaged"

  # A compressed chunk damaged (bytes in the middle of disk.E01, where its
  # chunks lie): one chunk lost, said once, at most one file damaged.
  cp "$images/disk.E01" "$work/inflate.E01"
  size=$(stat -c %s "$work/inflate.E01")
  printf '\xde\xad\xbe\xef\xde\xad\xbe\xef' | dd of="$work/inflate.E01" bs=1 seek=$((size / 2)) conv=notrunc status=none
  for volume in 0 1; do
    "$cli" recover "$work/inflate.E01" --volume $volume --out "$work/inflate$volume" >> "$work/inflate.log" 2>&1
  done
  [ "$(grep -c "Unreadable sectors @ sector =[0-9]* count =64 " "$work/inflate.log")" -eq 1 ] &&
    [ "$(grep -c "Unreadable sectors" "$work/inflate.log")" -eq 1 ] ||
    fail "compressed chunk: not one line of 64 sectors: $(grep Unreadable "$work/inflate.log")"
  changed=$( (diff -rq "$work/inflate0" "$work/raw.out0"; diff -rq "$work/inflate1" "$work/raw.out1") 2>&1 | wc -l)
  [ "$changed" -le 1 ] || fail "compressed chunk: $changed files differ"
fi
exit $status
