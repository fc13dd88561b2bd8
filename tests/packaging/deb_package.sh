#!/usr/bin/env bash
# The Debian package: cpack -G DEB over the build, unpacked into an empty root
# (dpkg-deb -x), and the programs run from that root: --version, the manual
# page, and carve on a fixture image with the catalogue of the root's
# share/zarorura (the build tree's is out of reach: taken away, carve fails).
# Usage: deb_package.sh BUILD_DIR FIXTURE_DIR INSTALLED_DATA_FOLDER
# Exits 77 (skipped) when cpack or dpkg-deb is missing.
set -euo pipefail
build=${1:?build folder}
fixtures=${2:?fixture folder}
installed=${3:?configured data folder}
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed (apt-get install dpkg-dev cmake)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${#debs[@]} packages"
deb=${debs[0]}

# Metadata: the project's version, dependencies found by dpkg-shlibdeps.
version=$("$build/bin/zarorura-cli" --version | awk 'NR == 1 { print $2 }')
[ "$(dpkg-deb -f "$deb" Package)" = zarorura ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), program $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no shared-library dependencies: $(dpkg-deb -f "$deb" Depends)"

root=$work/root
mkdir "$root"
dpkg-deb -x "$deb" "$root"
programs=(zarorura-cli)
data=(Signature)
[ -x "$build/bin/zarorura" ] && programs+=(zarorura zediziz) && data+=(stips.txt help/index.htm)
for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program missing"
  ! ldd "$root/usr/bin/$program" | grep 'not found' || fail "$program: libraries not found"
done
for file in "${data[@]}"; do [ -f "$root/usr/share/zarorura/$file" ] || fail "usr/share/zarorura/$file missing"; done
for file in bash-completion/completions/zarorura-cli doc/zarorura/README.md doc/zarorura/formats/carving.md; do
  [ -f "$root/usr/share/$file" ] || fail "usr/share/$file missing"
done
if [ -x "$build/bin/zarorura" ]; then
  for entry in zarorura zediziz; do
    desktop=$root/usr/share/applications/$entry.desktop
    [ -f "$desktop" ] || fail "$entry.desktop missing"
    grep -qx "Exec=$entry" "$desktop" || fail "$entry.desktop does not start $entry"
    if command -v desktop-file-validate > /dev/null; then desktop-file-validate "$desktop" || fail "$entry.desktop"; fi
  done
fi
# Nothing of the build's own tools or tests.
extra=$(find "$root/usr/bin" -type f | sed "s|$root/usr/bin/||" | grep -vxE 'zarorura-cli|zarorura|zediziz' || true)
[ -z "$extra" ] || fail "unexpected programs in usr/bin: $extra"

[ "$("$root/usr/bin/zarorura-cli" --version)" = "zarorura-cli $version" ] || fail "--version from the root"

if [ -f "$build/man/zarorura-cli.1.gz" ]; then
  page=$root/usr/share/man/man1/zarorura-cli.1.gz
  [ -f "$page" ] || fail "manual page not installed"
  zcat "$page" | grep -q '^\.TH ZARORURA-CLI "1"' || fail "manual page header"
  zcat "$page" | grep -q "zarorura-cli $version" || fail "manual page version"
  if command -v man > /dev/null; then
    man -l "$page" 2> "$work/man.err" | col -b > "$work/man.txt" || { cat "$work/man.err" >&2; fail "man -l"; }
    for heading in NAME SYNOPSIS COMMANDS "SEE ALSO"; do
      grep -q "^$heading" "$work/man.txt" || fail "man -l: no $heading"
    done
    grep -q -- '--allow-same-device' "$work/man.txt" || fail "man -l: the commands' options are missing"
  fi
else
  echo "help2man was not found at configure time: no manual page to check"
fi

# carve from the root: the catalogue comes from root/usr/share/zarorura.
mkdir "$work/carved"
"$root/usr/bin/zarorura-cli" carve "$fixtures/carve.img" --out "$work/carved" --types png,tif --json \
  > "$work/carved.json" 2> "$work/carve.err" || { cat "$work/carve.err" >&2; fail "carve from the root"; }
python3 -c "
import json, sys
found = sorted(r['extension'] for r in map(json.loads, open('$work/carved.json')) if r.get('type') == 'find')
assert found == ['png', 'tif', 'tif'], found" || fail "carve from the root found other files"
if [ ! -e "$installed/Signature" ]; then
  mv "$root/usr/share/zarorura/Signature" "$work/Signature"
  set +e
  "$root/usr/bin/zarorura-cli" carve "$fixtures/carve.img" --out "$work/carved" > /dev/null 2> "$work/none.err"
  status=$?
  set -e
  [ $status -eq 2 ] && grep -qF "($root/usr/bin/Signature)" "$work/none.err" ||
    fail "carve without the root's catalogue: status $status, $(cat "$work/none.err")"
fi
echo "package ok: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
