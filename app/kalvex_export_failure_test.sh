#!/bin/sh
# Exports that cannot be completed leave the user's earlier files as they were: a batch
# run whose export folder fills up during the write, and one terminated by SIGTERM while an
# export is being written, both keep the earlier cams.* byte for byte and leave nothing
# beside them. Run on the sanitizer build.
#   The full file system is a small tmpfs mounted in a mount namespace of its own
#   (unshare -m, or unshare -rm without root); where neither is allowed, a file-size limit
#   (ulimit -f) makes the writes fail the same way, and the run says which was used.
#   The signal arrives by strace's fault injection when the finished export is flushed to
#   disk, the last moment before it would take the earlier file's place; without a usable
#   strace that part is skipped with a message.
# Then export targets a user may name: each is written the way the user expects (links,
# hard links, private files, long names, stray temporary files), or refused before tracking.
kalvex="$1"
render="$2"
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/process_test_checks.sh"

"$render" --out="$tmp/seq" --shot=free --frames=20 --width=480 --height=270 --focal=400 \
  >/dev/null 2>&1 || { echo "FAIL: the sample could not be rendered"; exit 1; }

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

# A full file system: room for the earlier files and one page more.
mkdir "$tmp/full"
cat >"$tmp/full_disk.sh" <<'SCRIPT'
# In a mount namespace of its own: mounts the small file system, fills it, runs the program.
mount -t tmpfs -o size=16k kalvex_full "$1" || exit 98
shift
. "$TMP_DIR/functions.sh"
earlier "$TMP_DIR/full" cams.txt cams.ma cams.cahv
"$@" >"$TMP_DIR/out" 2>"$TMP_DIR/err" </dev/null
echo $? >"$TMP_DIR/code"
kept full_disk "$TMP_DIR/full" cams.txt cams.ma cams.cahv
exit $fail
SCRIPT
{
  echo "tmp=\"$tmp\"; fail=0"
  sed -n '/^earlier() {/,/^}/p; /^kept() {/,/^}/p' "$0"
} >"$tmp/functions.sh"
run_full() {
  TMP_DIR="$tmp" "$@" sh "$tmp/full_disk.sh" "$tmp/full" "$kalvex" --batch-mode \
    --export-text="$tmp/full/cams.txt" --export-maya="$tmp/full/cams.ma" \
    --export-cahv-text="$tmp/full/cams.cahv" "$tmp/seq/img####.png"
}
mode=""
for how in "unshare -m" "unshare -rm"; do
  # shellcheck disable=SC2086
  if $how sh -c "mount -t tmpfs -o size=16k kalvex_probe '$tmp/full'" 2>/dev/null; then
    mode="a full 16 kB tmpfs ($how)"
    # shellcheck disable=SC2086
    run_full $how
    [ $? = 0 ] || fail=1
    break
  fi
done
if [ -z "$mode" ]; then
  mode="a file-size limit (ulimit -f), no mount allowed here"
  earlier "$tmp/full" cams.txt cams.ma cams.cahv
  (
    trap '' XFSZ
    ulimit -f 8
    exec "$kalvex" --batch-mode --export-text="$tmp/full/cams.txt" \
      --export-maya="$tmp/full/cams.ma" --export-cahv-text="$tmp/full/cams.cahv" \
      "$tmp/seq/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
  )
  echo $? >"$tmp/code"
  kept full_disk "$tmp/full" cams.txt cams.ma cams.cahv
fi
echo "full disk: $mode"
expect full_disk 1 "$(cat "$tmp/code")"
for f in cams.txt cams.ma cams.cahv; do
  grep -qF "kalvex: export \"$tmp/full/$f\"" "$tmp/err" ||
    { echo "FAIL full_disk: the failure of $f is not reported:"; cat "$tmp/err"; fail=1; }
done

# SIGTERM while the Maya export is on its way to the disk.
mkdir "$tmp/term"
earlier "$tmp/term" cams.ma
if strace -o /dev/null true 2>/dev/null; then
  ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=fsync \
    -e inject=fsync:signal=SIGTERM "$kalvex" --batch-mode --export-maya="$tmp/term/cams.ma" \
    "$tmp/seq/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
  expect sigterm 143 $?
  kept sigterm "$tmp/term" cams.ma
else
  echo "SKIP sigterm: strace cannot trace here"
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
  as_user "$kalvex" --batch-mode --export-text="$t/closed/new.txt" "$tmp/seq/img####.png" \
    >"$tmp/out" 2>"$tmp/err" </dev/null
  expect export_closed_folder 2 $?
  grep -qF "export \"$t/closed/new.txt\": folder \"$t/closed\": Permission denied" "$tmp/err" ||
    { echo "FAIL export_closed_folder: not refused:"; cat "$tmp/err"; fail=1; }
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
fi
chmod 755 "$t/closed"

exit $fail
