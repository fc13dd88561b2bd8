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

# Zarorura: the wizard pages and the main window after a scan.
if [ -x "$build/bin/zarorura" ]; then
  XDG_RUNTIME_DIR="$work" "$build/bin/zarorura" --screenshot "$out" --image "$work/sample-disk.img"
fi

# Zediziz: every page after a scan of the sample disk. It only runs beside
# the main program, so its instance lock is held here for the run; the class
# name names nobody, so the notices go nowhere.
if [ -x "$build/bin/zediziz" ]; then
  mkdir -p "$work/run"
  XDG_RUNTIME_DIR="$work/run" flock "$work/run/GlobalMutexHM-WIN.lock" \
    env XDG_RUNTIME_DIR="$work/run" "$build/bin/zediziz" --screenshot "$out" --image "$work/sample-disk.img" \
    "Afx:screenshots"
fi
ls -1 "$out"
