#!/usr/bin/env bash
# Takes the pictures in docs/screenshots/ with the offscreen platform: each
# desktop program runs a scripted session on the bundled sample disk.
#   scripts/screenshots.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/screenshots
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xz -dc samples/sample-disk.img.xz > "$work/sample-disk.img"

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

# Zarorura: the wizard pages and the main window after a scan.
if [ -x "$build/bin/zarorura" ]; then
  XDG_RUNTIME_DIR="$work" "$build/bin/zarorura" --screenshot "$out" --image "$work/sample-disk.img"
fi

# Zediziz: every page after a scan of the sample disk. It only runs beside
# the main program, so its instance lock is held here for the run; the class
# name names nobody, so the notices go nowhere.
if [ -x "$build/bin/zediziz" ]; then
  mkdir -p -m 700 "$work/run"
  XDG_RUNTIME_DIR="$work/run" flock "$work/run/GlobalMutexHM-WIN.lock" \
    env XDG_RUNTIME_DIR="$work/run" "$build/bin/zediziz" --screenshot "$out" --image "$work/carve-disk.img" \
    "Afx:screenshots"
fi
ls -1 "$out"
