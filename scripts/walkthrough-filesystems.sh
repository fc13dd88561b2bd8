#!/usr/bin/env bash
# The first-time user's walk through the desktop programs on every file
# system they read: one small volume per file system, made by that file
# system's own tools from one content tree, is opened in zarorura's wizard
# under a virtual X server, scanned, marked from the top and saved into a
# fresh folder; every saved file is compared by sha256 with the file it was
# made from. Then Zediziz scans a small disk holding a few hidden files and
# saves every find, each compared with what was hidden. The main window after
# each scan goes to OUT/walkthrough-<file system>.png.
#   scripts/walkthrough-filesystems.sh BUILD_DIR OUT_DIR [WORK_DIR]
# Run by `scripts/screenshots.sh BUILD walkthrough`; needs root (loop devices
# and FUSE mounts for exFAT and NTFS), Xvfb and the tools of
# scripts/install-deps.sh. Exits non-zero on the first failure.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath "$2")
parent=${3:-${TMPDIR:-/tmp}}
work=$(mktemp -d "$parent/walk-fs.XXXXXX")
xvfb_pid=
loop=
mnt=$work/mnt
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then fusermount -u "$mnt" 2>/dev/null || umount "$mnt" || true; fi
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "walkthrough: $*" >&2; exit 1; }
limit=300  # seconds for one program run; these volumes scan in a few

for tool in Xvfb mkfs.xfs mke2fs makefs mkfs.vfat mcopy mkfs.exfat mount.exfat-fuse mkntfs ntfs-3g xorriso; do
  command -v "$tool" >/dev/null || fail "needs $tool (scripts/install-deps.sh)"
done
[ "$(id -u)" = 0 ] || fail "needs root for the exFAT and NTFS mounts"
mkdir -p "$mnt" "$out"

# One content tree for all: a non-ASCII name, an empty file, files of one
# byte, of a few blocks and past the direct blocks, folders two deep.
content=$work/content
mkdir -p "$content/docs/deep" "$content/many"
python3 - "$content" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
files = {'café.txt': 2000, 'empty.bin': 0, 'one.bin': 1, 'blocks.bin': 70000, 'docs/page.txt': 5000,
         'docs/deep/large.bin': 400 * 1024 + 5, 'docs/deep/tail.bin': 3 * 1024 + 17}
files.update({'many/entry-%02d.dat' % i: 37 * i for i in range(30)})
for name, size in files.items():
    with open(os.path.join(root, name), 'wb') as f:
        f.write(rng.getrandbits(8 * size).to_bytes(size, 'little') if size else b'')
PY

# compare SAVED WANT: every file under WANT saved once with the same bytes,
# nothing else saved. The saver puts a volume's tree below its own folders
# ("#", "Root"); those are taken off the saved paths. HFS+ keeps its names
# decomposed (e + combining accent) and they are saved as kept, so names are
# compared in their composed form. The file system's own files (NTFS's $MFT
# and the rest) are left out by the saver unless asked for.
compare() {
  python3 - "$1" "$2" <<'PY'
import hashlib, os, sys, unicodedata
def tree(top, strip):
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top).split(os.sep)
            while strip and len(rel) > 1 and rel[0] in ('#', 'Root'):
                rel = rel[1:]
            with open(path, 'rb') as f:
                found[unicodedata.normalize('NFC', '/'.join(rel))] = hashlib.sha256(f.read()).hexdigest()
    return found
saved, want = tree(sys.argv[1], True), tree(sys.argv[2], False)
bad = [k for k in sorted(set(want) | set(saved)) if want.get(k) != saved.get(k)]
for key in bad:
    print('walkthrough:   %s: want %s, saved %s' % (key, want.get(key, 'nothing'), saved.get(key, 'nothing')))
if bad:
    sys.exit(1)
print('walkthrough: %d files identical by sha256' % len(saved))
PY
}

make_volume() {  # FS IMAGE
  local fs=$1 image=$2
  case $fs in
    xfs)
      python3 - "$content" >"$work/proto" <<'PY'
import os, sys
out = sys.stdout.buffer
out.write(b'/dev/null\n0 0\nd--755 0 0\n')
def walk(path, depth):
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name)
        pad, n = b' ' * depth, os.fsencode(name)
        if os.path.isdir(full):
            out.write(pad + n + b' d--755 0 0\n')
            walk(full, depth + 1)
            out.write(pad + b'$\n')
        else:
            out.write(pad + n + b' ---644 0 0 ' + os.fsencode(full) + b'\n')
walk(sys.argv[1], 1)
out.write(b'$\n')
PY
      truncate -s 64M "$image"
      TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -q -f -p "$work/proto" "$image" ;;
    ext4) mke2fs -q -F -t ext4 -d "$content" "$image" 16M ;;
    ufs2) makefs -t ffs -s 16m -o version=2 "$image" "$content" >/dev/null ;;
    fat32)
      mkfs.vfat -F 32 -s 1 -n WALK -C "$image" 40960 >/dev/null
      LC_ALL=C.UTF-8 mcopy -s -i "$image" "$content"/* ::/ ;;
    exfat)
      truncate -s 16M "$image"
      mkfs.exfat -L WALK "$image" >/dev/null
      loop=$(losetup -f --show "$image")
      mount.exfat-fuse -o noatime "$loop" "$mnt" >/dev/null 2>&1
      cp -r "$content"/. "$mnt"/
      umount "$mnt"
      losetup -d "$loop"
      loop= ;;
    ntfs)
      truncate -s 16M "$image"
      mkntfs -F -Q -q "$image" >/dev/null 2>&1
      ntfs-3g "$image" "$mnt"
      cp -r "$content"/. "$mnt"/
      fusermount -u "$mnt" ;;
    hfsplus)
      # xorriso wraps the HFS+ volume in an Apple partition map; the volume
      # is cut out of it: block size at 2 of the driver descriptor, then one
      # entry per block with its start at 8, its length at 12, its type at 48.
      xorriso -as mkisofs -quiet -hfsplus -o "$work/wrapped.iso" "$content" >/dev/null 2>&1
      python3 - "$work/wrapped.iso" "$image" <<'PY'
import struct, sys
iso = open(sys.argv[1], 'rb').read()
unit = struct.unpack('>H', iso[2:4])[0]
for i in range(1, struct.unpack('>I', iso[unit + 4:unit + 8])[0] + 1):
    entry = iso[i * unit:(i + 1) * unit]
    if entry[48:56] == b'Apple_HF':
        start, count = struct.unpack('>II', entry[8:16])
        open(sys.argv[2], 'wb').write(iso[start * unit:(start + count) * unit])
        break
else:
    sys.exit('no Apple_HFS partition in ' + sys.argv[1])
PY
      rm -f "$work/wrapped.iso" ;;
  esac
}

# A private X server for all the runs, stopped by the trap.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb gave no display number"
export DISPLAY=:$(head -n1 "$work/display")

summary=
for fs in xfs ext4 ufs2 fat32 exfat ntfs hfsplus; do
  echo "walkthrough: $fs"
  run=$work/$fs
  mkdir -p "$run/shots" "$run/runtime" "$run/config"
  chmod 700 "$run/runtime"
  make_volume "$fs" "$run/volume.img"
  # A first-time user: no settings, no lock of another copy, the node store in the run's folder.
  if ! XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/config TMPDIR=$run ZR_WALK_SAVE=$run/saved \
       ZR_WALK_SHOT=walkthrough-$fs.png timeout -k 10 "$limit" \
       "$build/bin/zarorura" --screenshot "$run/shots" --image "$run/volume.img" >"$run/log" 2>&1; then
    cat "$run/log" >&2
    fail "$fs: zarorura failed or took longer than $limit s"
  fi
  grep '^walkthrough:' "$run/log" || true
  if grep -q '^FAILED' "$run/log" || [ ! -s "$run/shots/walkthrough-$fs.png" ]; then
    cat "$run/log" >&2
    fail "$fs: the scripted run failed"
  fi
  compare "$run/saved" "$content" | tee "$run/compare" || fail "$fs: saved files differ from the volume's"
  cp "$run/shots/walkthrough-$fs.png" "$out/"
  summary+="$fs: $(grep -o '[0-9]* files' "$run/compare")"$'\n'
  rm -rf "$run"
done

# Zediziz: a 4 MiB disk of zeros with two PNG pictures, a BMP picture and a
# PDF document written at sector boundaries; every find is saved and must be
# one of them, and each of them must be found.
echo "walkthrough: zediziz"
run=$work/zediziz
mkdir -p -m 700 "$run" "$run/hidden" "$run/shots" "$run/runtime"
python3 - "$run/disk.img" "$run/hidden" <<'PY'
import os, struct, sys, zlib
def png(w, h):
    rows = b''.join(b'\0' + bytes(v for x in range(w) for v in (x * 255 // w, y * 255 // h, 160)) for y in range(h))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
def bmp(w, h):
    pixels = b''.join(bytes(v for x in range(w) for v in (200, x * 255 // w, y * 255 // h)) for y in range(h))
    return (b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
            + struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels)
text = b'BT /F1 24 Tf 40 100 Td (Recovered by Zediziz) Tj ET'
pdf = (b'%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n'
       b'3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R>>endobj\n'
       b'4 0 obj<</Length %d>>stream\n%s\nendstream endobj\ntrailer<</Root 1 0 R>>\n%%%%EOF\n' % (len(text), text))
with open(sys.argv[1], 'wb') as disk:
    disk.truncate(4 << 20)
    for sector, name, data in ((100, 'wide.png', png(320, 200)), (1000, 'small.png', png(64, 64)),
                               (2000, 'picture.bmp', bmp(96, 64)), (3000, 'document.pdf', pdf)):
        disk.seek(sector * 512)
        disk.write(data)
        open(os.path.join(sys.argv[2], name), 'wb').write(data)
PY
# Zediziz runs only beside the main program: its instance lock is held here.
if ! QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$run/runtime ZD_WALK_SAVE=$run/saved timeout -k 10 "$limit" \
     flock "$run/runtime/GlobalMutexHM-WIN.lock" env XDG_RUNTIME_DIR="$run/runtime" \
     "$build/bin/zediziz" --screenshot "$run/shots" --image "$run/disk.img" "Afx:walkthrough" >"$run/log" 2>&1; then
  cat "$run/log" >&2
  fail "zediziz: failed or took longer than $limit s"
fi
python3 - "$run/saved" "$run/hidden" <<'PY' | tee "$run/compare" || fail "zediziz: saved finds differ from the hidden files"
import hashlib, os, sys
def sums(top):
    found = {}
    for folder, _, files in os.walk(top):
        for name in files:
            with open(os.path.join(folder, name), 'rb') as f:
                found.setdefault(hashlib.sha256(f.read()).hexdigest(), []).append(os.path.relpath(os.path.join(folder, name), top))
    return found
saved, hidden = sums(sys.argv[1]), sums(sys.argv[2])
bad = False
for digest, names in hidden.items():
    if digest not in saved:
        print('walkthrough:   %s: not saved (no saved file has its sha256 %s)' % (names[0], digest))
        bad = True
for digest, names in saved.items():
    if digest not in hidden or len(names) > 1:
        print('walkthrough:   saved %s: not one of the hidden files once (sha256 %s)' % (', '.join(names), digest))
        bad = True
if bad:
    sys.exit(1)
print('walkthrough: %d files identical by sha256' % sum(len(n) for n in saved.values()))
PY
cp "$run/shots/zediziz-found.png" "$out/walkthrough-zediziz.png"
summary+="zediziz: $(grep -o '[0-9]* files' "$run/compare")"$'\n'
printf 'walkthrough: every saved file checked:\n%s' "$summary"
