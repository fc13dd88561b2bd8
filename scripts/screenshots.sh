#!/usr/bin/env bash
# Screenshots of zarorura and zediziz on the bundled sample disk: runs the wizard on the
# image under a virtual X server, scans its XFS volume and saves PNGs of the
# wizard pages and the main window into docs/screenshots/; grabs the find,
# properties, preview, saving and rename windows offscreen; then runs zediziz
# through every page after a scan of the same disk. The walkthrough (also in
# `all`) ends with scripts/walkthrough-filesystems.sh: a scan and a save on
# every file system read and in Zediziz, each saved file checked by sha256.
#   scripts/screenshots.sh [BUILD_DIR] [all|main|dialogs|zediziz|walkthrough]
# (main: only zarorura's scripted run; zediziz: only Zediziz's pages)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mode=${2:-all}
out=$PWD/docs/screenshots

bash scripts/install-deps.sh
if [ ! -x "$build/bin/zarorura" ] || [ ! -x "$build/bin/zarorura-dialog-screenshots" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target zarorura zarorura-dialog-screenshots
fi

if [ "$mode" = all ] || [ "$mode" = dialogs ]; then
  mkdir -p "$out"
  QT_QPA_PLATFORM=offscreen "$build/bin/zarorura-dialog-screenshots" "$out" 2>/dev/null
fi
if [ "$mode" = dialogs ]; then
  exit 0
fi
if [ ! -x "$build/bin/zediziz" ]; then
  cmake --build "$build" --target zediziz
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xz -dc samples/sample-disk.img.xz >"$work/sample-disk.img"
mkdir -p "$out" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
# A private lock folder, settings folder and node-store folder, so a running
# copy of the program and the user's settings are left alone.
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config TMPDIR=$work
if [ "$mode" = all ] || [ "$mode" = main ]; then
  xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/bin/zarorura" --screenshot "$out" --image "$work/sample-disk.img" | tee "$work/run.log"
  if grep -q '^FAILED' "$work/run.log"; then
    echo "screenshots: the scripted run failed" >&2
    exit 1
  fi
fi
if [ "$mode" = all ] || [ "$mode" = main ] || [ "$mode" = walkthrough ]; then
  # The walkthrough, on a V5 XFS volume made by mkfs.xfs with UTF-8 names, a
  # folder of files below a folder with files, and a symbolic link: scan,
  # mark, save, save and load the tree information, save again, Turbo Scan,
  # a wizard cancelled after opening a drive. Both saves are compared by
  # sha256 with the files the volume was made from and with zarorura-cli.
  [ -x "$build/bin/zarorura-cli" ] || cmake --build "$build" --target zarorura-cli
  names=$work/names
  mkdir -p "$names/content/extra/times" "$work/walk" "$work/walk-shots"
  python3 - "$names/content" > "$names/proto" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(23)
files = {'café.txt': 2000, 'Ωmega.bin': 70000, '日本語のファイル.txt': 300, 'extra/notes.txt': 5000,
         'extra/times/t1': 10, 'extra/times/t2': 4096, 'extra/times/t3': 4097, 'extra/times/t4': 1, 'extra/times/t5': 123456}
for name, size in files.items():
    with open(os.path.join(root, name), 'wb') as f:
        f.write(rng.getrandbits(8 * size).to_bytes(size, 'little'))
os.symlink('café.txt', os.path.join(root, 'link-to-café'))
out = sys.stdout.buffer
out.write(b'/dev/null\n0 0\nd--755 0 0\n')
def walk(path, depth):
    pad = b' ' * depth
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name)
        n = os.fsencode(name)
        if os.path.islink(full):
            out.write(pad + n + b' l--777 0 0 ' + os.fsencode(os.readlink(full)) + b'\n')
        elif os.path.isdir(full):
            out.write(pad + n + b' d--755 0 0\n')
            walk(full, depth + 1)
            out.write(pad + b'$\n')
        else:
            out.write(pad + n + b' ---644 0 0 ' + os.fsencode(full) + b'\n')
walk(os.fsencode(root).decode(), 1)
out.write(b'$\n')
PY
  truncate -s 64M "$names/names.img"
  TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -q -f -p "$names/proto" "$names/names.img"
  ZR_WALKTHROUGH=$work/walk ZR_WALKTHROUGH_IMAGE=$names/names.img xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/bin/zarorura" --screenshot "$work/walk-shots" --image "$names/names.img" | tee "$work/walk.log"
  if grep -q '^FAILED' "$work/walk.log" || ! grep -q 'wizard cancelled, tree and marks kept' "$work/walk.log"; then
    echo "screenshots: the walkthrough failed" >&2
    exit 1
  fi
  cp "$work/walk-shots/06-names-and-selected-row.png" "$out/"
  "$build/bin/zarorura-cli" recover "$names/names.img" --volume 0 --out "$work/walk/cli" >/dev/null
  python3 - "$names/content" "$work/walk/first" "$work/walk/second" "$work/walk/cli" <<'PY'
import hashlib, os, sys
def tree(top):
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top).split(os.sep)
            while rel and rel[0] in ('#', 'Root', 'recovered'):  # the command line saves into recovered/
                rel = rel[1:]
            key = '/'.join(rel)
            if os.path.islink(path):
                found[key] = 'link ' + os.readlink(path)
            else:
                with open(path, 'rb') as f:
                    found[key] = hashlib.sha256(f.read()).hexdigest()
    return found
want = tree(sys.argv[1])
for saved in sys.argv[2:]:
    got = tree(saved)
    if got != want:
        print('walkthrough: %s differs from the volume\'s files' % saved)
        for key in sorted(set(want) | set(got)):
            if want.get(key) != got.get(key):
                print('  %s: want %s, got %s' % (key, want.get(key), got.get(key)))
        sys.exit(1)
    print('walkthrough: %s: %d files identical by sha256' % (saved, len(got)))
PY
fi
if [ "$mode" = all ] || [ "$mode" = walkthrough ]; then
  bash scripts/walkthrough-filesystems.sh "$build" "$out" "$work"
fi
if [ "$mode" = main ] || [ "$mode" = walkthrough ]; then
  ls -1 "$out"
  exit 0
fi
# The sample's file systems hold no pictures, so for Zediziz a copy gets a
# few small files written into its unpartitioned tail (after sector 165888):
# something to find, preview and save.
cp --sparse=always "$work/sample-disk.img" "$work/carve-disk.img"
python3 - "$work/carve-disk.img" <<'PY'
import struct, sys, zlib
def png(w, h):
    rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (x * 255 // w, y * 255 // h, 160)) for y in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
def bmp(w, h):
    pixels = b"".join(bytes(v for x in range(w) for v in (200, x * 255 // w, y * 255 // h)) for y in range(h))
    return b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels
text = b"BT /F1 24 Tf 40 100 Td (Recovered by Zediziz) Tj ET"
pdf = (b"%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
       b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R>>endobj\n"
       b"4 0 obj<</Length %d>>stream\n%s\nendstream endobj\ntrailer<</Root 1 0 R>>\n%%%%EOF\n" % (len(text), text))
with open(sys.argv[1], "r+b") as disk:
    for sector, data in ((170000, png(320, 200)), (171000, png(64, 64)), (172000, bmp(96, 64)), (173000, pdf)):
        disk.seek(sector * 512)
        disk.write(data)
PY

# Zediziz: every page after a scan of the sample disk. It only runs beside
# the main program, so its instance lock is held here for the run; the class
# name names nobody, so the notices go nowhere.
if [ -x "$build/bin/zediziz" ]; then
  mkdir -p -m 700 "$work/run"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" flock "$work/run/GlobalMutexHM-WIN.lock" \
    env XDG_RUNTIME_DIR="$work/run" "$build/bin/zediziz" --screenshot "$out" --image "$work/carve-disk.img" \
    "Afx:screenshots" | tee "$work/zediziz.log"
  for page in disk file-types scanning found preview saving-options saving; do
    if ! grep -q "/zediziz-$page.png\$" "$work/zediziz.log"; then
      echo "screenshots: the Zediziz run did not capture zediziz-$page.png" >&2
      exit 1
    fi
  done
fi
ls -1 "$out"
