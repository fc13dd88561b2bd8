#!/usr/bin/env bash
# zarorura-cli list/cat/recover --scan raw on the raw-volume image: the whole
# source without --volume, --types picking from the catalogue, recovered
# files equal to the originals, bad type names refused with exit 2.
# Usage: raw_cli.sh ZARORURA_CLI FIXTURE_DIR
set -euo pipefail
cli=${1:?cli}
fixtures=${2:?fixture folder}
image=$fixtures/raw.img
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cli" list "$image" --scan raw --types jpg,png --json > "$work/list.json"
python3 - "$work/list.json" <<'PY' || fail "list --types jpg,png"
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1])]
files = [e["path"] for e in entries if e["type"] == "file"]
assert files, "no files"
assert all(p.startswith("Root/Pictures/jpg/File") or p.startswith("Root/Pictures/png/File") for p in files), files
assert "Root/Pictures/jpg/File1.jpg" in files, files
PY

# cat: the first JPEG of the image is photo.jpg.
"$cli" cat "$image" --scan raw --types jpg Root/Pictures/jpg/File1.jpg > "$work/photo.jpg"
cmp -s "$work/photo.jpg" "$fixtures/raw-files/photo.jpg" || fail "cat File1.jpg differs from photo.jpg"

# recover everything; every contiguous original is among the saved files.
"$cli" recover "$image" --scan raw --out "$work/out" > /dev/null
python3 - "$work/out" "$fixtures/raw.tsv" "$fixtures/raw-files" <<'PY' || fail "recovered files"
import hashlib, os, sys
out, manifest, files = sys.argv[1:]
saved = set()
for root, _, names in os.walk(out):
    for n in names:
        saved.add(hashlib.sha256(open(os.path.join(root, n), "rb").read()).hexdigest())
missing = []
for line in open(manifest):
    name, kind, start, kept, size = line.split()
    # The made-up compound documents are padded past the sectors they use
    # (the raw volume's tests check their prefix).
    if kind != "contiguous" or name in ("letter.doc", "sheet.xls", "slides.ppt"):
        continue
    if hashlib.sha256(open(os.path.join(files, name), "rb").read()).hexdigest() not in saved:
        missing.append(name)
assert not missing, missing
PY

# Tree information of a raw scan: saved, loaded without scanning, saved again.
"$cli" list "$image" --scan raw --types png --save-tree "$work/raw" > /dev/null
"$cli" list --tree-info "$work/raw.hmt" | grep -q "Root/Pictures/png/File1.png" || fail "saved tree lists no png"
"$cli" recover --tree-info "$work/raw.hmt" --out "$work/loaded" > /dev/null
cmp -s "$work/loaded/recovered/Pictures/png/File1.png" "$fixtures/raw-files/picture.png" || fail "png from the loaded tree differs"

# Bad input: exit 2 with a message.
set +e
"$cli" list "$image" --scan raw --types jpg,nosuch > /dev/null 2> "$work/err"
status=$?
set -e
[ "$status" -eq 2 ] || fail "unknown type: exit $status, expected 2"
grep -q "unknown type nosuch" "$work/err" || fail "unknown type: no message"
echo "raw cli: ok"
