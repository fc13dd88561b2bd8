#!/usr/bin/env bash
# The command line's exit statuses and error lines: bad sources and output
# folders, a reader of stdout that goes away, SIGINT/SIGTERM, --version, and
# a folder of the destination that cannot be entered. Cases that need
# another user (setpriv), a pty (python3) or a read-only bind mount (root)
# are skipped with a line when the machine cannot run them.
# Usage: errors_cli.sh CLI VERSION
set -uo pipefail
cli=$1 version=$2
command -v mkfs.ext4 > /dev/null || { echo "SKIP: mkfs.ext4 is not installed"; exit 77; }
work=$(mktemp -d)
cleanup() {
  mountpoint -q "$work/rodst" 2> /dev/null && umount "$work/rodst"
  mountpoint -q "$work/small" 2> /dev/null && umount "$work/small"
  chmod -R u+rwx "$work" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
status=0
fail() { echo "FAIL: $*"; status=1; }
skipped() { echo "skipped: $*"; }

mkdir -p "$work/content/docs"
printf 'kept safe\n' > "$work/content/docs/note.txt"
head -c 1048576 /dev/urandom > "$work/content/big.bin"
truncate -s 16M "$work/disk.img"
mkfs.ext4 -q -F -d "$work/content" "$work/disk.img" || { echo "SKIP: mkfs.ext4 -d failed"; exit 77; }
chmod 644 "$work/disk.img"
img=$work/disk.img
touch "$work/a-file"
mkdir -p "$work/a-folder"

# Bad input: exit 2, one line on stderr with the system's words or the
# designed text, nothing on stdout.
# name | expected stderr (glob) | command...
while IFS='|' read -r name expected args; do
  [ -z "$name" ] && continue
  eval "set -- $args"
  out=$("$cli" "$@" 2> "$work/err")
  code=$?
  err=$(cat "$work/err")
  [ "$code" = 2 ] || fail "$name: exit $code, not 2 ($err)"
  # shellcheck disable=SC2053
  [[ "$err" == $expected ]] || fail "$name: stderr: $err"
  [ "$(wc -l < "$work/err")" = 1 ] || fail "$name: not one line: $err"
  [ -z "$out" ] || fail "$name: stdout: $out"
done <<EOF
missing source|zarorura-cli: cannot open $work/none.img: No such file or directory|recover "$work/none.img" --volume 0 --out "$work/o1"
missing source, list|zarorura-cli: cannot open $work/none.img: No such file or directory|list "$work/none.img" --volume 0
folder as source|zarorura-cli: $work/a-folder is a folder; give a block device or a disk-image file|recover "$work/a-folder" --volume 0 --out "$work/o2"
/dev/null as source|zarorura-cli: /dev/null is neither a block device nor a disk-image file|cat /dev/null --volume 0 Root/big.bin
--out a regular file|zarorura-cli: --out $work/a-file is a file, not a folder|recover "$img" --volume 0 --out "$work/a-file"
--out below a regular file|zarorura-cli: cannot save into $work/a-file/sub: *|recover "$img" --volume 0 --out "$work/a-file/sub"
EOF
[ ! -e "$work/o1" ] && [ ! -e "$work/o2" ] || fail "a refused recover made its --out folder"

# --version: the project's version, exit 0.
v=$("$cli" --version 2>&1)
[ $? = 0 ] && [ "$v" = "zarorura-cli $version" ] || fail "--version: $v"

# A reader of stdout that stops reading: quiet, exit 0. The file is larger
# than a pipe holds, so the copy always meets the closed pipe.
"$cli" cat "$img" --volume 0 Root/big.bin 2> "$work/err" | head -c 10 > /dev/null
code=${PIPESTATUS[0]}
[ "$code" = 0 ] || fail "cat | head -c 10: exit $code"
[ ! -s "$work/err" ] || fail "cat | head -c 10: stderr: $(cat "$work/err")"
"$cli" recover "$img" --volume 0 --out "$work/piped" 2> "$work/err" | head -n 1 > /dev/null
code=${PIPESTATUS[0]}
[ "$code" = 0 ] && [ ! -s "$work/err" ] || fail "recover | head -n 1: exit $code, stderr $(cat "$work/err")"
cmp -s "$work/piped/recovered/big.bin" "$work/content/big.bin" || fail "recover | head -n 1: the save did not complete"

# The same with JSON lines: `list --json | head -c 10` ends quietly (its
# stderr holds the volume's count line alone).
"$cli" list "$img" --volume 0 --json 2> "$work/err" | head -c 10 > /dev/null
code=${PIPESTATUS[0]}
[ "$code" = 0 ] && [ "$(grep -vc '^Volume 0: ' "$work/err")" = 0 ] ||
  fail "list --json | head -c 10: exit $code, stderr $(cat "$work/err")"

# A destination that runs full (a 512 KiB tmpfs; root only): the save stops
# with one line saying so, no file cut short under its name, exit 1, and
# the summary still comes (in JSON too).
mkdir -p "$work/small"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=512k tmpfs "$work/small" 2> /dev/null; then
  "$cli" recover "$img" --volume 0 --out "$work/small/out" --json > "$work/full.json" 2> "$work/err"
  code=$?
  [ "$code" = 1 ] || fail "full destination: exit $code"
  [ "$(grep -c 'Saving stopped: the destination is full' "$work/err")" = 1 ] ||
    fail "full destination: not one line: $(cat "$work/err")"
  [ ! -e "$work/small/out/recovered/big.bin" ] || fail "full destination: big.bin left cut short"
  tail -n 1 "$work/full.json" | grep -q '"type": "summary", .*"completed": false, "interrupted": false, "exit_status": 1}' ||
    fail "full destination: summary $(tail -n 1 "$work/full.json")"
  umount "$work/small"
else
  skipped "full destination (needs root and tmpfs mounts)"
fi

# A stdout that refuses the bytes is a failure, in the system's words.
if [ -w /dev/full ]; then
  err=$("$cli" cat "$img" --volume 0 Root/docs/note.txt 2>&1 > /dev/full)
  code=$?
  [ "$code" = 1 ] && [ "$err" = "zarorura-cli: cannot write Root/docs/note.txt to standard output: No space left on device" ] ||
    fail "cat > /dev/full: exit $code: $err"
else
  skipped "cat > /dev/full (no /dev/full)"
fi

# A read-only file system (a read-only bind mount; root only).
mkdir -p "$work/rosrc" "$work/rodst"
if [ "$(id -u)" = 0 ] && mount --bind "$work/rosrc" "$work/rodst" 2> /dev/null &&
   mount -o remount,bind,ro "$work/rodst" 2> /dev/null; then
  err=$("$cli" recover "$img" --volume 0 --out "$work/rodst/out" 2>&1 > /dev/null)
  code=$?
  [ "$code" = 2 ] && [ "$err" = "zarorura-cli: cannot save into $work/rodst/out: Read-only file system" ] ||
    fail "read-only file system: exit $code: $err"
else
  skipped "read-only file system (needs root and bind mounts)"
fi

# As another user: a folder that user cannot write to is refused before the
# scan; a folder of the destination that user cannot enter is not saved
# into its parent instead.
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null &&
   setpriv --reuid=65534 --regid=65534 --clear-groups true 2> /dev/null; then
  nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  mkdir -p "$work/ro"
  chmod 555 "$work/ro"
  for out in "$work/ro" "$work/ro/out"; do
    err=$(nobody "$cli" recover "$img" --volume 0 --out "$out" 2>&1 > /dev/null)
    code=$?
    [ "$code" = 2 ] && [ "$err" = "zarorura-cli: cannot save into $out: Permission denied" ] ||
      fail "read-only folder $out: exit $code: $err"
  done
  # The whole volume (the folder within a whole-folder walk), a folder
  # marked whole, and a partly marked one: OUT | the folder | its parent | --select...
  while IFS='|' read -r shut folder parent select; do
    [ -z "$shut" ] && continue
    mkdir -p "$work/$shut/recovered/$folder"
    chmod 777 "$work/$shut" "$work/$shut/recovered" "$work/$shut/recovered/$parent"
    chmod 000 "$work/$shut/recovered/$folder"
    eval "set -- $select"
    nobody "$cli" recover "$img" --volume 0 --out "$work/$shut" --on-clash skip-all "$@" > "$work/out" 2> "$work/err"
    code=$?
    [ "$code" = 1 ] || fail "$shut: unenterable folder: exit $code"
    grep -q "^\[error\] $work/$shut/recovered/$folder  folder could not be made or entered (Permission denied): its 1 file(s) are not saved$" \
      "$work/err" || fail "$shut: unenterable folder: no line on stderr: $(cat "$work/err")"
    ! grep -q "error" "$work/out" || fail "$shut: unenterable folder: an error line on stdout"
    [ ! -e "$work/$shut/recovered/$parent/note.txt" ] || fail "$shut: unenterable folder: its file was saved into the parent"
    grep -q "^Completed: .* 1 failed" "$work/out" || fail "$shut: unenterable folder: summary $(tail -1 "$work/out")"
  done <<EOF
shut|docs|.|
shut-whole|Root/docs|Root|--select Root/docs --select Root/big.bin
shut-part|Root/docs|Root|--select Root/docs/note.txt --select Root/big.bin
EOF
else
  skipped "another user's permissions (needs root and setpriv)"
fi

# SIGINT and SIGTERM while a name clash question waits on a terminal: the
# signal stops the save, the answer lets it see that, and the run ends with
# its summary and 128 + the signal.
if command -v python3 > /dev/null && python3 -c 'import pty' 2> /dev/null; then
  "$cli" recover "$img" --volume 0 --out "$work/clash" > /dev/null 2>&1 || fail "first save for the clash"
  for signal in INT:130 TERM:143; do
    name=${signal%%:*} expected=${signal##*:}
    python3 - "$cli" "$img" "$work/clash" "$name" > "$work/signal.out" <<'PY'
import os, pty, select, signal, subprocess, sys
cli, image, out, name = sys.argv[1:5]
master, slave = pty.openpty()
run = subprocess.Popen([cli, "recover", image, "--volume", "0", "--out", out, "--on-clash", "ask"],
                       stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
os.close(slave)
seen = b""
while b"[r]ename" not in seen:
    ready, _, _ = select.select([run.stderr], [], [], 120)  # a bound, not a timing
    chunk = os.read(run.stderr.fileno(), 4096) if ready else b""
    if not chunk:
        run.kill()
        print("no question asked:", seen.decode(errors="replace"))
        sys.exit(0)
    seen += chunk
os.kill(run.pid, getattr(signal, "SIG" + name))
os.write(master, b"s\n")
stdout, _ = run.communicate(timeout=120)
print("exit", run.returncode)
sys.stdout.write(stdout.decode(errors="replace"))
PY
    grep -q "^exit $expected$" "$work/signal.out" || fail "SIG$name: $(head -3 "$work/signal.out")"
    grep -q "^Aborted: .* saved to $work/clash/recovered; " "$work/signal.out" || fail "SIG$name: no summary line"
  done
  # With --json the partial summary is the last record and names the signal.
  python3 - "$cli" "$img" "$work/clash" > "$work/signal.out" <<'PY'
import os, pty, select, signal, subprocess, sys
cli, image, out = sys.argv[1:4]
master, slave = pty.openpty()
run = subprocess.Popen([cli, "recover", image, "--volume", "0", "--out", out, "--on-clash", "ask", "--json"],
                       stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
os.close(slave)
seen = b""
while b"[r]ename" not in seen:
    ready, _, _ = select.select([run.stderr], [], [], 120)  # a bound, not a timing
    chunk = os.read(run.stderr.fileno(), 4096) if ready else b""
    if not chunk:
        run.kill()
        sys.exit("no question asked")
    seen += chunk
os.kill(run.pid, signal.SIGINT)
os.write(master, b"s\n")
stdout, _ = run.communicate(timeout=120)
print("exit", run.returncode)
sys.stdout.write(stdout.decode(errors="replace"))
PY
  grep -q "^exit 130$" "$work/signal.out" || fail "SIGINT --json: $(head -3 "$work/signal.out")"
  tail -n 1 "$work/signal.out" | grep -q '"type": "summary", .*"completed": false, "interrupted": true, "exit_status": 130}' ||
    fail "SIGINT --json: last record $(tail -n 1 "$work/signal.out")"
else
  skipped "SIGINT/SIGTERM (needs python3 with pty)"
fi

[ "$status" = 0 ] && echo "errors and exit statuses: all cases passed"
exit "$status"
