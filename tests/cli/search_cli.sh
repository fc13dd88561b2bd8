#!/usr/bin/env bash
# zarorura-cli search on the wiped-table images: the volumes listed as
# `volumes` lists them, the range checks, and the exit statuses.
# Usage: search_cli.sh CLI IMAGE_DIR
set -uo pipefail
cli=${1:?cli}
images=${2:?image folder}
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; failures=$((failures + 1))
  fi
}
starts() { grep -o '"start": [0-9]*' | grep -o '[0-9]*' | tr '\n' ' '; }

out=$("$cli" search "$images/wiped_table.img" --json 2>/dev/null); status=$?
check "quick status" 0 "$status"
check "quick starts" "2048 32193 " "$(echo "$out" | starts)"
check "quick keys" 2 "$(echo "$out" | grep -c '"type": "volume", "source": ".*", "index": [0-9]*, "kind": [0-9]*, "kind_name": ".*", "name": ".*", "found_location"')"
check "summary last" '"type": "summary"' "$(echo "$out" | tail -n 1 | grep -o '"type": "summary"')"

out=$("$cli" search "$images/xfs_tail.img" --thorough --first 19000 --last 20050 --json 2>/dev/null)
check "thorough xfs" "20001 " "$(echo "$out" | starts)"

out=$("$cli" search "$images/ntfs_no_boot.img" --thorough 2>/dev/null)
check "ntfs table row" "ntfs 2048 2048 40952 512 2" "$(echo "$out" | awk 'NR == 2 {print $3, $4, $5, $6, $7, $8}')"

err=$("$cli" search "$images/xfs_tail.img" --thorough --first 5 --last 4 2>&1 >/dev/null); status=$?
check "bad range status" 2 "$status"
check "bad range text" 1 "$(echo "$err" | grep -c 'End sector should be greater than start sector')"

"$cli" search "$images/xfs_tail.img" --quick --thorough >/dev/null 2>&1; status=$?
check "both methods refused" 2 "$status"

err=$("$cli" search "$images/wiped_table.img" 2>&1 >/dev/null)
check "no progress off a terminal" 0 "$(echo "$err" | grep -c '%')"
check "end text" 1 "$(echo "$err" | grep -c 'Quick scan of drives completed.')"

echo "$((10 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
