#!/usr/bin/env bash
# zarorura-cli carve on the carving image: plain saving gives byte-identical
# files, --zip gives archives that pass unzip -t, --exact-out saves into the
# folder itself, --hash and --dfxml describe what was saved, selection and
# usage errors.
# Usage: carve_cli.sh ZARORURA_CLI FIXTURE_DIR
set -euo pipefail
cli=${1:?cli}
fixtures=${2:?fixture folder}
image=$fixtures/carve.img
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
here=$(dirname "$0")

mkdir "$work/plain"
"$cli" carve "$image" --out "$work/plain" --json > "$work/found.json" 2> "$work/stderr"
! grep -q "%" "$work/stderr" || fail "progress on stderr that is no terminal: $(cat "$work/stderr")"
python3 "$here/json_lines.py" "$work/found.json" > /dev/null || fail "carve --json lines"
python3 - "$work/found.json" "$work/plain" "$fixtures/carve.tsv" "$fixtures/carve-files" <<'PY' || fail "saved files differ"
import json, sys, os
found, out, manifest, files = sys.argv[1:]
by_sector = {}
for line in open(manifest):
    name, sector, size = line.split()
    by_sector[int(sector)] = (name, int(size))
exact = 0
records = [json.loads(line) for line in open(found)]
assert records[-1]["type"] == "summary" and records[-1]["saved"] == len(records) - 1, records[-1]
for f in records[:-1]:
    assert set(f) == {"schema", "type", "source", "path", "start_sector", "size", "extension", "category", "exact"}, f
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
exts = sorted(f['extension'] for f in map(json.loads, open('$work/png.json')) if f['type'] == 'find')
assert exts == ['png', 'tif', 'tif'], exts" || fail "--types selection"

# --exact-out: the finds go into the folder itself; their digests match the
# saved files, and the DFXML report's byte runs give the same bytes.
mkdir "$work/exact"
"$cli" carve "$image" --out "$work/exact" --exact-out --hash sha256 --dfxml "$work/carve.xml" --json \
  > "$work/exact.json" 2> /dev/null || fail "exact-out: exit $?"
[ -d "$work/exact/Raw Data" ] && [ -z "$(ls -d "$work/exact"/Zediziz* 2> /dev/null)" ] || fail "exact-out: $(ls "$work/exact")"
python3 - "$work/exact.json" "$work/exact" <<'PY' || fail "--hash sha256"
import hashlib, json, os, sys
finds = [r for r in map(json.loads, open(sys.argv[1])) if r["type"] == "find"]
assert len(finds) >= 15, len(finds)
for f in finds:
    assert hashlib.sha256(open(os.path.join(sys.argv[2], f["path"]), "rb").read()).hexdigest() == f["sha256"], f
PY
python3 "$here/dfxml_check.py" "$work/carve.xml" "$image" "$work/exact" 15 > /dev/null || fail "carve DFXML"
# In text the digest is a sha256sum line per saved file.
mkdir "$work/text"
"$cli" carve "$image" --out "$work/text" --exact-out --hash md5 --types png 2> /dev/null | grep -E '^[0-9a-f]{32}  ' |
  md5sum -c --quiet - || fail "--hash md5 text lines"
"$cli" carve "$image" --out "$work/text" --zip --hash md5 > /dev/null 2>&1 && fail "--hash with --zip accepted"

set +e
"$cli" carve "$image" --out "$work" --max-size 5TB > /dev/null 2>&1; [ $? -eq 2 ] || fail "bad --max-size accepted"
"$cli" carve "$image" --out "$work" --types nosuch > /dev/null 2>&1; [ $? -eq 2 ] || fail "unknown type accepted"
"$cli" carve "$work/missing.img" --out "$work" > /dev/null 2>&1; [ $? -eq 2 ] || fail "missing source accepted"
"$cli" carve "$image" --out "$work/nosuch" > /dev/null 2> "$work/nosuch.err"; [ $? -eq 2 ] || fail "missing destination accepted"
grep -q "Invalid path to save data." "$work/nosuch.err" && ! grep -q Scanning "$work/nosuch.err" ||
  fail "missing destination not reported before the scan"
echo "carve cli ok"
