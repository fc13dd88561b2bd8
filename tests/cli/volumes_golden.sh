#!/usr/bin/env bash
# Golden output of `zarorura-cli volumes` on the real fixture disks (JSON
# lines without the "source" key, which names the build's own path), and its
# behaviour on bad input. Usage: volumes_golden.sh CLI FIXTURES GOLDEN_DIR
set -euo pipefail
cli=$1 fixtures=$2 golden=$3
status=0

for disk in mbr-disk gpt-disk; do
  # Identifiers are made afresh with every fixture image: only their presence is compared.
  if ! diff -u "$golden/$disk.volumes.json" <("$cli" volumes "$fixtures/$disk.img" --json |
                                                    sed -e 's/"source": "[^"]*", //' \
                                                        -e 's/"uuid": "[0-9A-Fa-f-]*[0-9A-Fa-f]"/"uuid": "(made by mkfs)"/'); then
    echo "FAIL: volumes --json differs for $disk"; status=1
  fi
done

# A bare volume: probed as one volume filling the source, and said so.
err=$("$cli" volumes "$fixtures/bare-xfs.img" --json 2>&1 >/dev/null)
out=$("$cli" volumes "$fixtures/bare-xfs.img" --json 2>/dev/null)
if [[ "$err" != *"whole source"* ]] || [[ "$out" != *'"kind_name": "xfs"'* ]] || [[ "$out" != *'"start": 0'* ]]; then
  echo "FAIL: bare volume: stdout=$out stderr=$err"; status=1
fi

# A missing source: one line on stderr, nothing on stdout, exit status 2.
set +e
out=$("$cli" volumes "$fixtures/does-not-exist.img" 2>/tmp/zr-cli-err.$$)
code=$?
set -e
lines=$(wc -l < /tmp/zr-cli-err.$$)
rm -f /tmp/zr-cli-err.$$
if [ "$code" -ne 2 ] || [ -n "$out" ] || [ "$lines" -ne 1 ]; then
  echo "FAIL: missing source: exit $code, stdout '$out', $lines stderr lines"; status=1
fi
exit $status
