#!/usr/bin/env bash
# zarorura-cli carve on a disk whose JPEG, PNG and DOCX files lie in two and
# three fragments on 4 KiB cluster boundaries, between contiguous copies and
# gaps of random bytes, zeros and other files' bytes: every file is saved
# byte-identical, the fragmented ones list their pieces in --json, the
# contiguous ones none. Skips (77) without ImageMagick's convert.
# Usage: carve_fragments_cli.sh ZARORURA_CLI
set -euo pipefail
cli=${1:?cli}
command -v convert > /dev/null || { echo "SKIP: ImageMagick convert is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

convert -seed 11 -size 900x700 plasma:fractal -quality 90 "$work/photo.jpg"
convert -seed 12 -size 300x200 plasma:fractal "$work/picture.png"
python3 - "$work" <<'PY'
import os, random, sys, zipfile, json
work = sys.argv[1]
random.seed(21)
words = ["fragment", "cluster", "carving", "recovery", "sector", "volume", "journal", "inode"]
body = "".join("<w:p><w:r><w:t>" + " ".join(random.choice(words) for _ in range(40)) + "</w:t></w:r></w:p>"
               for _ in range(400))
with zipfile.ZipFile(os.path.join(work, "letter.docx"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
    z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships/>')
    z.writestr("word/document.xml", '<?xml version="1.0"?><w:document><w:body>' + body + "</w:body></w:document>")
    for i in range(6):
        z.writestr(zipfile.ZipInfo("word/media/image%d.bin" % i), random.randbytes(10000), zipfile.ZIP_STORED)
cluster = 4096
files = {n: open(os.path.join(work, n), "rb").read() for n in ("photo.jpg", "picture.png", "letter.docx")}
disk = bytearray()
truth = []  # (name, [(offset, length)])
def pad():
    disk.extend(b"\0" * (-len(disk) % cluster))
def gap(kind, clusters):
    pad()
    if kind == "random": disk.extend(random.randbytes(clusters * cluster))
    elif kind == "zeros": disk.extend(b"\0" * clusters * cluster)
    else: disk.extend((files["picture.png"] * 4)[8192:8192 + clusters * cluster])
def lay(name, pieces, gaps):
    data = files[name]
    pad()
    taken, laid = 0, []
    for i, p in enumerate(pieces + [None]):
        length = p * cluster if p is not None else len(data) - taken
        laid.append((len(disk), length))
        disk.extend(data[taken:taken + length])
        taken += length
        if p is not None: gap(*gaps[i])
    truth.append((name, laid))
gap("random", 8)
lay("photo.jpg", [], [])
gap("random", 3)
lay("photo.jpg", [10], [("random", 4)])
lay("picture.png", [], [])
gap("zeros", 2)
lay("picture.png", [20], [("other", 3)])
lay("letter.docx", [5], [("zeros", 2)])
lay("photo.jpg", [6, 9], [("other", 2), ("random", 5)])
lay("picture.png", [12, 30], [("random", 1), ("zeros", 6)])
gap("random", 16)
open(os.path.join(work, "disk.img"), "wb").write(disk)
json.dump(truth, open(os.path.join(work, "truth.json"), "w"))
PY
mkdir "$work/out"
"$cli" carve "$work/disk.img" --out "$work/out" --types jpg,png,docx --json > "$work/found.json" 2> "$work/stderr" ||
  fail "carve exited $?: $(tail -3 "$work/stderr")"
python3 - "$work" <<'PY' || fail "fragmented files not put back"
import json, os, sys
work = sys.argv[1]
truth = json.load(open(os.path.join(work, "truth.json")))
found = {f["start_sector"] * 512: f for f in map(json.loads, open(os.path.join(work, "found.json"))) if f.get("type") == "find"}
fragmented = 0
for name, laid in truth:
    start = laid[0][0]
    f = found.get(start)
    assert f, "%s at %d not found" % (name, start)
    saved = open(os.path.join(work, "out", f["path"]), "rb").read()
    assert saved == open(os.path.join(work, name), "rb").read(), "%s at %d saved %d bytes, not the file" % (name, start, len(saved))
    if len(laid) > 1:
        assert f.get("fragments") == [list(p) for p in laid], (name, f.get("fragments"), laid)
        fragmented += 1
    else:
        assert "fragments" not in f, (name, f)
assert fragmented == 5, fragmented
PY
echo "ok"
