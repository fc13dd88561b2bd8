#!/usr/bin/env bash
# The engine knows the readers only through their table: no file of engine/
# includes a header of readers/.
# Usage: engine_includes_no_reader.sh SOURCE_DIR
set -euo pipefail
hits=$(grep -rn '#include "readers/' "$1/engine" || true)
if [ -n "$hits" ]; then
  echo "FAIL: the engine includes readers:" >&2
  echo "$hits" >&2
  exit 1
fi
echo "the engine includes no reader"
