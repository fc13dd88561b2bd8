#!/usr/bin/env bash
# Quick start: installs what is missing, builds a Release, and runs the
# recovery engine on the bundled sample disk image.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target zarorura-cli

work="${TMPDIR:-/tmp}/zarorura-demo"
mkdir -p "$work"
image="$work/sample-disk.img"
xz -dc samples/sample-disk.img.xz > "$image"

echo
echo "== Volumes on the sample disk ($image)"
build/bin/zarorura-cli volumes "$image"

echo
echo "== Folder tree of the XFS volume (volume 0)"
build/bin/zarorura-cli list "$image" --volume 0

echo
echo "== One file of it: Root/Documents/readme.txt"
build/bin/zarorura-cli cat "$image" --volume 0 Root/Documents/readme.txt

echo
echo "== Recovering every file of volume 0 (XFS)"
recovered="$work/recovered"
rm -rf "$recovered"
build/bin/zarorura-cli recover "$image" --volume 0 --out "$recovered" --on-clash rename-all | tail -n 3
echo
echo "Recovered files are in $recovered/recovered"
