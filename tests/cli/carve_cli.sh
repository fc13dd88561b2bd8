#!/usr/bin/env bash
# zarorura-cli carve on the carving image: plain saving gives byte-identical
# files, --zip gives archives that pass unzip -t, selection and usage errors.
# Usage: carve_cli.sh ZARORURA_CLI FIXTURE_DIR
set -euo pipefail
cli=${1:?cli}
fixtures=${2:?fixture folder}
image=$fixtures/carve.img
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/plain"
"$cli" carve "$image" --out "$work/plain" --json > "$work/found.json" 2> "$work/stderr"
grep -q "Scanning: 100%" "$work/stderr" || fail "no progress percentage on stderr"
python3 - "$work/found.json" "$work/plain" "$fixtures/carve.tsv" "$fixtures/carve-files" <<'PY' || fail "saved files differ"
import json, sys, os
found, out, manifest, files = sys.argv[1:]
by_sector = {}
for line in open(manifest):
    name, sector, size = line.split()
    by_sector[int(sector)] = (name, int(size))
exact = 0
for f in json.load(open(found)):
    assert set(f) == {"path", "start_sector", "size", "extension", "category", "exact"}, f
    saved = os.path.join(out, f["path"])
    assert os.path.getsize(saved) == f["size"], f
    name, size = by_sector[f["start_sector"]]
    if f["size"] == size:
        original = open(os.path.join(files, name), "rb").read()
        assert open(saved, "rb").read() == original, name
        exact += 1
assert exact >= 15, exact
PY

mkdir "$work/zip"
"$cli" carve "$image" --out "$work/zip" --zip > "$work/zip.txt" 2>/dev/null
ls "$work/zip"/*.zip > /dev/null || fail "no archive"
for archive in "$work/zip"/*.zip; do unzip -tq "$archive" > /dev/null || fail "unzip -t $archive"; done
[ ! -e "$work/zip/Zediziz 0" ] || fail "output folder left beside the archive"

mkdir "$work/png"
"$cli" carve "$image" --out "$work/png" --types png,TIF --json > "$work/png.json" 2>/dev/null
python3 -c "
import json, sys
exts = sorted(f['extension'] for f in json.load(open('$work/png.json')))
assert exts == ['png', 'tif', 'tif'], exts" || fail "--types selection"

set +e
"$cli" carve "$image" --out "$work" --max-size 5TB > /dev/null 2>&1; [ $? -eq 2 ] || fail "bad --max-size accepted"
"$cli" carve "$image" --out "$work" --types nosuch > /dev/null 2>&1; [ $? -eq 2 ] || fail "unknown type accepted"
"$cli" carve "$work/missing.img" --out "$work" > /dev/null 2>&1; [ $? -eq 2 ] || fail "missing source accepted"
"$cli" carve "$image" --out "$work/nosuch" > /dev/null 2> "$work/nosuch.err"; [ $? -eq 2 ] || fail "missing destination accepted"
grep -q "Invalid path to save data." "$work/nosuch.err" && ! grep -q Scanning "$work/nosuch.err" ||
  fail "missing destination not reported before the scan"
echo "carve cli ok"
