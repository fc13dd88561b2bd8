#!/usr/bin/env bash
# `recover` and `carve` refuse a folder on a file system mounted from the
# source: an ext4 image is attached to a loop device and mounted, and the
# commands are asked to save onto it, naming the image or the loop device as
# the source. The inode tables are made at mkfs time and the mount keeps no
# access times, so that nothing but a save could change the image while it
# is compared. Needs root, losetup and a kernel that mounts ext4; exits 77
# (skipped) without them. Usage: same_device_cli.sh CLI
set -uo pipefail
cli=$1
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root: loop devices cannot be attached"
for tool in losetup mount umount mkfs.ext4 sha256sum; do
  command -v "$tool" > /dev/null || skip "$tool is not installed"
done

work=$(mktemp -d)
loop=""
cleanup() {
  mountpoint -q "$work/mnt" 2> /dev/null && umount "$work/mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

mkdir -p "$work/content/docs" "$work/mnt"
printf 'kept safe\n' > "$work/content/docs/note.txt"
truncate -s 16M "$work/disk.img"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 -d "$work/content" "$work/disk.img" || skip "mkfs.ext4 -d failed"
loop=$(losetup -f --show "$work/disk.img" 2> /dev/null) || { loop=""; skip "no free loop device"; }
mount -o noinit_itable,noatime "$loop" "$work/mnt" 2> /dev/null || skip "$loop does not mount (no ext4 in this kernel?)"

image_sum() { sync; sha256sum < "$work/disk.img"; }
entries() { find "$work/mnt" | sort; }

# SOURCE OUT COMMAND [OPTIONS...]: refused with exit 2 and one line saying
# why; nothing is written to the mounted file system nor to the image.
refused() {
  local source=$1 out=$2 command=$3 before_sum before_entries err code
  shift 3
  before_sum=$(image_sum)
  before_entries=$(entries)
  if [ "$command" = carve ]; then
    err=$("$cli" carve "$source" --out "$out" "$@" 2>&1 > /dev/null)
  else
    [[ " $* " == *" --volume "* ]] || set -- --volume 0 "$@"
    err=$("$cli" recover "$source" --out "$out" "$@" 2>&1 > /dev/null)
  fi
  code=$?
  [ "$code" = 2 ] || fail "$command $source -> $out: exit $code, not 2"
  [[ "$err" == "zarorura-cli: refusing to save onto the source: $out is on a file system mounted from "* ]] ||
    [[ "$err" == "zarorura-cli: refusing to write the report onto the source: $work/mnt is on a file system mounted from "* ]] ||
    fail "$command $source -> $out: line: $err"
  [[ "$err" == *"--allow-same-device"* ]] || fail "$command $source -> $out: no hint of the override: $err"
  [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || fail "$command $source -> $out: more than one line: $err"
  [ "$(entries)" = "$before_entries" ] || fail "$command $source -> $out: the mounted file system changed"
  [ "$(image_sum)" = "$before_sum" ] || fail "$command $source -> $out: the image changed"
}

refused "$work/disk.img" "$work/mnt/out" recover
refused "$work/disk.img" "$work/mnt/new/deeper" recover
refused "$loop" "$work/mnt/out" recover
refused "$loop" "$work/mnt" recover
refused "$work/disk.img" "$work/mnt" carve
refused "$loop" "$work/mnt" carve
refused "$work/disk.img" "$work/mnt" carve --exact-out
refused "$work/disk.img" "$work/mnt/all" recover --volume all
# A report beside a safe folder, but on the source, is refused the same way.
refused "$work/disk.img" "$work/safe" recover --dfxml "$work/mnt/report.xml"
mkdir -p "$work/safe-carve"
refused "$loop" "$work/safe-carve" carve --dfxml "$work/mnt/report.xml"
[ ! -e "$work/safe" ] || fail "a refused recover made its --out folder"

# A saved tree names its source: recovering from it is checked the same way.
"$cli" list "$work/disk.img" --volume 0 --save-tree "$work/tree.hmt" > /dev/null 2>&1 || fail "list --save-tree: exit $?"
before_sum=$(image_sum)
err=$("$cli" recover --tree-info "$work/tree.hmt" --out "$work/mnt/from-tree" 2>&1 > /dev/null)
code=$?
[ "$code" = 2 ] && [[ "$err" == *"refusing to save onto the source: $work/mnt/from-tree is on a file system mounted from $loop"* ]] ||
  fail "recover --tree-info: exit $code: $err"
[ ! -e "$work/mnt/from-tree" ] && [ "$(image_sum)" = "$before_sum" ] || fail "recover --tree-info: something was written"

# Beside the image (on the file system that holds it) is not on the source.
"$cli" recover "$work/disk.img" --volume 0 --out "$work/beside" > /dev/null 2>&1 || fail "beside the image: exit $?"
[ "$(cat "$work/beside/recovered/docs/note.txt" 2> /dev/null)" = "kept safe" ] || fail "beside the image: not saved"

# The override saves there all the same.
"$cli" recover "$work/disk.img" --volume 0 --out "$work/mnt/forced" --allow-same-device > /dev/null 2>&1 ||
  fail "--allow-same-device: exit $?"
[ "$(cat "$work/mnt/forced/recovered/docs/note.txt" 2> /dev/null)" = "kept safe" ] || fail "--allow-same-device: not saved"

[ "$status" = 0 ] && echo "same-device guard: all cases passed"
exit "$status"
