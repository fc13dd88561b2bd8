#!/usr/bin/env bash
# `list` and `cat` on the XFS fixture images: every entry listed once, files
# byte-identical, bad input answered with one line and a non-zero status,
# and the temporary store folder gone afterwards.
# Usage: xfs_list_cat.sh CLI FIXTURE_DIR SOURCE_DIR
set -euo pipefail
cli=$1
fixtures=$2
source_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
fail() { echo "FAIL: $*" >&2; exit 1; }

content="$fixtures/xfs-content"
expected=$(cd "$content" && find . -mindepth 1 | wc -l)
for image in xfs-v4.img xfs-v5.img; do
  "$cli" list "$fixtures/$image" --volume 0 --json > "$work/list.json" 2> "$work/err"
  entries=$(grep -c '"path": ' "$work/list.json")
  [ "$entries" -eq "$expected" ] || fail "$image: $entries entries, expected $expected"
  grep -q '"path": "Root/sizes/block-plus-one", "type": "file", "size": 4097, ' "$work/list.json" ||
    fail "$image: block-plus-one line"
  grep -q '"path": "Root/names/café-latin1.txt"' "$work/list.json" || fail "$image: Latin-1 name"
  grep -q '"path": "Root/node", "type": "dir"' "$work/list.json" || fail "$image: node folder"
  for file in sizes/empty sizes/one-byte sizes/three-mib names/Überblick-ñandú.txt $'names/caf\xe9-latin1.txt'; do
    "$cli" cat "$fixtures/$image" --volume 0 "Root/$file" | cmp -s - "$content/$file" || fail "$image: cat $file"
  done
  # A path below Root may leave out "Root/".
  "$cli" cat "$fixtures/$image" --volume 0 sizes/one-block | cmp -s - "$content/sizes/one-block" || fail "relative path"
done

# A name that is not UTF-8 keeps its exact bytes beside the readable text.
grep -q '"path": "Root/names/café-latin1.txt", "path_hex": "526f6f742f6e616d65732f636166e92d6c6174696e312e747874"' \
  "$work/list.json" || fail "exact bytes of a Latin-1 name"

# Symbolic links are listed as links with their targets; `cat` gives the
# target, on V5 without the header of the block that keeps a long one.
long_target=$(python3 -c "print('/' + '/'.join('segment-%03d-of-a-long-link-target' % i for i in range(20)))")
for image in xfs-links-v4.img xfs-links-v5.img; do
  "$cli" list "$fixtures/$image" --volume 0 --json > "$work/links.json" 2> "$work/err"
  grep -q '"path": "Root/short-link", "type": "symlink", "target": "target.txt", "size": 10, ' "$work/links.json" ||
    fail "$image: short link: $(grep short-link "$work/links.json")"
  grep -qF "\"path\": \"Root/long-link\", \"type\": \"symlink\", \"target\": \"$long_target\", " "$work/links.json" ||
    fail "$image: long link: $(grep long-link "$work/links.json")"
  grep -q '"path": "Root/target.txt", "type": "file"' "$work/links.json" || fail "$image: target file"
  [ "$("$cli" cat "$fixtures/$image" --volume 0 Root/long-link)" = "$long_target" ] || fail "$image: cat long-link"
done

expect_error() {
  local what=$1
  shift
  if "$@" > "$work/out" 2> "$work/err"; then fail "$what: exit status 0"; fi
  [ "$(wc -l < "$work/err")" -eq 1 ] || fail "$what: stderr is not one line: $(cat "$work/err")"
}
expect_error "no such volume" "$cli" list "$fixtures/xfs-v5.img" --volume 3
expect_error "no such path" "$cli" cat "$fixtures/xfs-v5.img" --volume 0 Root/sizes/missing
expect_error "a folder" "$cli" cat "$fixtures/xfs-v5.img" --volume 0 Root/sizes
expect_error "no such source" "$cli" list "$work/none.img" --volume 0
xz -dc "$source_dir/samples/sample-disk.img.xz" > "$work/sample.img"
# A mode that does not exist.
status=0
"$cli" cat "$fixtures/xfs-v5.img" --volume 0 --scan sideways Root/sizes/one-byte > /dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "bad scan mode: exit status $status"
[ "$(cd "$content" && find . -mindepth 1 | wc -l)" -eq "$("$cli" list "$fixtures/xfs-v5.img" --volume 0 --scan deep | wc -l)" ] ||
  fail "deep scan listing"
"$cli" list "$work/sample.img" --volume 0 | grep -q "Root/Documents/readme.txt" || fail "sample listing"

[ -z "$(ls -A "$TMPDIR")" ] || fail "store folders left behind: $(ls "$TMPDIR")"
echo "list/cat ok"
