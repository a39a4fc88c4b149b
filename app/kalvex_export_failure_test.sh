#!/bin/sh
# Exports that cannot be completed leave the user's earlier files as they were: a batch
# run whose export folder fills up during the write (a hard-linked target among them, which
# is written in place), and runs ended by SIGQUIT, SIGUSR1, SIGALRM or SIGTERM while an
# export is being written, all keep the earlier cams.* byte for byte and leave nothing
# beside them. Run on the sanitizer build.
#   The full file system is a small tmpfs mounted in a mount namespace of its own
#   (unshare -m, or unshare -rm without root); where neither is allowed, a file-size limit
#   (ulimit -f) makes the writes fail the same way, and the run says which was used.
#   The signal arrives by strace's fault injection when the finished export is flushed to
#   disk, the last moment before it would take the earlier file's place; without a usable
#   strace that part is skipped with a message.
# Then export targets a user may name: each is written the way the user expects (links,
# hard links, private files, long names, stray temporary files, another user's file in a
# sticky folder, a pipe whose reader reads once, a 4,090-byte path), or refused before
# tracking naming the path that failed. Streams (/dev/stdout into a pipe, a log, an
# unlinked file, process substitution) are written as they stand; a file written in place
# keeps its old bytes and length when a signal, a write error or a sync error meets the
# write, a shorter export over it too; a held lock and a
# pipe without a reader are waited for and said; a folder bound onto another is caught as
# one; without /proc every export is still written.
kalvex="$1"
render="$2"
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/process_test_checks.sh"

# A room pan travelling two units sideways: at this size the tracks of the generated
# free-motion shot fix its focal length only loosely (exit code 3).
"$render" --out="$tmp/seq" --shot=pan --travel=2 --frames=20 --width=480 --height=270 \
  --focal=400 >/dev/null 2>&1 || { echo "FAIL: the sample could not be rendered"; exit 1; }
# A smaller shot for the runs that only need some camera result: seconds, not tens (ten
# frames of 480 x 270).
"$render" --out="$tmp/small" --shot=pan --travel=2 --frames=10 --width=480 --height=270 \
  --focal=300 >/dev/null 2>&1 || { echo "FAIL: the small sample could not be rendered"; exit 1; }

earlier() {  # folder, files...: writes an earlier export into each file and a copy aside
  folder=$1
  shift
  mkdir -p "$tmp/before"
  for f in "$@"; do
    printf 'the earlier %s, written by an earlier run\n' "$f" >"$folder/$f"
    cp "$folder/$f" "$tmp/before/$f"
  done
}
kept() {  # name, folder, files...: the files as they were and nothing else in the folder
  name=$1 folder=$2
  shift 2
  for f in "$@"; do
    cmp -s "$folder/$f" "$tmp/before/$f" || { echo "FAIL $name: $f was changed"; fail=1; }
  done
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  have=$(ls -A "$folder" | sort | tr '\n' ' ')
  [ "$want" = "$have" ] || { echo "FAIL $name: the folder holds \"$have\""; fail=1; }
}

# A full file system: room for the earlier files and one page more. cams.xsi has a
# second name, so it is written in place: its room must be proven before it is touched.
mkdir "$tmp/full"
cat >"$tmp/full_disk.sh" <<'SCRIPT'
# In a mount namespace of its own: mounts the small file system, fills it, runs the program.
mount -t tmpfs -o size=20k kalvex_full "$1" || exit 98
shift
. "$TMP_DIR/functions.sh"
earlier "$TMP_DIR/full" cams.txt cams.ma cams.cahv cams.xsi
ln "$TMP_DIR/full/cams.xsi" "$TMP_DIR/full/other.xsi"
cp "$TMP_DIR/before/cams.xsi" "$TMP_DIR/before/other.xsi"
"$@" >"$TMP_DIR/out" 2>"$TMP_DIR/err" </dev/null
echo $? >"$TMP_DIR/code"
kept full_disk "$TMP_DIR/full" cams.txt cams.ma cams.cahv cams.xsi other.xsi
exit $fail
SCRIPT
{
  echo "tmp=\"$tmp\"; fail=0"
  sed -n '/^earlier() {/,/^}/p; /^kept() {/,/^}/p' "$0"
} >"$tmp/functions.sh"
run_full() {
  TMP_DIR="$tmp" "$@" sh "$tmp/full_disk.sh" "$tmp/full" "$kalvex" --batch-mode \
    --export-text="$tmp/full/cams.txt" --export-maya="$tmp/full/cams.ma" \
    --export-cahv-text="$tmp/full/cams.cahv" --export-xsi="$tmp/full/cams.xsi" \
    "$tmp/seq/img####.png"
}
mode=""
for how in "unshare -m" "unshare -rm"; do
  # shellcheck disable=SC2086
  if $how sh -c "mount -t tmpfs -o size=16k kalvex_probe '$tmp/full'" 2>/dev/null; then
    mode="a full 20 kB tmpfs ($how)"
    # shellcheck disable=SC2086
    run_full $how
    [ $? = 0 ] || fail=1
    break
  fi
done
if [ -z "$mode" ]; then
  mode="a file-size limit (ulimit -f), no mount allowed here"
  earlier "$tmp/full" cams.txt cams.ma cams.cahv cams.xsi
  ln "$tmp/full/cams.xsi" "$tmp/full/other.xsi"
  cp "$tmp/before/cams.xsi" "$tmp/before/other.xsi"
  (
    trap '' XFSZ
    ulimit -f 8
    exec "$kalvex" --batch-mode --export-text="$tmp/full/cams.txt" \
      --export-maya="$tmp/full/cams.ma" --export-cahv-text="$tmp/full/cams.cahv" \
      --export-xsi="$tmp/full/cams.xsi" "$tmp/seq/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
  )
  echo $? >"$tmp/code"
  kept full_disk "$tmp/full" cams.txt cams.ma cams.cahv cams.xsi other.xsi
fi
echo "full disk: $mode"
expect full_disk 1 "$(cat "$tmp/code")"
for f in cams.txt cams.ma cams.cahv cams.xsi; do
  grep -qF "kalvex: export \"$tmp/full/$f\"" "$tmp/err" ||
    { echo "FAIL full_disk: the failure of $f is not reported:"; cat "$tmp/err"; fail=1; }
done

# A signal that ends the program while the Maya export is on its way to the disk: exit
# 128 + the signal's number.
if strace -o /dev/null true 2>/dev/null; then
  for signal in QUIT:131 USR1:138 ALRM:142 TERM:143; do
    name=${signal%:*}
    mkdir "$tmp/sig$name"
    earlier "$tmp/sig$name" cams.ma
    (
      ulimit -c 0
      ASAN_OPTIONS=detect_leaks=0 exec strace -f -o /dev/null -e trace=fsync \
        -e inject=fsync:signal=SIG$name "$kalvex" --batch-mode \
        --export-maya="$tmp/sig$name/cams.ma" "$tmp/small/img####.png" >"$tmp/out" \
        2>"$tmp/err" </dev/null
    )
    expect "sig$name" "${signal#*:}" $?
    kept "sig$name" "$tmp/sig$name" cams.ma
  done
else
  echo "SKIP signals: strace cannot trace here"
fi

# Export targets as users name them, in one run of an ordinary user (root, whom no
# permission bit stops, runs it as nobody; without a way to drop the rights it is skipped):
# a writable file in a folder that takes no new file is written in place, names of 250 and
# 255 bytes, a private file stays private, a dangling link has its target created, a link
# stays a link, both names of a hard link show the new export, and 100 stray temporary
# files of killed runs stand in no way. A new file in that folder is refused before
# tracking (exit 2).
as_user() {
  if [ "$(id -u)" != 0 ]; then
    "$@"
  elif command -v setpriv >/dev/null; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
  else
    return 99
  fi
}
chmod 755 "$tmp"
t="$tmp/targets"
mkdir -p "$t/closed"
long250=$(printf '%0246d' 0).txt
long255=$(printf '%0251d' 0).mel
for f in closed/cams.txt private.ma real.lws one.xsi; do printf 'earlier\n' >"$t/$f"; done
ln -s closed/new.ma "$t/to-closed.ma"
mkfifo "$t/cams.pipe"
folder=$t/long
while [ $((4090 - ${#folder})) -gt 60 ]; do
  part=$((4090 - ${#folder} - 30))
  [ $part -le 200 ] || part=200
  folder="$folder/$(printf "%0${part}d" 0)"
done
mkdir -p "$folder"
long4090="$folder/$(printf "%0$((4090 - ${#folder} - 1))d" 0)"
printf 'earlier\n' >"$long4090"
chmod 666 "$t/closed/cams.txt"
chmod 600 "$t/private.ma"
ln -s made.cahv "$t/dangling.cahv"
ln -s real.lws "$t/link.lws"
ln "$t/one.xsi" "$t/two.xsi"
for n in $(seq 0 49); do
  : >"$t/private.ma.~1-$n"
  : >"$t/private.ma.~stray$n"
done
[ "$(id -u)" != 0 ] || chown -R 65534:65534 "$t"
chmod 555 "$t/closed"
as_user true
if [ $? = 99 ]; then
  echo "SKIP export_targets: running as root without setpriv"
else
  as_user "$kalvex" --batch-mode --export-text="$t/closed/new.txt" \
    --export-maya="$t/to-closed.ma" "$tmp/seq/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
  expect export_closed_folder 2 $?
  for name in closed/new.txt to-closed.ma; do
    grep -qF "export \"$t/$name\": folder \"$t/closed\": Permission denied" "$tmp/err" ||
      { echo "FAIL export_closed_folder: $name not refused so:"; cat "$tmp/err"; fail=1; }
  done
  ! grep -q "kalvex: solved" "$tmp/err" || { echo "FAIL export_closed_folder: tracked"; fail=1; }

  as_user "$kalvex" --batch-mode --export-text="$t/closed/cams.txt" \
    --export-maya="$t/private.ma" --export-cahv-text="$t/dangling.cahv" \
    --export-lightwave="$t/link.lws" --export-xsi="$t/two.xsi" --export-max="$t/$long250" \
    --export-blender="$t/$long255" "$tmp/seq/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
  expect export_targets 0 $?
  for f in closed/cams.txt private.ma made.cahv real.lws one.xsi "$long250" "$long255"; do
    [ -s "$t/$f" ] && ! grep -q "^earlier" "$t/$f" ||
      { echo "FAIL export_targets: $f not written"; fail=1; }
  done
  [ "$(stat -c %a "$t/private.ma")" = 600 ] ||
    { echo "FAIL export_targets: private.ma opened to others"; fail=1; }
  [ -L "$t/dangling.cahv" ] && [ -L "$t/link.lws" ] ||
    { echo "FAIL export_targets: a link was replaced"; fail=1; }
  cmp -s "$t/one.xsi" "$t/two.xsi" || { echo "FAIL export_targets: the hard link was split"; fail=1; }
  [ "$(ls -A "$t" | grep -c '\.~')" = 100 ] ||
    { echo "FAIL export_targets: temporary files:"; ls -A "$t" | grep '\.~'; fail=1; }

  # A reader that reads the pipe once gets the whole export, and a path of 4,090 bytes is
  # written like any other.
  cat "$t/cams.pipe" >"$tmp/from_pipe" &
  reader=$!
  as_user "$kalvex" --batch-mode --export-text="$t/cams.pipe" --export-maya="$long4090" \
    "$tmp/small/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
  expect export_pipe_and_long_path 0 $?
  wait $reader
  head -n 1 "$tmp/from_pipe" | grep -q "^# Text export" && [ "$(wc -l <"$tmp/from_pipe")" -gt 10 ] ||
    { echo "FAIL export_pipe: the reader got:"; head -c 300 "$tmp/from_pipe"; fail=1; }
  head -n 1 "$long4090" | grep -q "Maya" || { echo "FAIL export_long_path: not written"; fail=1; }
fi

# Another user's writable file in a sticky team folder: the system refuses a rename over it,
# so it is written in place (its owner stays) instead of failing after tracking.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  mkdir -m 1777 "$t/team"
  printf 'earlier\n' >"$t/team/cams.txt"
  chown 1:1 "$t/team/cams.txt"
  chmod 666 "$t/team/cams.txt"
  as_user "$kalvex" --batch-mode --export-text="$t/team/cams.txt" "$tmp/small/img####.png" \
    >"$tmp/out" 2>"$tmp/err" </dev/null
  expect export_sticky_folder 0 $?
  head -n 1 "$t/team/cams.txt" | grep -q "^# Text export" && [ "$(stat -c %u "$t/team/cams.txt")" = 1 ] ||
    { echo "FAIL export_sticky_folder: not written in place:"; ls -l "$t/team"; fail=1; }
  [ "$(ls -A "$t/team")" = cams.txt ] || { echo "FAIL export_sticky_folder: left files"; fail=1; }
else
  echo "SKIP export_sticky_folder: another user's file needs root and setpriv"
fi
chmod 755 "$t/closed"

# Streams: /dev/stdout, /dev/fd/N and the like name an open descriptor, written as it
# stands, as any writer of it writes: into a pipe, appended to a log that keeps its earlier
# and later lines, into a file already gone from its folder, through process substitution.
# Each is the export a file target gets (the creation date aside), and nothing is made or
# renamed beside any of them.
small="$tmp/small/img####.png"
s="$tmp/streams"
mkdir "$s"
undated() { grep -v "^# Creation date" "$1"; }
"$kalvex" --batch-mode --export-text="$s/reference.txt" "$small" >"$tmp/out" 2>"$tmp/err" </dev/null
expect stream_reference 0 $?
undated "$s/reference.txt" >"$s/reference.cmp"
same_export() {  # name, file holding the export
  undated "$2" | cmp -s - "$s/reference.cmp" ||
    { echo "FAIL $1: not the export a file gets:"; head -n 5 "$2"; fail=1; }
}
{
  "$kalvex" --batch-mode --export-text=/dev/stdout "$small" 2>"$tmp/err" </dev/null
  echo $? >"$tmp/code"
} | cat >"$s/piped.txt"
expect stream_pipe 0 "$(cat "$tmp/code")"
same_export stream_pipe "$s/piped.txt"

echo header >"$s/log.txt"
{
  echo before
  "$kalvex" --batch-mode --export-text=/dev/stdout "$small" 2>"$tmp/err" </dev/null
  echo $? >"$tmp/code"
  echo after
} >>"$s/log.txt"
expect stream_appended 0 "$(cat "$tmp/code")"
[ "$(head -n 2 "$s/log.txt" | tr '\n' ' ')" = "header before " ] && [ "$(tail -n 1 "$s/log.txt")" = after ] ||
  { echo "FAIL stream_appended: the log's own lines are lost:"; head -n 3 "$s/log.txt"; fail=1; }
sed '1,2d;$d' "$s/log.txt" >"$s/appended.txt"
same_export stream_appended "$s/appended.txt"

(
  exec 3>"$s/gone.txt"
  rm "$s/gone.txt"
  "$kalvex" --batch-mode --export-text=/dev/stdout "$small" >&3 2>"$tmp/err" </dev/null
  echo $? >"$tmp/code"
  cat /dev/fd/3 >"$s/from_gone.txt"
)
expect stream_unlinked 0 "$(cat "$tmp/code")"
same_export stream_unlinked "$s/from_gone.txt"

if command -v bash >/dev/null; then
  bash -c '"$1" --batch-mode --export-text=>(cat >"$2") "$3" 2>"$4" </dev/null' sh \
    "$kalvex" "$s/substituted.txt" "$small" "$tmp/err"
  expect stream_substitution 0 $?
  # The reader (cat) ends on its own once the shell is gone; up to 20 s for it.
  n=0
  until undated "$s/substituted.txt" | cmp -s - "$s/reference.cmp" || [ $n -ge 100 ]; do
    sleep 0.2
    n=$((n + 1))
  done
  same_export stream_substitution "$s/substituted.txt"
else
  echo "SKIP stream_substitution: no bash for >(...)"
fi
beside=$(ls -A "$s" | grep -vx -e appended.txt -e from_gone.txt -e log.txt -e piped.txt \
  -e reference.cmp -e reference.txt -e substituted.txt)
[ -z "$beside" ] || { echo "FAIL streams: files beside them: $beside"; fail=1; }

# A file written in place (a second name) that a signal or a write error meets on its way:
# after the part beyond the old end is written, and at the first overwrite. The old file
# stays byte for byte (the new part cut back) and nothing is left beside it.
if strace -o /dev/null true 2>/dev/null; then
  for row in SIGTERM:signal=SIGTERM:when=1:143 SIGINT:signal=SIGINT:when=1:130 \
    EIO:error=EIO:when=2:1 ENOSPC:error=ENOSPC:when=2:1; do
    name=tail_${row%%:*}
    injection=${row#*:}
    code=${injection##*:}
    injection=${injection%:*}
    mkdir "$tmp/$name"
    earlier "$tmp/$name" cams.ma
    ln "$tmp/$name/cams.ma" "$tmp/$name/other.ma"
    cp "$tmp/before/cams.ma" "$tmp/before/other.ma"
    (
      ulimit -c 0
      ASAN_OPTIONS=detect_leaks=0 exec strace -f -o /dev/null -e trace=pwrite64 \
        -e inject=pwrite64:"$injection" "$kalvex" --batch-mode \
        --export-maya="$tmp/$name/cams.ma" "$small" >"$tmp/out" 2>"$tmp/err" </dev/null
    )
    expect "$name" "$code" $?
    kept "$name" "$tmp/$name" cams.ma other.ma
  done
else
  echo "SKIP tail: strace cannot trace here"
fi

# A shorter export over a longer earlier one, written in place (a second name): a signal
# or an I/O error at the sync of the overwrite (the first fsync, before the cut) or at the
# sync of the cut (the second) leaves the earlier export byte for byte and at its length,
# not its start followed by NUL bytes. Unmet, the run leaves the shorter export whole.
if strace -o /dev/null true 2>/dev/null; then
  mkdir "$tmp/longer"
  "$kalvex" --batch-mode --export-maya="$tmp/longer/cams.ma" "$small" >"$tmp/out" 2>"$tmp/err" \
    </dev/null
  expect shorter_earlier 0 $?
  for row in none:none:0 SIGINT:signal=SIGINT:when=2:130 SIGTERM:signal=SIGTERM:when=1:143 \
    EIO:error=EIO:when=2:1 EIO_first:error=EIO:when=1:1; do
    name=shorter_${row%%:*}
    injection=${row#*:}
    code=${injection##*:}
    injection=${injection%:*}
    mkdir "$tmp/$name"
    cp "$tmp/longer/cams.ma" "$tmp/$name/cams.ma"
    ln "$tmp/$name/cams.ma" "$tmp/$name/other.ma"
    cp "$tmp/longer/cams.ma" "$tmp/before/cams.ma"
    cp "$tmp/longer/cams.ma" "$tmp/before/other.ma"
    (
      ulimit -c 0
      set --
      [ "$injection" = none ] ||
        set -- strace -f -o /dev/null -e trace=fsync -e inject=fsync:"$injection"
      ASAN_OPTIONS=detect_leaks=0 exec "$@" "$kalvex" --batch-mode \
        --limit-exported-3d-points=5 --export-maya="$tmp/$name/cams.ma" "$small" >"$tmp/out" \
        2>"$tmp/err" </dev/null
    )
    expect "$name" "$code" $?
    if [ "$injection" = none ]; then
      [ "$(wc -c <"$tmp/$name/cams.ma")" -lt "$(wc -c <"$tmp/longer/cams.ma")" ] &&
        cmp -s "$tmp/$name/cams.ma" "$tmp/$name/other.ma" ||
        { echo "FAIL $name: not the shorter export under both names"; fail=1; }
    else
      kept "$name" "$tmp/$name" cams.ma other.ma
    fi
  done
else
  echo "SKIP shorter: strace cannot trace here"
fi

# A reader that holds a lock on a file written in place: the run says which file it waits
# for and why, and writes it once the lock is released.
mkdir "$tmp/lock"
earlier "$tmp/lock" cams.txt
ln "$tmp/lock/cams.txt" "$tmp/lock/other.txt"
rm -f "$tmp/err"
(
  flock -s 9
  : >"$tmp/held"
  n=0
  until grep -q "kalvex: waiting for" "$tmp/err" 2>/dev/null || [ $n -ge 600 ]; do
    sleep 0.2
    n=$((n + 1))
  done
) 9<"$tmp/lock/other.txt" &
holder=$!
until [ -e "$tmp/held" ]; do sleep 0.05; done
"$kalvex" --batch-mode --export-text="$tmp/lock/cams.txt" "$small" >"$tmp/out" 2>"$tmp/err" </dev/null
expect held_lock 0 $?
wait $holder
grep -qF "kalvex: waiting for \"$tmp/lock/cams.txt\": another process holds a lock on it" "$tmp/err" ||
  { echo "FAIL held_lock: the wait is not said:"; cat "$tmp/err"; fail=1; }
head -n 1 "$tmp/lock/other.txt" | grep -q "^# Text export" ||
  { echo "FAIL held_lock: not written"; fail=1; }

# A named pipe nobody reads yet: the run says it waits for a reader; a reader that comes
# late gets the whole export.
mkfifo "$tmp/late.pipe"
rm -f "$tmp/err"
(
  n=0
  until grep -q "kalvex: waiting for a reader" "$tmp/err" 2>/dev/null || [ $n -ge 600 ]; do
    sleep 0.2
    n=$((n + 1))
  done
  cat "$tmp/late.pipe" >"$tmp/from_late"
) &
reader=$!
"$kalvex" --batch-mode --export-text="$tmp/late.pipe" "$small" >"$tmp/out" 2>"$tmp/err" </dev/null
expect late_reader 0 $?
wait $reader
grep -qF "kalvex: waiting for a reader of the named pipe \"$tmp/late.pipe\"" "$tmp/err" ||
  { echo "FAIL late_reader: the wait is not said:"; cat "$tmp/err"; fail=1; }
same_export late_reader "$tmp/from_late"

# Mounts in a namespace of their own (root, or a user namespace): two exports reaching one
# new file through a folder bound onto another are refused before tracking; without /proc
# (a chroot or a container) every road still writes its target. The sanitizer build reads
# its options from /proc/self/environ, so the empty /proc holds that file alone.
mounts=""
for how in "unshare -m" "unshare -rm"; do
  # shellcheck disable=SC2086
  if $how sh -c "mount -t tmpfs kalvex_probe '$tmp/full'" 2>/dev/null; then
    mounts=$how
    break
  fi
done
if [ -n "$mounts" ]; then
  mkdir "$tmp/bound_a" "$tmp/bound_b"
  # shellcheck disable=SC2086
  $mounts sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$tmp/bound_a" \
    "$tmp/bound_b" "$kalvex" --batch-mode --export-text="$tmp/bound_a/cams.txt" \
    --export-maya="$tmp/bound_b/cams.txt" "$small" >"$tmp/out" 2>"$tmp/err" </dev/null
  expect bound_folder 2 $?
  grep -qF "export \"$tmp/bound_b/cams.txt\": the same file as export \"$tmp/bound_a/cams.txt\"" \
    "$tmp/err" || { echo "FAIL bound_folder: not refused so:"; cat "$tmp/err"; fail=1; }
  [ -z "$(ls -A "$tmp/bound_a")" ] || { echo "FAIL bound_folder: written"; fail=1; }

  mkdir "$tmp/noproc"
  earlier "$tmp/noproc" linked.ma
  ln "$tmp/noproc/linked.ma" "$tmp/noproc/other.ma"
  # shellcheck disable=SC2086
  $mounts sh -c 'mount -t tmpfs kalvex_noproc /proc && mkdir /proc/self &&
    printf "ASAN_OPTIONS=detect_leaks=0\000" >/proc/self/environ && exec "$@"' sh "$kalvex" \
    --batch-mode --export-text="$tmp/noproc/cams.txt" --export-maya="$tmp/noproc/linked.ma" \
    --export-lightwave=/dev/stdout "$small" >"$tmp/noproc/stdout.lws" 2>"$tmp/err" </dev/null
  expect no_proc 0 $?
  head -n 1 "$tmp/noproc/cams.txt" | grep -q "^# Text export" &&
    head -n 1 "$tmp/noproc/other.ma" | grep -q "Maya" &&
    head -n 1 "$tmp/noproc/stdout.lws" | grep -q "LWSC" ||
    { echo "FAIL no_proc: not every export written:"; cat "$tmp/err"; fail=1; }
  [ "$(ls -A "$tmp/noproc" | tr '\n' ' ')" = "cams.txt linked.ma other.ma stdout.lws " ] ||
    { echo "FAIL no_proc: files beside them:"; ls -A "$tmp/noproc"; fail=1; }
else
  echo "SKIP bound_folder, no_proc: no mount namespace here"
fi

exit $fail
