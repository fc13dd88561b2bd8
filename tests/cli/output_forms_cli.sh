#!/usr/bin/env bash
# The command line's output forms on the fixture images: JSON lines from
# every subcommand (one object a line, "schema": 1, the same keys per record
# type, a summary last), the TSK bodyfile as mactime reads it, the digests
# of --hash, the byte runs of --dfxml read back from the image, --volume all,
# and the progress line: on a terminal only, or as JSON lines when asked.
# Usage: output_forms_cli.sh CLI FIXTURES
set -uo pipefail
cli=$1 fixtures=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
lines() { python3 "$here/json_lines.py" "$@" > /dev/null 2> "$work/why" || fail "$1: $(tail -n 1 "$work/why")"; }

disk=$fixtures/mbr-disk.img xfs=$fixtures/xfs-v5.img fat=$fixtures/fat-overwritten.img

# JSON lines, every subcommand that prints records.
"$cli" volumes "$disk" --json > "$work/volumes.json" 2> /dev/null || fail "volumes --json: exit $?"
lines "$work/volumes.json" --type=volume=6
"$cli" search "$fixtures/search/wiped_table.img" --json > "$work/search.json" 2> /dev/null || fail "search --json: exit $?"
lines "$work/search.json" --type=volume=2
"$cli" list "$xfs" --volume 0 --json --hash sha256 > "$work/list.json" 2> /dev/null || fail "list --json: exit $?"
lines "$work/list.json"
"$cli" list "$fat" --volume 0 --json > "$work/deleted.json" 2> /dev/null  # overwritten entries: exit 1 is theirs
lines "$work/deleted.json"
"$cli" list "$disk" --volume all --json > "$work/all.json" 2> /dev/null || fail "list --volume all: exit $?"
lines "$work/all.json" --type=volume_summary=6
"$cli" recover "$xfs" --volume 0 --out "$work/xfs" --json --hash md5 --dfxml "$work/xfs.xml" \
  > "$work/recover.json" 2> "$work/recover.err" || fail "recover --json: exit $?"
lines "$work/recover.json"
grep -q '^\[done\] Saving process completed' "$work/recover.err" || fail "recover --json: the process log is not on stderr"
mkdir -p "$work/carve"
"$cli" carve "$fixtures/carve.img" --out "$work/carve" --json > "$work/carve.json" 2> /dev/null || fail "carve --json: exit $?"
lines "$work/carve.json"
# Refused runs still end their JSON lines: one "error" record, exit 2.
while read -r words; do
  eval "set -- $words"
  "$cli" "$@" --json > "$work/refused.json" 2> /dev/null
  code=$?
  [ "$code" = 2 ] && [ "$(wc -l < "$work/refused.json")" = 1 ] &&
    grep -q "^{\"schema\": 1, \"type\": \"error\", \"source\": \".*\", \"command\": \"$1\", \"exit_status\": 2}$" \
      "$work/refused.json" || fail "refused $words: exit $code: $(cat "$work/refused.json")"
done <<EOF
list "$work/none.img" --volume 0
list "$disk" --volume 9
recover "$disk" --volume 0 --out "$work/volumes.json"
volumes "$work/none.img"
search "$work"
carve "$work/none.img" --out "$work"
EOF

# Every record names its source, and the volume where one applies.
python3 - "$xfs" "$work/list.json" "$work/recover.json" "$work/all.json" <<'PY' || fail "source and volume keys"
import json, sys
source = sys.argv[1]
for path in sys.argv[2:4]:
    for record in map(json.loads, open(path)):
        assert record["source"] == source and record["volume"] == 0, record
volumes = {r["volume"] for r in map(json.loads, open(sys.argv[4])) if "volume" in r}
assert volumes == {0, 1, 2, 3, 4, 5}, volumes
PY

# --hash: the digest of each listed file is the digest of what cat writes,
# and recover's digests are those of the saved files.
python3 - "$work/list.json" "$fixtures/xfs-content" "$work/recover.json" "$work/xfs" <<'PY' || fail "--hash digests"
import hashlib, json, os, sys
listed, content, saved, out = sys.argv[1:]
files = [r for r in map(json.loads, open(listed)) if r["type"] == "file"]
assert len(files) > 20, len(files)
def name(r):  # the exact bytes of a name that is no UTF-8
    return bytes.fromhex(r["path_hex"]) if "path_hex" in r else r["path"].encode()
for r in files:
    want = hashlib.sha256(open(os.path.join(content.encode(), name(r)[len(b"Root/"):]), "rb").read()).hexdigest()
    assert r["sha256"] == want, r["path"]
assert all(r["sha256"] is None for r in map(json.loads, open(listed)) if r["type"] == "dir")
records = [r for r in map(json.loads, open(saved)) if r["type"] == "saved"]
assert len(records) == len(files), (len(records), len(files))
for r in records:
    assert hashlib.md5(open(os.path.join(out.encode(), name(r)), "rb").read()).hexdigest() == r["md5"], r["path"]
PY
# In text, a digest column in list and sha256sum lines in recover.
"$cli" list "$xfs" --volume 0 --hash md5 2> /dev/null | awk '$1 == "file" && (length($5) != 32 || $5 ~ /[^0-9a-f]/)' > "$work/bad"
[ ! -s "$work/bad" ] || fail "list --hash md5 text: $(head -2 "$work/bad")"
"$cli" recover "$xfs" --volume 0 --out "$work/text" --hash sha256 2> /dev/null | grep -aE '^[0-9a-f]{64}  ' |
  sha256sum -c --quiet - || fail "recover --hash sha256: its lines do not check"

# DFXML: each saved file's byte runs, read from the image, are its bytes
# (the three-MiB file and the others in several extents among them).
python3 "$here/dfxml_check.py" "$work/xfs.xml" "$xfs" "$work/xfs" 20 > /dev/null || fail "recover DFXML: $(python3 "$here/dfxml_check.py" "$work/xfs.xml" "$xfs" "$work/xfs" 20 2>&1 | tail -n 1)"
# Every reader's runs: image | files at least read back through them. NTFS
# keeps small files inside their records and ext4 inline data in the inode:
# no runs for those.
while read -r image least; do
  "$cli" recover "$fixtures/$image" --volume 0 --out "$work/$image" --dfxml "$work/$image.xml" > /dev/null 2>&1
  python3 "$here/dfxml_check.py" "$work/$image.xml" "$fixtures/$image" "$work/$image" "$least" > /dev/null 2> "$work/why" ||
    fail "$image DFXML: $(tail -n 1 "$work/why")"
done <<EOF
ntfs.img 6
ntfs-4k.img 2
ext4.img 267
ext4-inline.img 5
fat32.img 53
hfs.img 65
ufs1-be.img 38
EOF
# A report that cannot be written is refused before the scan: one line,
# exit 2, nothing saved.
"$cli" recover "$fixtures/ufs2.img" --volume 0 --out "$work/unwritten" --dfxml "$work/no/such/folder/x.xml" \
  > /dev/null 2> "$work/unwritten.err"
code=$?
[ "$code" = 2 ] && [ "$(cat "$work/unwritten.err")" = "zarorura-cli: cannot write $work/no/such/folder/x.xml: No such file or directory" ] &&
  [ ! -e "$work/unwritten" ] || fail "unwritable DFXML: exit $code: $(cat "$work/unwritten.err")"

# A name that is no UTF-8 cannot break the XML: its byte is written \xNN
# (dfxml_check.py parsed the report and found the file by it).
grep -q '<filename>recovered/names/caf\\xe9-latin1.txt</filename>' "$work/xfs.xml" || fail "DFXML: the Latin-1 name"

# --volume all: one folder per volume, "<index>-<kind>", nothing under "#".
"$cli" recover "$disk" --volume all --out "$work/every" > /dev/null 2>&1 || fail "recover --volume all: exit $?"
[ "$(ls "$work/every" | tr '\n' ' ')" = "0-xfs 1-ext 2-fat16 3-ntfs 4-fat32 5-ufs " ] || fail "volume folders: $(ls "$work/every")"
[ -s "$work/every/5-ufs/hello.txt" ] || fail "5-ufs/hello.txt not saved"

# The bodyfile: mactime reads it, and every entry of the listing, live and
# deleted (" (deleted)"), is in its timeline by its path from the root
# (mactime leaves out an entry without any time: a folder known only by its
# inode number).
if command -v mactime > /dev/null; then
  for image in "$fat" "$fixtures/xfs-v5-deleted.img"; do
    scan=normal
    [[ $image == *xfs* ]] && scan=turbo
    "$cli" list "$image" --volume 0 --scan $scan --format bodyfile > "$work/body" 2> /dev/null
    "$cli" list "$image" --volume 0 --scan $scan --json 2> /dev/null |
      python3 -c '
import json, sys
for r in map(json.loads, sys.stdin):
    if r["type"] in ("file", "dir", "symlink") and (r["mtime"] or r["ctime"]):
        path = "/" + r["path"][len("Root/"):] if r["path"].startswith("Root/") else "/" + r["path"]
        print(path + ("" if r["live"] else " (deleted)"))' | sort -u > "$work/want"
    grep -q ' (deleted)$' "$work/want" || fail "$image: no deleted entry to look for"
    mactime -b "$work/body" -d > "$work/timeline" || fail "$image: mactime failed"
    python3 -c '
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))[1:]
print("\n".join(sorted({r[7].split(" -> ")[0] for r in rows if len(r) > 7})))' "$work/timeline" > "$work/got"
    missing=$(comm -23 "$work/want" "$work/got")
    [ -z "$missing" ] || fail "$image: not in the timeline: $(head -3 <<< "$missing")"
    # The fields of a deleted entry: md5 0, the inode and size as listed.
    awk -F'|' 'NF != 11 || $1 != "0" || $4 !~ /^[rdl]\// { bad = 1 } END { exit bad }' "$work/body" ||
      fail "$image: a bodyfile line without its 11 fields"
  done
else
  echo "skipped: bodyfile through mactime (sleuthkit not installed)"
fi

# Progress: a line on a terminal, cleared at the end; nothing on a pipe;
# JSON lines on a pipe when asked.
"$cli" carve "$fixtures/carve.img" --out "$work/carve" > /dev/null 2> "$work/pipe.err"
grep -q '%' "$work/pipe.err" && fail "progress on a pipe: $(cat "$work/pipe.err")"
"$cli" carve "$fixtures/carve.img" --out "$work/carve" --progress json > /dev/null 2> "$work/json.err"
grep '"type": "progress"' "$work/json.err" > "$work/progress.json" || fail "--progress json: no progress record"
lines "$work/progress.json" --no-summary
grep -q '"phase": "scan", .*"percent": 100.0' "$work/progress.json" || fail "--progress json: no end of the scan"
python3 - "$cli" "$fixtures/carve.img" "$work/carve" "$xfs" > "$work/pty.out" <<'PY' || fail "progress on a terminal: $(cat "$work/pty.out")"
import os, pty, subprocess, sys
cli, image, out, xfs = sys.argv[1:]
def on_terminal(args):
    master, slave = pty.openpty()
    run = subprocess.Popen([cli] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        seen += chunk
    run.wait()
    return seen.decode(errors="replace")
text = on_terminal(["carve", image, "--out", out])
assert "\rscan: " in text and "%" in text, repr(text[:300])
# Cleared, not left behind: after the last percentage comes the blanking.
last = text.rfind("%")
assert "\r" in text[last:], repr(text[last - 80:last + 80])
text = on_terminal(["list", xfs, "--volume", "0"])
assert "\rscan: " in text, repr(text[:300])
print("ok")
PY

[ "$status" = 0 ] && echo "output forms: all cases passed"
exit $status
