#!/usr/bin/env bash
# Symbolic links on the ext, UFS and HFS+ fixture images: `list --json` gives
# each link in links/ as type "symlink" with its exact target and size,
# `recover` makes links with exactly those targets, and nothing is ever
# written through a link: not through a recovered one that points out of the
# destination, not through one already standing in the destination.
# Usage: symlinks_cli.sh CLI FIXTURE_DIR
set -uo pipefail
cli=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/outside"
status=0
fail() { echo "FAIL: $*"; status=1; }

# listed JSON IMAGE PATH TARGET: the line of a link in a listing.
listed() {
  local json=$1 image=$2 path=$3 target=$4
  grep -qF "\"path\": \"$path\", \"type\": \"symlink\", \"target\": \"$target\", \"size\": ${#target}, " "$json" ||
    fail "$image: $path: $(grep -F "\"path\": \"$path\"" "$json" || echo 'not listed')"
}

# image | content folder
images="ext2.img ext-content
ext3.img ext-content
ext4.img ext-content
ext4-i128.img ext-content
ext4-inline.img ext-content
ufs1.img ufs-content
ufs1-be.img ufs-content
ufs2.img ufs-content
ufs2-be.img ufs-content
hfs-symlinks.img hfs-symlinks-content"

passwd_before=$(sha256sum /etc/passwd)
while read -r image content; do
  json="$work/$image.json"
  "$cli" list "$fixtures/$image" --volume 0 --json > "$json" 2> "$work/err" || fail "$image: list exit $?"
  out="$work/saved-$image"
  # A link and a folder standing in the destination before the save, under
  # names the volume holds: neither is followed.
  mkdir -p "$out/recovered/links"
  ln -s "$work/outside" "$out/recovered/docs"
  ln -s "$work/outside/fast" "$out/recovered/links/fast"
  "$cli" recover "$fixtures/$image" --volume 0 --out "$out" --on-clash rename-all > "$work/log" 2>&1 ||
    fail "$image: recover exit $?: $(tail -3 "$work/log")"
  for link in "$fixtures/$content"/links/*; do
    name=$(basename "$link")
    target=$(readlink "$link")
    listed "$json" "$image" "Root/links/$name" "$target"
    saved="$out/recovered/links/$name"
    [ "$name" = fast ] && saved=$(ls -d "$out/recovered/links/fast"?* 2>/dev/null | head -1)
    [ -L "$saved" ] || { fail "$image: links/$name not saved as a link"; continue; }
    [ "$(readlink "$saved")" = "$target" ] || fail "$image: links/$name saved as $(readlink "$saved")"
  done
  [ "$(readlink "$out/recovered/links/fast")" = "$work/outside/fast" ] || fail "$image: the standing link was replaced"
  [ "$(readlink "$out/recovered/docs")" = "$work/outside" ] || fail "$image: the standing folder link was replaced"
  [ -f "$out/recovered/docs"?*/page.txt ] || fail "$image: docs not saved beside the standing link: $(ls "$out/recovered")"
done <<< "$images"
[ -z "$(ls -A "$work/outside")" ] || fail "written through a link: $(ls -A "$work/outside")"
[ "$(sha256sum /etc/passwd)" = "$passwd_before" ] || fail "/etc/passwd changed"
[ ! -e "$work/etc" ] && [ ! -e "$work/no" ] || fail "written outside the destination: $(ls "$work")"

# Deleted links on ext: a fast and a slow one, by the normal and the Turbo
# Scan, listed as deleted links with their targets and saved as links.
for image in ext2.img ext4.img ext4-i128.img; do
  for scan in normal turbo; do
    json="$work/$image-$scan.json"
    "$cli" list "$fixtures/$image" --volume 0 --scan "$scan" --json > "$json" 2> /dev/null || fail "$image $scan: list"
    for name in old-fast old-slow; do
      target=$(readlink "$fixtures/ext-content/gone-links/$name")
      listed "$json" "$image $scan" "Root/gone-links/$name" "$target"
      grep -F "\"path\": \"Root/gone-links/$name\"" "$json" | grep -qF '"live": false' ||
        fail "$image $scan: $name is not listed as deleted"
    done
    out="$work/gone-$image-$scan"
    "$cli" recover "$fixtures/$image" --volume 0 --scan "$scan" --select Root/gone-links --out "$out" > /dev/null 2>&1 ||
      fail "$image $scan: recover deleted links"
    for name in old-fast old-slow; do
      [ "$(readlink "$out/recovered/Root/gone-links/$name")" = "$(readlink "$fixtures/ext-content/gone-links/$name")" ] ||
        fail "$image $scan: deleted $name saved as $(ls -l "$out/recovered/Root/gone-links/$name" 2>&1)"
    done
  done
done

[ -z "$(ls -A "$TMPDIR")" ] || fail "store folders left behind: $(ls "$TMPDIR")"
[ $status -eq 0 ] && echo "symlinks ok"
exit $status
