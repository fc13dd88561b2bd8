#!/usr/bin/env bash
# Names of 255 UTF-16 units (times-ntfs.img of 48-times.sh, folder long/):
# 255 Cyrillic letters and 255 CJK characters take 510 and 765 bytes in
# UTF-8, over the 255 bytes a Linux name holds. `list --json` gives them
# whole; `recover` saves every one under its name cut on a character
# boundary to the destination's limit, with "~" and 8 hex digits of the
# whole name's FNV-1a hash before its extension, one line naming both, and
# the two names alike in their first 500 bytes stay two files.
# Usage: long_names_cli.sh CLI FIXTURE_DIR
set -uo pipefail
cli=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
status=0
fail() { echo "FAIL: $*"; status=1; }
image="$fixtures/times-ntfs.img"

"$cli" list "$image" --volume 0 --json > "$work/list.json" 2>/dev/null || fail "list exits $?"
"$cli" recover "$image" --volume 0 --out "$work/out" --select Root/long > "$work/recover.log" 2> "$work/recover.err" ||
  fail "recover exits $?: $(tail -3 "$work/recover.err")"
python3 - "$work/list.json" "$work/out/recovered/Root/long" "$work/recover.log" <<'PY' || status=1
import json, os, sys
listing, folder, log = sys.argv[1], sys.argv[2], open(sys.argv[3], encoding="utf-8", errors="replace").read()
limit = os.pathconf(folder, "PC_NAME_MAX") if os.path.isdir(folder) else 255

def tag(name):
    h = 2166136261
    for b in name:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return b"~%08x" % h

def shortened(name):
    stem, dot, ext = name.rpartition(b".")
    if not dot or not stem or len(ext) + 1 > 32:
        stem, ext = name, b""
    else:
        ext = b"." + ext
    keep = limit - len(tag(name)) - len(ext)
    cut = stem[:keep]
    while cut and (stem[len(cut)] & 0xC0) == 0x80 if len(cut) < len(stem) else False:
        cut = cut[:-1]
    return cut + tag(name) + ext

names = ["\u042f" * 251 + ".txt", "\u65e5" * 255, "\u0416" * 250 + "a.dat", "\u0416" * 250 + "b.dat"]
listed = {r["path"] for r in map(json.loads, open(listing, encoding="utf-8")) if "path" in r}
bad = 0
saved = set(os.listdir(os.fsencode(folder))) if os.path.isdir(folder) else set()
for i, name in enumerate(names):
    if "Root/long/" + name not in listed:
        print("FAIL: not listed whole:", name[:8], "...", len(name.encode()), "bytes"); bad = 1
    want = shortened(name.encode())
    if len(want) > limit or want not in saved:
        print("FAIL: not saved as", want.decode(errors="replace")[:20], "...", len(want), "bytes; saved:", len(saved)); bad = 1
        continue
    if open(os.path.join(os.fsencode(folder), want), "rb").read() != b"long name %d\n" % i:
        print("FAIL: wrong data in", want.decode()[:20]); bad = 1
    if f'name "{name}" saved as "{want.decode()}"' not in log:
        print("FAIL: no line naming both names of", want.decode()[:20]); bad = 1
if len(saved) != len(names):
    print("FAIL:", len(saved), "files saved of", len(names)); bad = 1
sys.exit(bad)
PY
[ "$status" = 0 ] && echo "long names: ok"
exit "$status"
