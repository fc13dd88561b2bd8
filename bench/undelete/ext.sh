#!/usr/bin/env bash
# Deleted ext3/ext4 files: our Turbo Scan next to ext4magic, extundelete and
# The Sleuth Kit (fls -rd, icat) on the volumes of fixture family 41, on
# which the kernel itself deleted the files (41-ext-kernel-deleted.sh). Each
# tool works on its own copy of the image; the fixtures are never written.
#
# For every image, of the files its .deleted list names:
#   names      the deleted file is listed (or restored) under its own path
#   by name    the bytes restored under its own path are the file's own
#   any name   a restored file anywhere in the tool's output has the file's
#              bytes (ext4magic and extundelete also restore nameless files)
#   wrong      a deleted file's name restored with other bytes than its own
#              (an empty file restored is not counted here)
#   ended      how the tool ended (exit status, or the signal that killed it)
# Usage: bench/undelete/ext.sh CLI FIXTURE_DIR   (the fixtures need root and
#        loop devices to be built; the tools themselves do not)
set -uo pipefail
cli=${1:?zarorura-cli}
fixtures=${2:?fixture folder (build/fixtures)}
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
fixtures=$(cd "$fixtures" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
have() { command -v "$1" > /dev/null 2>&1; }

# count IMAGE TOOL ROOT NAMES: prints "names by-name any-name wrong" for the
# tool's restored tree ROOT (paths below it as on the volume) and NAMES (the
# deleted paths it listed, one a line).
count() {
  local image=$1 root=$2 names=$3
  local content=$contents/$image
  local n=0 byname=0 anyname=0 wrong=0
  # Hashes of everything the tool restored, for "any name".
  (cd "$root" 2> /dev/null && find . -type f -exec sha256sum {} + 2> /dev/null) | cut -c1-64 | sort -u > "$work/restored.sha"
  while IFS=$'\t' read -r path size; do
    grep -qxF "$path" "$names" && n=$((n + 1))
    if [ -f "$root/$path" ]; then
      if cmp -s "$root/$path" "$content/$path"; then
        byname=$((byname + 1))
      elif [ -s "$root/$path" ]; then
        wrong=$((wrong + 1))
      fi
    fi
    grep -qxF "$(sha256sum < "$content/$path" | cut -c1-64)" "$work/restored.sha" && anyname=$((anyname + 1))
  done < "$contents/$image.deleted"
  echo "$n $byname $anyname $wrong"
}

row() { printf '| %s | %s | %s/%s | %s/%s | %s/%s | %s | %s |\n' "$1" "$2" "$3" "$6" "$4" "$6" "$5" "$6" "$7" "$8"; }
# exited STATUS: how the tool ended.
exited() { if [ "$1" -gt 128 ]; then echo "killed by signal $(($1 - 128))"; else echo "exit $1"; fi; }

# ext4-plain.img: the peers read neither the 64bit nor the metadata_csum
# layout of the fixtures' ext4 volumes, so the same kind of deletions once
# more on an ext4 volume without them (built here, as root, when loop
# devices are there): small/ files, a tree removed with rm -r, a file of
# many extents.
contents=$work/contents
mkdir -p "$contents"
cp -a "$fixtures/ext-kdel-content/." "$contents/"
images="ext4-kdel.img ext3-kdel.img ext4-kwrap.img"
if [ "$(id -u)" = 0 ] && losetup -f > /dev/null 2>&1; then
  plain=$work/ext4-plain.img
  truncate -s 64M "$plain"
  mkfs.ext4 -q -F -b 4096 -O ^64bit,^metadata_csum -J size=8 "$plain"
  mnt=$(mktemp -d)
  mount -o loop "$plain" "$mnt"
  mkdir -p "$mnt/small" "$mnt/tree/a/b"
  python3 - "$mnt" <<'PY'
import os, random, sys
m = sys.argv[1]
r = random.Random(3)
for path, size in [('small/one.bin', 1234), ('small/two.bin', 20000), ('small/keep.txt', 99),
                   ('tree/a/b/deep.bin', 50000), ('tree/a/mid.bin', 3000), ('tree/top.bin', 10)]:
    with open(os.path.join(m, path), 'wb') as f:
        f.write(r.randbytes(size))
a = open(os.path.join(m, 'grown.bin'), 'wb'); b = open(os.path.join(m, 'keep-grown.bin'), 'wb')
for i in range(40):
    for f in (a, b):
        f.write(r.randbytes(8192 + 512 * i)); f.flush(); os.fsync(f.fileno())
a.close(); b.close()
PY
  sync
  mkdir -p "$contents/ext4-plain.img"
  : > "$contents/ext4-plain.img.deleted"
  for p in small/one.bin small/two.bin tree grown.bin; do
    (cd "$mnt" && find "$p" -type f -printf '%p\t%s\n') >> "$contents/ext4-plain.img.deleted"
    (cd "$mnt" && find "$p" -type f -exec cp --parents -p {} "$contents/ext4-plain.img/" \;)
    rm -r "${mnt:?}/$p"
  done
  sync
  umount "$mnt"
  rmdir "$mnt"
  images="$images ext4-plain.img"
fi

echo "| image | tool | names | byte-identical by name | byte-identical, any name | wrong bytes under the name | ended |"
echo "|---|---|---|---|---|---|---|"
for image in $images; do
  source_image=$fixtures/$image
  [ "$image" = ext4-plain.img ] && source_image=$work/ext4-plain.img
  [ -f "$source_image" ] || { echo "missing $source_image (build the fixtures as root)" >&2; exit 2; }
  total=$(wc -l < "$contents/$image.deleted")
  d=$work/$image.d
  mkdir -p "$d"
  cp "$source_image" "$d/img"

  # Ours: the listing gives the names, recover the bytes.
  "$cli" list "$d/img" --volume 0 --scan turbo --json 2> /dev/null |
    python3 -c 'import json,sys
for line in sys.stdin:
    line=line.strip()
    if not line.startswith("{"): continue
    e=json.loads(line)
    if e.get("type")=="file" and not e.get("live",True) and e["path"].startswith("Root/"): print(e["path"][5:])' > "$d/ours.names"
  "$cli" recover "$d/img" --volume 0 --scan turbo --out "$d/ours" > /dev/null 2>&1
  st=$?
  read -r a b c w < <(count "$image" "$d/ours/recovered" "$d/ours.names")
  row "$image" "Turbo Scan" "$a" "$b" "$c" "$total" "$w" "$(exited $st)"

  if have ext4magic; then
    (cd "$d" && exec ext4magic img -m -d "$d/e4m" > /dev/null 2>&1)
    st=$?
    (cd "$d/e4m" 2> /dev/null && find . -type f | sed 's|^\./||') > "$d/e4m.names"
    read -r a b c w < <(count "$image" "$d/e4m" "$d/e4m.names")
    row "$image" "ext4magic -m" "$a" "$b" "$c" "$total" "$w" "$(exited $st)"
  fi

  if have extundelete; then
    (cd "$d" && exec extundelete img --restore-all -o eu > /dev/null 2>&1)
    st=$?
    (cd "$d/eu" 2> /dev/null && find . -type f | sed 's|^\./||') > "$d/eu.names"
    read -r a b c w < <(count "$image" "$d/eu" "$d/eu.names")
    row "$image" "extundelete --restore-all" "$a" "$b" "$c" "$total" "$w" "$(exited $st)"
  fi

  if have fls && have icat; then
    # fls -rd: the deleted names; icat each one's inode under that name.
    fls -rd -p "$d/img" 2> /dev/null | grep '^r/r' | sed 's/^r\/r \* \([0-9]*\)[^:]*:\t/\1\t/' > "$d/tsk.list"
    st=${PIPESTATUS[0]}
    cut -f2 "$d/tsk.list" > "$d/tsk.names"
    mkdir -p "$d/tsk"
    while IFS=$'\t' read -r inode path; do
      mkdir -p "$d/tsk/$(dirname "$path")"
      icat "$d/img" "$inode" > "$d/tsk/$path" 2> /dev/null
    done < "$d/tsk.list"
    read -r a b c w < <(count "$image" "$d/tsk" "$d/tsk.names")
    row "$image" "TSK fls -rd + icat" "$a" "$b" "$c" "$total" "$w" "$(exited $st)"
  fi
done
