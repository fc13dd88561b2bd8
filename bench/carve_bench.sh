#!/usr/bin/env bash
# Whole-disk carving: zarorura-cli carve against PhotoRec, foremost and
# scalpel on one generated image, with the image's sequential read rate
# (warm page cache) as the limit.
#   bench/carve_bench.sh [SIZE_MB]        (default 2048)
#   TOOLS="carve photorec" bench/carve_bench.sh   runs only those rows
#   TOOLS="raw photorec photorec-all" bench/carve_bench.sh 1536
#                                                 the raw volume (recover --scan
#                                                 raw) against PhotoRec, with
#                                                 the same types and with all
#   COLD=1 bench/carve_bench.sh                   drops the page cache before
#                                                 every run (root only)
#   FILL=holes bench/carve_bench.sh               a sparse image (see below)
# The image holds a few hundred real files made by ImageMagick, sox/lame,
# ffmpeg, qpdf and a compound-document generator, one per slot at a random
# sector, each followed by 4 KiB of zeros. By default (FILL=random) every
# other byte is random, as on a used disk, so every sector is really read.
# FILL=holes leaves the image sparse with 1 MiB of random data after each
# file: the kernel then hands most of the image out as zero pages.
# Recall = embedded files recovered byte-identical (sha256) by the tool.
# Needs: bash scripts/install-deps.sh --bench
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size_mb=${1:-2048}
fill=${FILL:-random}
case $fill in random|holes) ;; *) echo "FILL must be random or holes" >&2; exit 2 ;; esac
work=${TMPDIR:-/tmp}/zz-carve-bench
mkdir -p "$work"

if [ -n "${CLI:-}" ]; then
  cli=$CLI  # a Release build made elsewhere
else
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARORURA_BUILD_TESTS=OFF \
        -DZARORURA_BUILD_GUI=OFF >/dev/null
  cmake --build build-bench --target zarorura-cli >/dev/null
  cli=$root/build-bench/bin/zarorura-cli
fi

pool=$work/pool
if [ ! -f "$pool/.done" ]; then
  rm -rf "$pool" && mkdir -p "$pool" && cd "$pool"
  echo "generating files ..." >&2
  colours=(red-blue green-yellow orange-purple navy-white gray-red teal-pink)
  for i in $(seq 1 80); do
    w=$((200 + (i * 37) % 500)); h=$((150 + (i * 53) % 350)); c=${colours[$((i % 6))]}
    convert -seed "$i" -size ${w}x${h} plasma:$c -quality $((70 + i % 25)) "photo$i.jpg"
  done
  for i in $(seq 1 40); do convert -seed "$((i + 100))" -size $((64 + i * 7))x$((48 + i * 5)) plasma:${colours[$((i % 6))]} "image$i.png"; done
  for i in $(seq 1 25); do convert -seed "$((i + 200))" -size $((64 + i * 5))x$((48 + i * 3)) plasma:${colours[$((i % 6))]} -colors 128 "anim$i.gif"; done
  for i in $(seq 1 20); do convert -seed "$((i + 300))" -size $((40 + i * 6))x$((30 + i * 4)) plasma:${colours[$((i % 6))]} "BMP3:bitmap$i.bmp"; done
  for i in $(seq 1 25); do
    endian=LSB; [ $((i % 2)) -eq 0 ] && endian=MSB
    convert -seed "$((i + 400))" -size $((60 + i * 6))x$((40 + i * 4)) plasma:${colours[$((i % 6))]} -compress none -endian $endian "scan$i.tif"
  done
  for i in $(seq 1 30); do
    sox -n -r 44100 -c 1 -b 16 t.wav synth $((3 + i % 6)) sine $((200 + i * 23)) 2>/dev/null
    lame --quiet -b $((96 + (i % 3) * 32)) --noreplaygain t.wav "song$i.mp3"
  done
  for i in $(seq 1 20); do sox -n -r 22050 -c 1 -b 16 "voice$i.wav" synth $((1 + i % 4)) sine $((300 + i * 31)) 2>/dev/null; done
  rm -f t.wav
  for i in $(seq 1 20); do
    text=$(printf 'line %d ' $(seq 1 $((i * 40))))
    printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Note (%s) >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%%%EOF\n' "$text" > p.pdf
    qpdf --linearize p.pdf "paper$i.pdf" 2>/dev/null || [ $? -eq 3 ]
  done
  rm -f p.pdf
  for i in $(seq 1 20); do ffmpeg -loglevel error -f lavfi -i testsrc=size=$((96 + i * 8))x$((64 + i * 6)):rate=10 -t $((1 + i % 4)) -c:v mpeg4 -y "clip$i.mp4"; done
  for i in $(seq 1 10); do ffmpeg -loglevel error -f lavfi -i testsrc=size=$((96 + i * 8))x$((64 + i * 6)):rate=10 -t $((1 + i % 3)) -c:v mpeg4 -f mov -y "movie$i.mov"; done
  python3 - <<'PY'
import os, struct, random
rng = random.Random(5)
def compound(names, sectors):
    header = bytearray(512)
    header[0:8] = bytes.fromhex("d0cf11e0a1b11ae1")
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    fat_sectors = (sectors + 127) // 128
    struct.pack_into("<II", header, 0x2C, fat_sectors, fat_sectors)
    for i in range(109):
        struct.pack_into("<I", header, 0x4C + 4 * i, i if i < fat_sectors else 0xFFFFFFFF)
    directory = bytearray(512)
    for i, name in enumerate(["Root Entry"] + names):
        raw = name.encode("utf-16-le") + b"\0\0"
        directory[i * 128:i * 128 + len(raw)] = raw
        struct.pack_into("<H", directory, i * 128 + 64, len(raw))
        directory[i * 128 + 66] = 5 if i == 0 else 2
    body = bytes(header) + bytes(b"\xff" * 512 * fat_sectors) + bytes(directory)
    total = 512 * (fat_sectors * 128 + 1)
    return body + rng.randbytes(total - len(body))
kinds = [("doc", ["WordDocument"]), ("xls", ["Workbook"]), ("ppt", ["PowerPoint Document"])]
for i in range(1, 31):
    ext, names = kinds[i % 3]
    open(f"office{i}.{ext}", "wb").write(compound(names, 100 + i * 37))
for i in range(1, 11):
    track = bytes([0x00, 0x90, 60 + i, 100, 0x60, 0x80, 60 + i, 0] * (i * 20)) + bytes([0, 0xFF, 0x2F, 0])
    open(f"tune{i}.mid", "wb").write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track)
PY
  touch .done
  cd "$root"
fi

image=$work/carve-bench-$fill.img
manifest=$work/manifest-$fill.tsv
if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne $((size_mb * 1048576)) ]; then
  echo "writing the image ..." >&2
  python3 - "$pool" "$image" "$manifest" "$size_mb" "$fill" <<'PY'
import os, sys, random, hashlib
pool, image, manifest, size_mb, fill = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
rng = random.Random(11)
files = sorted(f for f in os.listdir(pool) if not f.startswith("."))
rng.shuffle(files)
size = size_mb << 20
slot = size // len(files) // 512 * 512
with open(image, "wb") as img, open(manifest, "w") as m:
    img.truncate(size)
    if fill == "random":
        noise_rng = random.Random(17)
        for _ in range(size >> 24):
            img.write(noise_rng.randbytes(1 << 24))
    for n, name in enumerate(files):
        data = open(os.path.join(pool, name), "rb").read()
        noise = rng.randbytes(1 << 20)
        room = slot - len(data) - len(noise) - 8192
        assert room > 0, (name, slot)
        start = n * slot + rng.randrange(0, room // 512) * 512
        img.seek(start)
        img.write(data + bytes(4096))  # the file, then a gap of zeros
        if fill == "holes":
            img.write(noise)  # random data after the gap
        m.write(f"{name}\t{start // 512}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
PY
fi
echo "image: $image ($(du -h --apparent-size "$image" | cut -f1) apparent, $(du -h "$image" | cut -f1) allocated), $(wc -l < "$manifest") files" >&2

cold=${COLD:-0}
settle() {  # before every timed run: a warm or an empty page cache
  if [ "$cold" = 1 ]; then sync; echo 3 > /proc/sys/vm/drop_caches; else cat "$image" > /dev/null; fi
}
settle
read_rate=$(dd if="$image" of=/dev/null bs=1M 2>&1 | awk '/copied/ {print $(NF-1), $NF}')

# tool OUTDIR command... : runs under /usr/bin/time -v, prints wall seconds and peak KiB.
measure() {
  local out=$1; shift
  rm -rf "$out" && mkdir -p "$out"
  settle
  /usr/bin/time -v "$@" > "$out.log" 2> "$out.time" || true
  local wall peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$out.time")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out.time")
  echo "$wall $peak"
}

# Recall: embedded files found byte-identical anywhere in the tool's output.
recall() {
  python3 - "$manifest" "$1" <<'PY'
import os, sys, hashlib, collections
manifest, out = sys.argv[1], sys.argv[2]
want = {}
for line in open(manifest):
    name, sector, size, digest = line.split("\t")
    want[digest.strip()] = os.path.splitext(name)[1][1:]
got = set()
for dirpath, _, names in os.walk(out):
    for n in names:
        p = os.path.join(dirpath, n)
        if os.path.islink(p) or os.path.getsize(p) > 64 << 20: continue
        got.add(hashlib.sha256(open(p, "rb").read()).hexdigest())
per = collections.Counter(); hit = collections.Counter()
for d, ext in want.items():
    per[ext] += 1
    hit[ext] += d in got
total = sum(hit.values())
print(f"{total}/{len(want)} " + " ".join(f"{e}:{hit[e]}/{per[e]}" for e in sorted(per)))
PY
}

tools=${TOOLS:-carve photorec foremost scalpel}
# The raw volume and Zediziz share the size finders and the type names.
want() { [[ " $tools " == *" $1 "* ]]; }
types=jpg,png,gif,bmp,tif,mp3,wav,pdf,mp4,mov,doc,mid
results=$work/results.txt
: >> "$results"
report() {  # name wall peak out
  local mb=$((size_mb)) rate
  rate=$(awk -v mb="$mb" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", mb / s; else print "-" }')
  printf "| %s | %s s | %s MB/s | %s MiB | %s |\n" "$1" "$2" "$rate" "$(( $3 / 1024 ))" "$(recall "$4")" | tee -a "$results"
}

echo "| tool | wall | rate | peak memory | recall (byte-identical) |" | tee -a "$results"
echo "|---|---|---|---|---|" | tee -a "$results"

if want carve; then
read -r wall peak <<< "$(measure "$work/out-carve" "$cli" carve "$image" --out "$work/out-carve" --types "$types")"
report "zarorura-cli carve" "$wall" "$peak" "$work/out-carve"
fi

if want raw; then
read -r wall peak <<< "$(measure "$work/out-raw" "$cli" recover "$image" --scan raw --types "$types" --out "$work/out-raw")"
report "zarorura-cli recover --scan raw" "$wall" "$peak" "$work/out-raw"
fi

if want photorec-all; then
read -r wall peak <<< "$(measure "$work/out-photorec-all" photorec /d "$work/out-photorec-all/recup" /cmd "$image" \
  partition_none,options,paranoid,fileopt,everything,enable,search)"
report "PhotoRec 7.1, every type, paranoid" "$wall" "$peak" "$work/out-photorec-all"
fi

if want photorec; then
read -r wall peak <<< "$(measure "$work/out-photorec" photorec /d "$work/out-photorec/recup" /cmd "$image" \
  partition_none,fileopt,everything,disable,jpg,enable,png,enable,gif,enable,bmp,enable,tif,enable,mp3,enable,riff,enable,pdf,enable,mov,enable,doc,enable,mid,enable,search)"
report "PhotoRec 7.1" "$wall" "$peak" "$work/out-photorec"
fi

if want foremost; then
read -r wall peak <<< "$(measure "$work/out-foremost" foremost -Q -T -t jpg,gif,png,bmp,pdf,ole,mov,mp4,wav -i "$image" -o "$work/out-foremost/o")"
report "foremost 1.5.7" "$wall" "$peak" "$work/out-foremost"
fi

if want scalpel; then
conf=$work/scalpel.conf
sed -E 's/^#[[:space:]]*((gif|jpg|png|bmp|tif|pdf|doc|wav|mov|mpg)[[:space:]])/\1/' /etc/scalpel/scalpel.conf > "$conf"
read -r wall peak <<< "$(measure "$work/out-scalpel" scalpel -c "$conf" -o "$work/out-scalpel/o" "$image")"
report "scalpel 1.60" "$wall" "$peak" "$work/out-scalpel"
fi

echo "sequential read (dd bs=1M, $([ "$cold" = 1 ] && echo cold || echo warm)): $read_rate" | tee -a "$results"
