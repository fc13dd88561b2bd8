#!/usr/bin/env bash
# Runs the command line over a corpus of damaged ext2/3/4 images (each made
# damaged on purpose: bad superblocks, looping folders, broken extent trees,
# orphan lists, damaged journals ...): `recover` of the normal scan, and
# `list` with the deep and the Turbo Scan. Each run is judged:
#   crash   a signal or a sanitizer report
#   hang    no end within 60 s
#   said    exit 1 (damage reported) or 2 (refused as no volume it can read)
#   quiet   exit 0
# and e2fsck -fn is asked for its own view of each image: "quiet" runs on
# images e2fsck finds damaged are listed, for reading one by one (much of
# what e2fsck repairs, a wrong free count say, loses no file).
# Usage: ext-corpus.sh CLI CORPUS_DIR WORKDIR
# Writes WORKDIR/results.tsv (image scan exit verdict maxrss-KiB e2fsck-exit)
# and prints a summary.
set -uo pipefail
cli=$(realpath "$1") corpus=$(realpath "$2") work=$3
mkdir -p "$work"
work=$(realpath "$work")
scratch=$(mktemp -d "$work/corpus.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
results=$work/results.tsv
: > "$results"

for packed in "$corpus"/*.img.gz "$corpus"/*.img.bz2; do
  [ -f "$packed" ] || continue
  name=$(basename "$packed")
  image=$scratch/image.img
  case $packed in
    *.gz) gzip -dc "$packed" > "$image" ;;
    *.bz2) bzip2 -dc "$packed" > "$image" ;;
  esac
  fsck=0
  timeout 30 e2fsck -fn "$image" < /dev/null > /dev/null 2>&1 || fsck=$?
  for scan in normal deep turbo; do
    rm -rf "$scratch/out"
    if [ $scan = normal ]; then
      /usr/bin/time -f '%M' -o "$scratch/rss" timeout 60 "$cli" recover "$image" --volume 0 --out "$scratch/out" \
        --on-clash rename-all > "$scratch/log" 2>&1
    else
      /usr/bin/time -f '%M' -o "$scratch/rss" timeout 60 "$cli" list "$image" --volume 0 --scan $scan \
        > "$scratch/log" 2>&1
    fi
    code=$?
    rss=$(grep -E '^[0-9]+$' "$scratch/rss" | tail -1)
    verdict=quiet
    [ $code -eq 1 ] || [ $code -eq 2 ] && verdict=said
    [ $code -eq 124 ] && verdict=hang
    [ $code -ge 128 ] && verdict=crash
    grep -q "AddressSanitizer\|runtime error:\|Command terminated by signal" "$scratch/log" "$scratch/rss" && verdict=crash
    case $verdict in crash|hang) cp "$image" "$work/$name.$scan.$verdict.img"; cp "$scratch/log" "$work/$name.$scan.log" ;; esac
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$scan" "$code" "$verdict" "${rss:-0}" "$fsck" >> "$results"
  done
done
echo "scan	runs	crash	hang	said	quiet	quiet-where-e2fsck-repairs	max-rss-MiB"
awk -F'\t' '{ n[$2]++; c[$2 FS $4]++; if ($4 == "quiet" && $6 >= 4) q[$2]++; if ($5 > m[$2]) m[$2] = $5 } END {
  for (s in n) printf "%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", s, n[s], c[s FS "crash"], c[s FS "hang"], c[s FS "said"],
    c[s FS "quiet"], q[s], m[s] / 1024 }' "$results" | sort
