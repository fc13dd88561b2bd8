#!/usr/bin/env bash
# Screenshots of zarorura on the bundled sample disk: runs the wizard on the
# image under a virtual X server, scans its XFS volume and saves PNGs of the
# wizard pages and the main window into docs/screenshots/; then grabs the
# find, properties, preview, saving and rename windows offscreen.
#   scripts/screenshots.sh [BUILD_DIR] [all|main|dialogs]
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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xz -dc samples/sample-disk.img.xz >"$work/sample-disk.img"
mkdir -p "$out" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
# A private lock folder, settings folder and node-store folder, so a running
# copy of the program and the user's settings are left alone.
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config TMPDIR=$work
xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/bin/zarorura" --screenshot "$out" --image "$work/sample-disk.img" | tee "$work/run.log"
if grep -q '^FAILED' "$work/run.log"; then
  echo "screenshots: the scripted run failed" >&2
  exit 1
fi
ls -1 "$out"
