#!/usr/bin/env bash
# Byte-identical recall of zarorura-cli carve against PhotoRec, foremost and
# scalpel on a disk image of everyday files made by the programs that make
# them (scripts/make-real-files.sh), per type, with noise files and times.
#   bench/carve_recall.sh [SIZE_MB]               (default 1536)
#   TOOLS="carve photorec" bench/carve_recall.sh   runs only those rows
#   POOL=DIR bench/carve_recall.sh                 files already made
# Layout: files start on 4 KiB boundaries with random filler between (as a
# used disk holds); most are contiguous, a few pairs are interleaved in 16 KiB
# pieces (as two files written at once), a few are cut short (the disk
# overwrote their end). Recall counts the contiguous and interleaved files
# found byte-identical (sha256) anywhere in a tool's output; the truncated
# ones are listed apart, since no carver can restore them. Noise = output
# files that match no embedded file.
# Needs: bash scripts/install-deps.sh --bench, plus the tools named in
# scripts/make-real-files.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size_mb=${1:-1536}
work=${TMPDIR:-/tmp}/zz-carve-recall
mkdir -p "$work"

if [ -z "${CLI:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARORURA_BUILD_TESTS=OFF \
        -DZARORURA_BUILD_GUI=OFF >/dev/null
  cmake --build build-bench --target zarorura-cli >/dev/null
  CLI=$root/build-bench/bin/zarorura-cli
fi
cli=$CLI

pool=${POOL:-$work/pool}
if [ ! -f "$pool/.done" ] && [ -z "${POOL:-}" ]; then
  echo "making the files ..." >&2
  rm -rf "$pool"
  scripts/make-real-files.sh "$pool" >&2
  touch "$pool/.done"
fi

image=$work/recall.img
manifest=$work/manifest.tsv
if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne $((size_mb * 1048576)) ] || [ "$pool" -nt "$image" ]; then
  echo "writing the image ..." >&2
  python3 - "$pool" "$image" "$manifest" "$size_mb" <<'PY'
import os, sys, random, hashlib
pool, image, manifest, size_mb = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
rng = random.Random(19)
files = sorted(f for f in os.listdir(pool) if not f.startswith("."))
rng.shuffle(files)
size = size_mb << 20
data = {f: open(os.path.join(pool, f), "rb").read() for f in files}
used = sum(len(d) for d in data.values())
assert used < size * 0.9, "the image is too small for the files"
# Pairs of interleaved files and truncated files: about one in twenty each,
# never the first picks of a type so that every type keeps contiguous files.
seen = set(); special = []
for f in files:
    t = f.split("-")[0]
    if t in seen and len(data[f]) > 64 << 10: special.append(f)
    seen.add(t)
interleaved = special[0:12:2] + special[1:12:2]
truncated = special[12:24:2]
pairs = list(zip(interleaved[:6], interleaved[6:12]))
units = []   # (names, bytes to write, kind)
for a, b in pairs:
    da, db = data[a], data[b]
    piece = 16384
    blob = bytearray(); offsets = {a: [], b: []}
    ia = ib = 0
    while ia < len(da) or ib < len(db):
        for name, d, i in ((a, da, ia), (b, db, ib)):
            if i < len(d):
                chunk = d[i:i + piece]
                blob += chunk + bytes((-len(chunk)) % piece)
        ia += piece; ib += piece
    units.append(((a, b), bytes(blob), "interleaved"))
for f in files:
    if f in interleaved: continue
    if f in truncated:
        units.append(((f,), data[f][: len(data[f]) * 2 // 3], "truncated"))
    else:
        units.append(((f,), data[f], "contiguous"))
rng.shuffle(units)
gap_total = size - sum(len(u[1]) for u in units) - (1 << 20)
gap = gap_total // (len(units) + 1) // 4096 * 4096
noise_rng = random.Random(23)
with open(image, "wb") as img, open(manifest, "w") as m:
    img.truncate(size)
    for _ in range(size >> 24):
        img.write(noise_rng.randbytes(1 << 24))
    at = 4096
    for names, blob, kind in units:
        at += rng.randrange(gap // 8, gap * 2 - gap // 8) // 4096 * 4096
        if at + len(blob) > size: break
        img.seek(at); img.write(blob)
        for n in names:
            d = data[n]
            m.write(f"{n}\t{at // 512}\t{len(d)}\t{hashlib.sha256(d).hexdigest()}\t{kind}\n")
        at += (len(blob) + 4095) // 4096 * 4096
PY
fi
echo "image: $image ($(du -h --apparent-size "$image" | cut -f1)), $(wc -l < "$manifest") files" >&2

settle() { cat "$image" > /dev/null; }

measure() {  # OUTDIR command...: wall seconds and peak KiB
  local out=$1; shift
  rm -rf "$out" && mkdir -p "$out"
  settle
  /usr/bin/time -v "$@" > "$out.log" 2> "$out.time" || true
  local wall peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$out.time")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out.time")
  echo "$wall $peak"
}

score() {  # NAME OUTDIR WALL PEAK: one JSON line per tool into $work/scores.jsonl
  python3 - "$manifest" "$@" >> "$work/scores.jsonl" <<'PY'
import os, sys, hashlib, json, collections
manifest, name, out, wall, peak = sys.argv[1:6]
want = {}; kinds = {}
for line in open(manifest):
    f, sector, size, digest, kind = line.rstrip("\n").split("\t")
    want[f] = digest; kinds[f] = kind
got = collections.Counter(); outputs = 0; sizes = []
for dirpath, _, names in os.walk(out):
    for n in names:
        p = os.path.join(dirpath, n)
        # The tools' own reports (PhotoRec's report.xml, foremost's audit.txt) are no finds.
        if os.path.islink(p) or n.endswith((".log", ".time")) or n in ("audit.txt", "report.xml"): continue
        outputs += 1
        if os.path.getsize(p) > 256 << 20:
            sizes.append(("", os.path.getsize(p)))
            continue
        digest = hashlib.sha256(open(p, "rb").read()).hexdigest()
        got[digest] += 1
        sizes.append((digest, os.path.getsize(p)))
digests = set(want.values())
per = collections.defaultdict(lambda: [0, 0])
for f, d in want.items():
    if kinds[f] == "truncated": continue
    t = f.split("-")[0]
    per[t][1] += 1; per[t][0] += d in got
matched = sum(c for d, c in got.items() if d in digests)
print(json.dumps({"tool": name, "wall": float(wall or 0), "peak_kib": int(peak or 0), "per": per,
                  "found": sum(v[0] for v in per.values()), "total": sum(v[1] for v in per.values()),
                  "outputs": outputs, "noise": outputs - matched,
                  "noise_bytes": sum(n for d, n in sizes if d not in digests), "bytes": sum(n for _, n in sizes)}))
PY
}

tools=${TOOLS:-carve photorec foremost scalpel}
want() { [[ " $tools " == *" $1 "* ]]; }
: > "$work/scores.jsonl"

if want carve; then
  # The corpus's types that the catalogue knows.
  types=$(comm -12 <(ls "$pool" | sed -E 's/^([a-z0-9]+)-.*/\1/' | sort -u) \
                   <(grep -v '^#' zediziz/catalogue/signatures.tsv | cut -f2 | sort -u) | paste -sd, -)
  read -r wall peak <<< "$(measure "$work/out-carve" "$cli" carve "$image" --out "$work/out-carve" --types "$types")"
  score carve "$work/out-carve" "$wall" "$peak"
fi
if want photorec; then
  read -r wall peak <<< "$(measure "$work/out-photorec" photorec /log /d "$work/out-photorec/recup" /cmd "$image" \
    partition_none,fileopt,everything,enable,search)"
  score photorec "$work/out-photorec" "$wall" "$peak"
fi
if want foremost; then
  read -r wall peak <<< "$(measure "$work/out-foremost" foremost -Q -T -t all -i "$image" -o "$work/out-foremost/o")"
  score foremost "$work/out-foremost" "$wall" "$peak"
fi
if want scalpel; then
  conf=$work/scalpel.conf
  sed -E 's/^#[[:space:]]*((gif|jpg|png|bmp|tif|avi|mov|mpg|wav|pdf|doc|zip|rar|mp3)[[:space:]])/\1/' /etc/scalpel/scalpel.conf > "$conf"
  read -r wall peak <<< "$(measure "$work/out-scalpel" scalpel -c "$conf" -o "$work/out-scalpel/o" "$image")"
  score scalpel "$work/out-scalpel" "$wall" "$peak"
fi

python3 - "$work/scores.jsonl" "$manifest" <<'PY'
import json, sys, collections
rows = [json.loads(l) for l in open(sys.argv[1])]
kinds = collections.Counter(l.rstrip("\n").split("\t")[4] for l in open(sys.argv[2]))
types = sorted({t for r in rows for t in r["per"]})
print(f"{sum(kinds.values())} files: " + ", ".join(f"{n} {k}" for k, n in sorted(kinds.items())))
print("| type | " + " | ".join(r["tool"] for r in rows) + " |")
print("|---|" + "---|" * len(rows))
for t in types:
    print(f"| {t} | " + " | ".join("%d/%d" % tuple(r["per"].get(t, [0, 0])) for r in rows) + " |")
print("| **overall** | " + " | ".join(f"**{r['found']}/{r['total']} ({100 * r['found'] / max(r['total'], 1):.1f}%)**" for r in rows) + " |")
print("| output files | " + " | ".join(str(r["outputs"]) for r in rows) + " |")
print("| noise files | " + " | ".join(str(r["noise"]) for r in rows) + " |")
print("| bytes written | " + " | ".join(f"{r.get('bytes', 0) / 1e6:.1f} MB" for r in rows) + " |")
print("| noise bytes (match no embedded file) | " + " | ".join(f"{r.get('noise_bytes', 0) / 1e6:.1f} MB" for r in rows) + " |")
print("| wall time | " + " | ".join(f"{r['wall']:.1f} s" for r in rows) + " |")
print("| peak memory | " + " | ".join(f"{r['peak_kib'] // 1024} MiB" for r in rows) + " |")
PY
