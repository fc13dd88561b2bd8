#!/usr/bin/env bash
# The engine knows the readers only through their table: no file of engine/
# includes a header of readers/. The carving library lies below both the
# raw volume and Zediziz: it includes neither, nor any other reader.
# Usage: engine_includes_no_reader.sh SOURCE_DIR
set -euo pipefail
hits=$(grep -rn '#include "readers/' "$1/engine" || true)
if [ -n "$hits" ]; then
  echo "FAIL: the engine includes readers:" >&2
  echo "$hits" >&2
  exit 1
fi
hits=$(grep -rnE '#include "(readers|zediziz|app|cli)/' "$1/carving" || true)
if [ -n "$hits" ]; then
  echo "FAIL: the carving library includes a program or a reader:" >&2
  echo "$hits" >&2
  exit 1
fi
echo "the engine includes no reader; the carving library no program"
