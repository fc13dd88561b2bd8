#!/usr/bin/env bash
# Screenshots of zarorura and zediziz on the bundled sample disk: runs the wizard on the
# image under a virtual X server, scans its XFS volume and saves PNGs of the
# wizard pages and the main window into docs/screenshots/; grabs the find,
# properties, preview, saving and rename windows offscreen; then runs zediziz
# through every page after a scan of the same disk.
#   scripts/screenshots.sh [BUILD_DIR] [all|main|dialogs|zediziz]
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
if [ "$mode" = main ]; then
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
