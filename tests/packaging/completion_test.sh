#!/usr/bin/env bash
# The bash completion of zarorura-cli, sourced into a plain bash and driven the
# way bash drives it (COMP_WORDS / COMP_CWORD): commands, options per command,
# fixed values, folders for --out, files for the source; and every option a
# command's --help lists is offered for that command.
# Usage: completion_test.sh COMPLETION_FILE ZARORURA_CLI
set -euo pipefail
completion=${1:?completion file}
cli=${2:?zarorura-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=/dev/null
source "$completion"
function=$(complete -p zarorura-cli | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || fail "no completion function registered for zarorura-cli"

# Offers for the words given, the last being the word under the cursor; one a line, sorted.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" zarorura-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}
expect() {
  local want=$1
  shift
  local got
  got=$(offers "$@")
  [ "$got" = "$(printf '%b' "$want")" ] || fail "completing '$*': got [$(echo "$got" | tr '\n' ' ')], want [$(printf '%b' "$want" | tr '\n' ' ')]"
}

mkdir "$work/saved" "$work/saved two"
: > "$work/disk.img"
: > "$work/disk two.img"

expect 'carve\ncat\nlist\nrecover\nsearch\nvolumes' zarorura-cli ""
expect 'recover' zarorura-cli re
expect '--version' zarorura-cli --v
expect '--on-clash\n--out' zarorura-cli recover "$work/disk.img" --o
expect 'ask\nrename-all\nskip-all' zarorura-cli recover --on-clash ""
expect 'bodyfile' zarorura-cli list disk.img --format b
expect 'deep\nnormal\nraw\nturbo' zarorura-cli cat --scan ""
expect 'all' zarorura-cli list disk.img --volume ""
expect '' zarorura-cli cat disk.img --volume ""
expect '--quick' zarorura-cli search disk.img --q
# Folders only after --out, in both spellings; names with spaces stay whole.
expect "$work/saved\n$work/saved two" zarorura-cli carve "$work/disk.img" --out "$work/"
expect "$work/saved\n$work/saved two" zarorura-cli recover --out = "$work/s"
# The source and files an option names: files (and folders to go through).
expect "$work/disk two.img\n$work/disk.img" zarorura-cli volumes "$work/d"
expect "$work/disk two.img\n$work/disk.img" zarorura-cli list --tree-info "$work/d"
# A value typed freely gets no offers; a flag before the cursor is no option value.
expect '' zarorura-cli carve disk.img --types ""
expect "$work/disk two.img\n$work/disk.img" zarorura-cli list --json "$work/d"

# Every option of every command's --help is offered for that command.
for command in volumes search carve list cat recover; do
  offered=$(offers zarorura-cli "$command" --)
  for option in $("$cli" "$command" --help | grep -E '^ +-' | sed -E 's/^ +//; s/ .*//' | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qx -- "$option" <<< "$offered" || fail "$command: $option is in --help but not completed"
  done
done
echo "completion ok"
