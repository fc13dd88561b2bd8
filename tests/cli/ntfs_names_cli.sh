#!/usr/bin/env bash
# `list`, `cat` and `recover` on an NTFS volume of hard links, named streams
# and links (tests/fixtures/images.d/49-ntfs-names.sh): every name and
# stream listed and saved with its bytes, the names of one file saved as
# hard links, streams as NAME:STREAM (and left out with --no-streams), links
# as links, the system files only with --system-files; the streams' bytes
# are The Sleuth Kit's too (icat INODE-128-ID), where it is installed.
# Usage: ntfs_names_cli.sh CLI FIXTURE_DIR
set -euo pipefail
cli=$1
fixtures=$2
image="$fixtures/ntfs-names.img"
content="$fixtures/ntfs-names-content"
if [ ! -f "$image" ]; then
  echo "SKIP: $image was not built (no ntfs-3g or FUSE)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
fail() { echo "FAIL: $*" >&2; exit 1; }
cyrillic=$(python3 -c 'print("Ж" * 251 + ".txt")')
listed() {  # the listed path of a content path
  case $1 in
    cyrillic-255.txt*) echo "Root/$cyrillic${1#cyrillic-255.txt}" ;;
    *) echo "Root/$1" ;;
  esac
}

"$cli" list "$image" --volume 0 --json > "$work/list.json"
# Every name and stream, with its type and size.
while IFS= read -r -d '' file; do
  rel=${file#"$content/"}
  path=$(listed "$rel")
  type=file
  case ${rel##*/} in *:*) type=stream ;; esac
  grep -qF "\"path\": \"$path\", \"type\": \"$type\", \"size\": $(stat -c %s "$file")," "$work/list.json" ||
    fail "not listed as a $type of its size: $path"
  "$cli" cat "$image" --volume 0 "$path" | cmp -s - "$file" || fail "cat $path"
done < <(find "$content" -type f -print0)
[ "$(grep -c '"path": "Root/many/n[0-9]*", "type": "file"' "$work/list.json")" -eq 61 ] || fail "61 names of one file"
grep -q 'LONGFI~1' "$work/list.json" && fail "a DOS alias is listed beside its long name"
for link in "sym|links/a.txt" "abs-sym|/etc/hostname" "junction|C:\\\\Target" "winlink|links/a.txt"; do
  grep -qF "\"path\": \"Root/${link%%|*}\", \"type\": \"symlink\", \"target\": \"${link#*|}\"," "$work/list.json" ||
    fail "link ${link%%|*}"
done
grep -q '"path": "Root/\$MFT", "type": "file"' "$work/list.json" || fail "system file \$MFT not listed"
grep -q '"path": "Root/\$Extend/\$Quota"' "$work/list.json" || fail "\$Extend/\$Quota not listed"

# The Turbo Scan finds the same names, streams and links, and the system
# records once (records 0 to 3 have a copy in $MFTMirr).
"$cli" list "$image" --volume 0 --scan turbo --json > "$work/turbo.json" 2>/dev/null || true
[ "$(grep -c '"path": "Root/\$MFT"' "$work/turbo.json")" -eq 1 ] || fail "turbo: \$MFT not listed once"
for path in Root/many/n60 Root/plain.txt:big Root/folder:note Root/junction; do
  grep -qF "\"path\": \"$path\"" "$work/turbo.json" || fail "turbo: no $path"
done

# The streams' bytes as TSK reads them.
if command -v icat >/dev/null && command -v fls >/dev/null; then
  while IFS=$'\t' read -r address path; do
    case $path in \$*|*/\$*) continue ;; esac
    inode=${address##* }
    inode=${inode%:}
    "$cli" cat "$image" --volume 0 "Root/$path" | cmp -s - <(icat "$image" "$inode") || fail "TSK differs: $path"
  done < <(fls -r -p "$image" | grep -E '^r/r [0-9]+-128-[0-9]+:	.*:[^/]*$' | grep -v '\$')
fi

# recover: hard links, streams, links; no system files.
out=$work/out
"$cli" recover "$image" --volume 0 --out "$out" > "$work/log" 2>&1 || { cat "$work/log"; fail "recover exit status"; }
saved=$out/recovered
# The system files left out are said, so the counts add up to what was asked for.
grep -q "^Left out: [1-9][0-9]* file(s) the options leave out" "$work/log" || fail "no line saying system files were left out"
for name in links/b.txt other/c.txt; do
  [ "$(stat -c %i "$saved/links/a.txt")" = "$(stat -c %i "$saved/$name")" ] || fail "$name is no hard link of links/a.txt"
done
[ "$(stat -c %h "$saved/many/n00")" -eq 61 ] || fail "many/n00: $(stat -c %h "$saved/many/n00") links, not 61"
while IFS= read -r -d '' file; do
  rel=${file#"$content/"}
  case $rel in cyrillic-255.txt*) continue ;; esac  # its name is too long to save as it is
  cmp -s "$saved/$rel" "$file" || fail "saved $rel"
done < <(find "$content" -type f -print0)
# The 255-unit name is cut to fit; its stream keeps the stream's name.
cut=$(find "$saved" -maxdepth 1 -name 'Ж*.txt:поток')
[ -n "$cut" ] && cmp -s "$cut" "$content/cyrillic-255.txt:поток" || fail "the long name's stream, cut: ${cut:-none}"
[ "$(readlink "$saved/sym")" = links/a.txt ] || fail "saved sym"
[ "$(readlink "$saved/abs-sym")" = /etc/hostname ] || fail "saved abs-sym"
[ "$(readlink "$saved/junction")" = 'C:\Target' ] || fail "saved junction"
[ "$(readlink "$saved/winlink")" = links/a.txt ] || fail "saved winlink"
[ ! -e "$saved/\$MFT" ] && [ ! -e "$saved/\$Extend" ] || fail "system files saved without --system-files"
grep -qi "hard link\|warning" "$work/log" && fail "the log says something of the hard links"
# A report names every name of a linked file, with the bytes it shares.
"$cli" recover "$image" --volume 0 --out "$work/hashed" --hash md5 --json > "$work/saved.json" 2>/dev/null ||
  fail "recover --hash exit status"
sum=$(md5sum < "$content/many/n00" | cut -d' ' -f1)
[ "$(grep -c "\"path\": \"recovered/many/n[0-9]*\", .*\"md5\": \"$sum\"" "$work/saved.json")" -eq 61 ] ||
  fail "--hash: not 61 records of many/ with the file's digest"
python3 -c 'import json, sys; s = [r for r in map(json.loads, open(sys.argv[1])) if r["type"] == "summary"][-1]; sys.exit(0 if s["left_out"] > 0 else 1)' \
  "$work/saved.json" || fail "the summary record counts no files left out"

# --system-files and --no-streams.
"$cli" recover "$image" --volume 0 --out "$work/all" --system-files --no-streams > "$work/log" 2>&1 ||
  fail "recover --system-files exit status"
[ -f "$work/all/recovered/\$MFT" ] && [ -d "$work/all/recovered/\$Extend" ] || fail "--system-files: \$MFT or \$Extend missing"
[ -e "$work/all/recovered/plain.txt:small" ] && fail "--no-streams: a stream is saved"
[ -f "$work/all/recovered/plain.txt" ] || fail "--no-streams: plain.txt missing"
# A system file asked for by name is still left out without --system-files, and said.
"$cli" recover "$image" --volume 0 --out "$work/one" --select 'Root/$MFT' > "$work/log" 2> "$work/err" || true
grep -q 'Root/\$MFT is a system file of the volume: saved only with --system-files' "$work/err" || fail "no line for \$MFT"
[ ! -e "$work/one/recovered/\$MFT" ] || fail "\$MFT saved without --system-files"

# A destination without hard links or ':' in names (exFAT through FUSE on a
# loop device, as root): copies and NAME_STREAM, without a line about links.
if [ "$(id -u)" = 0 ] && command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null &&
   [ -e /dev/fuse ] && truncate -s 32M "$work/exfat.img" && mkfs.exfat "$work/exfat.img" >/dev/null 2>&1 &&
   loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null); then
  mkdir "$work/exfat"
  trap 'umount "$work/exfat" 2>/dev/null; losetup -d "$loop" 2>/dev/null; rm -rf "$work"' EXIT
  if mount.exfat-fuse "$loop" "$work/exfat" 2>/dev/null; then
    "$cli" recover "$image" --volume 0 --out "$work/exfat/o" > "$work/log" 2>&1 || true
    on=$work/exfat/o/recovered
    cmp -s "$on/plain.txt_big" "$content/plain.txt:big" || fail "exFAT: plain.txt_big"
    cmp -s "$on/links/b.txt" "$content/links/b.txt" || fail "exFAT: links/b.txt not copied"
    grep -q 'saved as "plain.txt_big": the destination refuses' "$work/log" || fail "exFAT: no line for NAME_STREAM"
    grep -qi "hard link" "$work/log" && fail "exFAT: a line about hard links"
  else
    echo "exFAT part skipped: the FUSE mount failed"
  fi
else
  echo "exFAT part skipped: not root, or no exfatprogs, exfat-fuse or loop device"
fi
echo "ntfs names: ok"
