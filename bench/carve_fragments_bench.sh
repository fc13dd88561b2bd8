#!/usr/bin/env bash
# Fragmented files put back by zarorura-cli carve: COUNT real files per type
# (ImageMagick JPEG q90 and PNG of several sizes, python zipfile DOCX), each
# laid in two or three fragments on 4 KiB clusters with gaps of 1-256
# clusters (random bytes, zeros or another file's bytes), plus the same
# files contiguous on a second image. Prints per type how many come back
# byte-identical (sha256) and the carve's wall time on both images; the
# difference over the number of fragmented finds is the time per find.
# Usage: bench/carve_fragments_bench.sh [COUNT]   (CLI=path/to/zarorura-cli)
set -euo pipefail
count=${1:-8}
cli=${CLI:-build/bin/zarorura-cli}
work=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "work: $work" || trap 'rm -rf "$work"' EXIT
for i in $(seq 1 "$count"); do
  w=$((500 + 90 * i)); h=$((400 + 60 * i))
  convert -seed "$i" -size ${w}x${h} plasma:fractal -quality 90 "$work/f$i.jpg"
  convert -seed "$((i + 100))" -size $((w / 3))x$((h / 3)) plasma:fractal "$work/f$i.png"
done
python3 - "$work" "$count" <<'PY'
import os, random, sys, zipfile, json, glob
work, count = sys.argv[1], int(sys.argv[2])
random.seed(2027)
words = ["fragment", "cluster", "carving", "recovery", "sector", "volume", "journal", "inode"]
for i in range(1, count + 1):
    body = "".join("<w:p><w:r><w:t>" + " ".join(random.choice(words) for _ in range(40)) + "</w:t></w:r></w:p>"
                   for _ in range(200 + 50 * i))
    with zipfile.ZipFile(os.path.join(work, "f%d.docx" % i), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        z.writestr("word/document.xml", '<?xml version="1.0"?><w:document><w:body>' + body + "</w:body></w:document>")
        for k in range(4):
            z.writestr(zipfile.ZipInfo("word/media/image%d.bin" % k), random.randbytes(8000 + 1000 * i), zipfile.ZIP_STORED)
cluster = 4096
names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(work, "f*.*")))
files = {n: open(os.path.join(work, n), "rb").read() for n in names}
def build(fragmented):
    disk, truth = bytearray(), []
    def pad(): disk.extend(b"\0" * (-len(disk) % cluster))
    def gap():
        pad()
        n = random.choice([1, 2, 3, 5, 8, 16, 40, 100, 256])
        kind = random.choice(["random", "zeros", "other"])
        if kind == "random": disk.extend(random.randbytes(n * cluster))
        elif kind == "zeros": disk.extend(b"\0" * n * cluster)
        else:
            other = files[random.choice(names)] * (n * cluster // 1000 + 2)
            disk.extend(other[4096:4096 + n * cluster])
    gap()
    for name in names:
        data = files[name]
        clusters = (len(data) + cluster - 1) // cluster
        pad()
        laid, taken = [], 0
        pieces = []
        if fragmented and clusters >= 8:
            k = random.choice([2, 3])
            cuts = sorted(random.sample(range(3, clusters - 2), k - 1)) if clusters > 8 else [clusters // 2]
            pieces = [b - a for a, b in zip([0] + cuts[:-1], cuts)]
        for p in pieces + [None]:
            length = p * cluster if p is not None else len(data) - taken
            laid.append((len(disk), length))
            disk.extend(data[taken:taken + length]); taken += length
            if p is not None: gap()
        truth.append((name, laid))
        gap()
    return disk, truth
for label, fragmented in (("fragmented", True), ("contiguous", False)):
    disk, truth = build(fragmented)
    open(os.path.join(work, label + ".img"), "wb").write(disk)
    json.dump(truth, open(os.path.join(work, label + ".json"), "w"))
PY
for label in contiguous fragmented; do
  mkdir "$work/out-$label"
  start=$(date +%s.%N)
  "$cli" carve "$work/$label.img" --out "$work/out-$label" --types jpg,png,docx --json > "$work/found-$label.json" 2>/dev/null
  end=$(date +%s.%N)
  echo "$label: $(stat -c %s "$work/$label.img") bytes, carve $(echo "$end - $start" | bc) s"
done
python3 - "$work" <<'PY'
import json, os, sys, hashlib, collections
work = sys.argv[1]
for label in ("fragmented", "contiguous"):
    truth = json.load(open(os.path.join(work, label + ".json")))
    found = {f["start_sector"] * 512: f for f in map(json.loads, open(os.path.join(work, "found-%s.json" % label))) if f.get("type") == "find"}
    tally = collections.defaultdict(lambda: [0, 0])
    for name, laid in truth:
        kind = name.rsplit(".", 1)[1] + (" in %d pieces" % len(laid) if len(laid) > 1 else " contiguous")
        tally[kind][1] += 1
        f = found.get(laid[0][0])
        if not f: continue
        saved = open(os.path.join(work, "out-" + label, f["path"]), "rb").read()
        if hashlib.sha256(saved).digest() == hashlib.sha256(open(os.path.join(work, name), "rb").read()).digest():
            tally[kind][0] += 1
        elif os.environ.get("VERBOSE"):
            print("missed %s laid %s, found %s" % (name, laid, f.get("fragments", f["size"])))
    print(label + ": " + ", ".join("%s %d/%d" % (k, v[0], v[1]) for k, v in sorted(tally.items())))
PY
