#!/bin/sh
# Exit codes and messages of the built program as a script sees them: help and version 0,
# rejected options, ranges and export targets 2 before any tracking, unreadable sequences
# and frames of mixed sizes with no size most frames have 1, a partial result 3 with the
# unsolved frames named (unreadable end frames, folders named like frames and bad list lines
# among them; a damaged frame or one of another size costs only itself, also one that goes
# away or changes during the run), list files that are
# not lists refused, two exports onto one stream written one after the other however the
# stream is spelt, a failed export named in the user's words on one line (one stopped by
# a file-size limit too, the others written), and small
# rendered sequences with known cameras solved in batch mode:
# exit 0, a camera file that matches the true cameras, the same file from a second identical
# run, and a quiet stderr.
# Run on the sanitizer build, so the whole batch road runs under ASan and UBSan.
kalvex="$1"
render="$2"
# The program's test build: the same program with a seam that changes or removes frame files
# just before the run reads them (KALVEX_CHANGE_FRAMES_FOR_TEST).
kalvex_for_test="$3"
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

. "$(dirname "$0")/process_test_checks.sh"
says() {  # name, text expected on stderr
  grep -qF -- "$2" "$tmp/err" || { echo "FAIL $1: \"$2\" missing:"; cat "$tmp/err"; fail=1; }
}

"$kalvex" --help >"$tmp/out" 2>"$tmp/err" </dev/null
expect help 0 $?
grep -q "usage:" "$tmp/out" || { echo "FAIL help: no usage on stdout"; fail=1; }

"$kalvex" --batch-mode --no-such-option "$tmp/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
expect bad_option 2 $?
grep -q "usage:" "$tmp/err" || { echo "FAIL bad_option: no usage on stderr"; fail=1; }

"$kalvex" --version --batch-mode "$tmp/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
expect version 0 $?
grep -q "^Kalvex [0-9]" "$tmp/out" || { echo "FAIL version: no version on stdout"; fail=1; }
[ ! -s "$tmp/err" ] || { echo "FAIL version: a run started:"; cat "$tmp/err"; fail=1; }

# Values the options do not take: refused with the reason, nothing tracked.
for bad in --ft-corner-count=-5 --first-frame=+-5 --ft-feature-consistency-check=afine \
  --batch-mode=no --ft-min-eigenvalue=-3.5 --ft-min-eigenvalue=0.5 --ft-min-eigenvalue=1e30 \
  --pixel-aspect=1e300 --deinterlacing=5; do
  "$kalvex" --batch-mode "$bad" "$tmp/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
  expect "bad_value $bad" 2 $?
  says "bad_value $bad" "kalvex: option --"
done

# A configuration file naming itself three times: refused at once, with one reason.
printf 'config-file %s\nconfig-file %s\nconfig-file %s\n' "$tmp/fan.cfg" "$tmp/fan.cfg" \
  "$tmp/fan.cfg" >"$tmp/fan.cfg"
"$kalvex" --batch-mode --config-file="$tmp/fan.cfg" "$tmp/img####.png" >"$tmp/out" 2>"$tmp/err" \
  </dev/null
expect config_self 2 $?
says config_self "kalvex: config file $tmp/fan.cfg names itself; not read again"
[ "$(grep -c '^kalvex: ' "$tmp/err")" = 1 ] ||
  { echo "FAIL config_self: not one reason:"; cat "$tmp/err"; fail=1; }

"$kalvex" --batch-mode --export-text="$tmp/cams.txt" "$tmp/missing/img####.png" \
  >"$tmp/out" 2>"$tmp/err" </dev/null
expect unreadable_sequence 1 $?
grep -q "cannot read the image sequence \"$tmp/missing/img####.png\"" "$tmp/err" ||
  { echo "FAIL unreadable_sequence: message missing:"; cat "$tmp/err"; fail=1; }
[ ! -e "$tmp/cams.txt" ] || { echo "FAIL unreadable_sequence: an export was written"; fail=1; }

"$kalvex" --batch-mode >"$tmp/out" 2>"$tmp/err" </dev/null
expect no_sequence 1 $?

# The camera of the solved samples pans in a room and travels two units sideways: at this size
# the tracks of the generated free-motion shot fix its focal length only loosely, and such a
# solve rightly ends with exit code 3.
moving="--shot=pan --travel=2"
# Small sequences for the failures before tracking.
"$render" --out="$tmp/seq" $moving --frames=20 --width=480 --height=270 --focal=400 \
  >/dev/null 2>&1 || { echo "FAIL: the sample could not be rendered"; fail=1; }
"$render" --out="$tmp/other" --shot=free --frames=10 --width=600 --height=338 --focal=400 \
  >/dev/null 2>&1
mkdir "$tmp/empty"

no_frames() {  # name, template, text naming the cause, options...
  name=$1 template=$2 text=$3
  shift 3
  "$kalvex" --batch-mode "$@" "$template" >"$tmp/out" 2>"$tmp/err" </dev/null
  expect "$name" 1 $?
  says "$name" "cannot read the image sequence \"$template\": $text"
}
no_frames missing_folder "$tmp/missing/img####.png" "folder \"$tmp/missing\": No such file"
no_frames empty_folder "$tmp/empty/img####.png" "the folder \"$tmp/empty\" is empty"
no_frames no_match "$tmp/seq/zz####.png" "no file in \"$tmp/seq\" matches \"zz####.png\""
no_frames empty_range "$tmp/seq/img####.png" "no frame in the range 100 to 200" -F100 -L200
mkdir "$tmp/zeros"
: >"$tmp/zeros/img0000.png"
: >"$tmp/zeros/img0001.png"
no_frames empty_files "$tmp/zeros/img####.png" \
  "none of the 2 frames can be opened as a picture (\"$tmp/zeros/img0000.png\" is an empty file"

refused() {  # name, text, options and template...
  name=$1 text=$2
  shift 2
  "$kalvex" --batch-mode "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  expect "$name" 2 $?
  says "$name" "$text"
  if grep -q "kalvex: tracking" "$tmp/err"; then echo "FAIL $name: tracking started"; fail=1; fi
}
refused one_file_range "names one file" -F1 -L5 "$tmp/seq/img0001.png"
refused absurd_range "are more than" -F0 -L2147483647 "$tmp/seq/img####.png"
refused export_folder_missing "No such file or directory" --export-text="$tmp/no/c.txt" \
  "$tmp/seq/img####.png"
refused export_is_folder "is a folder" --export-text="$tmp/empty" "$tmp/seq/img####.png"
refused export_twice "named by two exports" --export-text="$tmp/c.txt" --export-maya="$tmp/c.txt" \
  "$tmp/seq/img####.png"
refused export_alias "export \"$tmp/./c.txt\": the same file as export \"$tmp/c.txt\"" \
  --export-text="$tmp/c.txt" --export-maya="$tmp/./c.txt" "$tmp/seq/img####.png"

# Two exports onto one stream follow each other in it, whether it is spelt alike twice or
# apart (/dev/stdout beside /dev/fd/1): into a file the shell opened, a log opened for
# appending (its own lines kept) and a pipe, the text export and then the Maya export, each
# as a file target gets it (the creation dates aside).
# Ten frames of 480 x 270 at a short focal length, quick to solve.
"$render" --out="$tmp/small" $moving --frames=10 --width=480 --height=270 --focal=300 \
  >/dev/null 2>&1 || { echo "FAIL: the small sample could not be rendered"; fail=1; }
small="$tmp/small/img####.png"
"$kalvex" --batch-mode --export-text="$tmp/one.txt" --export-maya="$tmp/one.ma" "$small" \
  >"$tmp/out" 2>"$tmp/err" </dev/null
expect stream_reference 0 $?
undated() { grep -v "Creation date: "; }
cat "$tmp/one.txt" "$tmp/one.ma" | undated >"$tmp/one.cmp"
both_exports() {  # name, file holding the exports
  undated <"$2" | cmp -s - "$tmp/one.cmp" ||
    { echo "FAIL $1: not the two exports one after the other:"; head -n 3 "$2"; fail=1; }
}
for second in /dev/stdout /dev/fd/1; do
  name="one_stream ${second#/dev/}"
  "$kalvex" --batch-mode --export-text=/dev/stdout --export-maya="$second" "$small" \
    >"$tmp/streamed" 2>"$tmp/err" </dev/null
  expect "$name file" 0 $?
  both_exports "$name file" "$tmp/streamed"
  [ "$(grep -c '^kalvex: wrote "/dev/' "$tmp/err")" = 2 ] ||
    { echo "FAIL $name: not two \"wrote\" lines:"; cat "$tmp/err"; fail=1; }

  echo header >"$tmp/log.txt"
  "$kalvex" --batch-mode --export-text=/dev/stdout --export-maya="$second" "$small" \
    >>"$tmp/log.txt" 2>"$tmp/err" </dev/null
  expect "$name log" 0 $?
  echo after >>"$tmp/log.txt"
  [ "$(head -n 1 "$tmp/log.txt")" = header ] && [ "$(tail -n 1 "$tmp/log.txt")" = after ] ||
    { echo "FAIL $name log: its own lines lost"; fail=1; }
  sed '1d;$d' "$tmp/log.txt" >"$tmp/streamed"
  both_exports "$name log" "$tmp/streamed"

  {
    "$kalvex" --batch-mode --export-text=/dev/stdout --export-maya="$second" "$small" \
      2>"$tmp/err" </dev/null
    echo $? >"$tmp/code"
  } | cat >"$tmp/streamed"
  expect "$name pipe" 0 "$(cat "$tmp/code")"
  both_exports "$name pipe" "$tmp/streamed"
done

# An export that fails after tracking is one line on stderr: the file and the reason in the
# window's words. The writers' own words stay in the log, shown only for debug lines.
"$kalvex" --batch-mode --export-text="$tmp/kept.txt" --export-maya=/dev/full "$small" \
  >"$tmp/out" 2>"$tmp/err" </dev/null
expect failed_export 1 $?
says failed_export 'kalvex: export "/dev/full" failed: Writing the file failed: No space left on device.'
says failed_export "kalvex: wrote \"$tmp/kept.txt\""
if grep -q "FileIO\|!!\|SaveCamPath\|(type 4)" "$tmp/err"; then
  echo "FAIL failed_export: the program's own words on stderr:"
  cat "$tmp/err"
  fail=1
fi
"$kalvex" --batch-mode --verbose=debug --export-maya=/dev/full "$small" >"$tmp/out" \
  2>"$tmp/err" </dev/null
expect failed_export_debug 1 $?
says failed_export_debug "FileIO::SaveCameraTrackingManager: saving failed (No space left on device)"

# A file-size limit (prlimit --fsize) never ends the run: below a large earlier Maya export
# that has a second name (written in place, the earlier file kept aside in memory) both
# exports are written; below the larger new export that one is named with the reason, its
# earlier file kept byte for byte under both names, and the other written (exit 1).
if prlimit --fsize=1048576 true 2>/dev/null; then
  size_of() { wc -c <"$1" | tr -d ' '; }
  text_size=$(size_of "$tmp/one.txt") maya_size=$(size_of "$tmp/one.ma")
  if [ "$maya_size" -gt "$text_size" ]; then
    big=maya small_kind=text big_file=cams.ma small_file=t.txt
  else
    big=text small_kind=maya big_file=cams.txt small_file=t.ma
  fi
  for limit in 1048576 $(((text_size + maya_size) / 2)); do
    name="file_size_limit $limit"
    rm -rf "$tmp/limit"
    mkdir "$tmp/limit"
    head -c 3300000 /dev/zero | tr '\0' e >"$tmp/limit/$big_file"
    ln "$tmp/limit/$big_file" "$tmp/limit/second-name"
    cp "$tmp/limit/$big_file" "$tmp/limit.before"
    prlimit --fsize="$limit" "$kalvex" --batch-mode --export-$big="$tmp/limit/$big_file" \
      --export-$small_kind="$tmp/limit/$small_file" "$small" >"$tmp/out" 2>"$tmp/err" </dev/null
    code=$?
    [ -s "$tmp/limit/$small_file" ] || { echo "FAIL $name: $small_file not written"; fail=1; }
    cmp -s "$tmp/limit/$big_file" "$tmp/limit/second-name" ||
      { echo "FAIL $name: the two names differ"; fail=1; }
    [ "$(ls -A "$tmp/limit" | wc -l)" = 3 ] ||
      { echo "FAIL $name: left:"; ls -A "$tmp/limit"; fail=1; }
    if [ "$limit" = 1048576 ]; then
      expect "$name" 0 $code
      ! cmp -s "$tmp/limit/$big_file" "$tmp/limit.before" ||
        { echo "FAIL $name: $big_file not written"; fail=1; }
    else
      expect "$name" 1 $code
      says "$name" "kalvex: export \"$tmp/limit/$big_file\" failed: Writing the file failed: File too large."
      [ "$(grep -c '^kalvex: export .* failed' "$tmp/err")" = 1 ] ||
        { echo "FAIL $name: not one line:"; cat "$tmp/err"; fail=1; }
      cmp -s "$tmp/limit/$big_file" "$tmp/limit.before" ||
        { echo "FAIL $name: the earlier $big_file was changed"; fail=1; }
    fi
  done
else
  echo "SKIP file_size_limit: prlimit cannot set a limit here"
fi

# Frames of mixed sizes, none of them held by more than half of the frames, are refused
# before tracking, each size named with its frames. (One frame of another size is a damaged
# frame of the shot: see below.)
cp -r "$tmp/seq" "$tmp/mixed"
for i in $(seq 0 9); do cp "$tmp/other/img000$i.png" "$tmp/mixed/img001$i.png"; done
"$kalvex" --batch-mode --export-text="$tmp/mixed.txt" "$tmp/mixed/img####.png" >"$tmp/out" \
  2>"$tmp/err" </dev/null
expect mixed_sizes 1 $?
says mixed_sizes "the sequence has frames of different sizes (480 x 270: frames 0-9; 600 x 338: frames 10-19) and no size that more than half of its readable frames have"
[ ! -e "$tmp/mixed.txt" ] || { echo "FAIL mixed_sizes: an export was written"; fail=1; }

# A frame of random bytes and a truncated frame are named; the result is partial (3) and
# still exported, or there is none (1), never a full solve.
cp -r "$tmp/seq" "$tmp/broken"
head -c 3000 /dev/urandom >"$tmp/broken/img0005.png"
head -c 4000 "$tmp/seq/img0015.png" >"$tmp/broken/img0015.png"
"$kalvex" --batch-mode --export-text="$tmp/broken.txt" "$tmp/broken/img####.png" >"$tmp/out" \
  2>"$tmp/err" </dev/null
code=$?
[ "$code" = 3 ] || [ "$code" = 1 ] || { echo "FAIL broken_frames: exit code $code"; fail=1; }
expect broken_frames "$code" "$code"
says broken_frames "frame 5 \"$tmp/broken/img0005.png\""
says broken_frames "frame 15 \"$tmp/broken/img0015.png\""
if [ "$code" = 3 ]; then
  grep -q "kalvex: warning: frames .*5.* are not part of the solved camera path" "$tmp/err" ||
    { echo "FAIL broken_frames: unsolved frames not named:"; cat "$tmp/err"; fail=1; }
  [ -s "$tmp/broken.txt" ] || { echo "FAIL broken_frames: partial result not exported"; fail=1; }
fi

# An unreadable frame at either end of the shot is one bad frame, as in the middle: named,
# the rest solved, exit 3. A closed range with a folder as its first frame and an empty last
# one; a searched sequence with an empty first frame and a folder named like frame 10.
partial() {  # name, then the options and template
  name=$1
  shift
  "$kalvex" --batch-mode "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  expect "$name" 3 $?
}
cp -r "$tmp/seq" "$tmp/ends"
rm "$tmp/ends/img0000.png"
mkdir "$tmp/ends/img0000.png"
: >"$tmp/ends/img0019.png"
partial end_frames -F0 -L19 --export-text="$tmp/ends.txt" "$tmp/ends/img####.png"
says end_frames "frame 0 \"$tmp/ends/img0000.png\" is a folder, not a picture"
says end_frames "frame 19 \"$tmp/ends/img0019.png\" is an empty file (0 bytes)"
says end_frames "of 20 frames"
says end_frames "frames 0, 19 are not part of the solved camera path"
[ -s "$tmp/ends.txt" ] || { echo "FAIL end_frames: partial result not exported"; fail=1; }
cp -r "$tmp/seq" "$tmp/search"
: >"$tmp/search/img0000.png"
rm "$tmp/search/img0010.png"
mkdir "$tmp/search/img0010.png"
partial search_frames "$tmp/search/img####.png"
says search_frames "frame 0 \"$tmp/search/img0000.png\" is an empty file (0 bytes)"
says search_frames "frame 10 \"$tmp/search/img0010.png\" is a folder, not a picture"
says search_frames "of 20 frames"

# A damaged frame costs only itself: empty, cut short, a pipe, a link to /dev/zero or a
# picture of another size, in the middle or at either end, it is named and left out as a
# deleted frame is. The solve is the deleted frame's, camera for camera (the export the same
# file); the summary counts the frame among the shot's, unsolved, so the run is partial (3).
# A short, small shot keeps it quick (large enough to determine its focal length).
"$render" --out="$tmp/short" $moving --frames=12 --width=480 --height=270 --focal=300 \
  >/dev/null 2>&1 || { echo "FAIL: the short sample could not be rendered"; fail=1; }
damaged() {  # name, frame number, how the frame is damaged
  name=$1 frame=$(printf '%04d' "$2")
  rm -rf "$tmp/dmg"
  cp -r "$tmp/short" "$tmp/dmg"
  rm "$tmp/dmg/img$frame.png"
  case $3 in
  deleted) ;;
  empty) : >"$tmp/dmg/img$frame.png" ;;
  cut) head -c 3000 "$tmp/short/img$frame.png" >"$tmp/dmg/img$frame.png" ;;
  fifo) mkfifo "$tmp/dmg/img$frame.png" ;;
  dev_zero) ln -s /dev/zero "$tmp/dmg/img$frame.png" ;;
  resized) cp "$tmp/other/img0000.png" "$tmp/dmg/img$frame.png" ;;
  esac
  timeout 120 "$kalvex" --batch-mode --export-text="$tmp/$name.txt" "$tmp/dmg/img####.png" \
    >"$tmp/out" 2>"$tmp/err" </dev/null
  code=$?
  grep -v "^# Creation date" "$tmp/$name.txt" >"$tmp/$name.cmp" 2>/dev/null
}
for at in 0 6 11; do
  damaged "deleted_$at" "$at" deleted
  expect "deleted_$at" 0 "$code"
  says "deleted_$at" "kalvex: solved 11 of 11 frames"
  for how in empty cut fifo dev_zero resized; do
    # Each kind in the middle, and three kinds at each end.
    case $at.$how in 0.cut | 0.fifo | 11.empty | 11.dev_zero) continue ;; esac
    damaged "${how}_$at" "$at" "$how"
    expect "${how}_$at" 3 "$code"
    says "${how}_$at" "kalvex: warning: frame $at \"$tmp/dmg/img$(printf '%04d' "$at").png\" "
    says "${how}_$at" "kalvex: solved 11 of 12 frames"
    says "${how}_$at" "kalvex: warning: frame $at is not part of the solved camera path"
    says "${how}_$at" "it was left out of the run, and the exports hold no camera for it"
    cmp -s "$tmp/deleted_$at.cmp" "$tmp/${how}_$at.cmp" ||
      { echo "FAIL ${how}_$at: the export differs from the deleted frame's"; fail=1; }
  done
done

# A frame that goes away or changes once the check before tracking has read it (just before
# the run reads it: the test build's seam) costs what it costs when the check finds it: the
# same summary words, and the export of the sequence without it, byte for byte (the key
# frames' starting baseline counts the frames as that sequence does). One frame in the
# middle, and a run of frames at the end.
head -c 3000 "$tmp/short/img0006.png" >"$tmp/cut.png"
: >"$tmp/empty.png"
rm -rf "$tmp/dmg"
cp -r "$tmp/short" "$tmp/dmg"
rm "$tmp/dmg/img0008.png" "$tmp/dmg/img0009.png" "$tmp/dmg/img0010.png" "$tmp/dmg/img0011.png"
"$kalvex" --batch-mode --export-text="$tmp/deleted_8-11.txt" "$tmp/dmg/img####.png" \
  >"$tmp/out" 2>"$tmp/err" </dev/null
expect deleted_8-11 0 $?
grep -v "^# Creation date" "$tmp/deleted_8-11.txt" >"$tmp/deleted_8-11.cmp"
for gone in 6 8-11; do
  case $gone in
  6) solved=11 them=it named="frame 6 is" ;;
  *) solved=8 them=them named="frames 8-11 are" ;;
  esac
  for how in removed emptied cut resized; do
    case $how in
    removed) with= ;;
    emptied) with=$tmp/empty.png ;;
    cut) with=$tmp/cut.png ;;
    resized) with=$tmp/other/img0000.png ;;
    esac
    name=${how}_during_run_$gone
    rm -rf "$tmp/dmg"
    cp -r "$tmp/short" "$tmp/dmg"
    KALVEX_CHANGE_FRAMES_FOR_TEST="$gone=$with" "$kalvex_for_test" --batch-mode \
      --export-text="$tmp/$name.txt" "$tmp/dmg/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
    expect "$name" 3 $?
    says "$name" "kalvex: solved $solved of 12 frames"
    says "$name" "kalvex: warning: $named not part of the solved camera path"
    says "$name" "$gone could not be read during the run (\"$tmp/dmg/img"
    says "$name" "left out of the run, and the exports hold no camera for $them"
    grep -v "^# Creation date" "$tmp/$name.txt" >"$tmp/$name.cmp" 2>/dev/null
    cmp -s "$tmp/deleted_$gone.cmp" "$tmp/$name.cmp" ||
      { echo "FAIL $name: the export differs from the deleted frames'"; fail=1; }
  done
done
# The shipped program has no such seam.
rm -rf "$tmp/dmg"
cp -r "$tmp/short" "$tmp/dmg"
KALVEX_CHANGE_FRAMES_FOR_TEST="6=" "$kalvex" --batch-mode "$tmp/dmg/img####.png" >"$tmp/out" \
  2>"$tmp/err" </dev/null
expect no_seam 0 $?
[ -e "$tmp/dmg/img0006.png" ] || { echo "FAIL no_seam: the program removed a frame"; fail=1; }

# List files are outside bytes. A link to /dev/zero is refused at once (a reader without
# bound never ended); a line of 5,004 characters stays one entry, and "name:" names the file
# with the colon, not name: each is the unreadable frame of its own line, and the list
# keeps its 20 frames. A file of several frames as one entry of a list is refused.
ln -s /dev/zero "$tmp/zero.txt"
timeout 20 "$kalvex" --batch-mode "$tmp/zero.txt" >"$tmp/out" 2>"$tmp/err" </dev/null
expect list_dev_zero 1 $?
says list_dev_zero "the list file is not a regular file"
long=$(printf '%05000d' 7)
for i in $(seq 0 19); do
  case $i in
  7) echo "seq/$long.png" ;;
  12) echo "seq/img0012.png:" ;;
  *) printf 'seq/img%04d.png\n' "$i" ;;
  esac
done >"$tmp/lines.txt"
"$kalvex" --batch-mode "$tmp/lines.txt" >"$tmp/out" 2>"$tmp/err" </dev/null
code=$?
[ "$code" = 3 ] || [ "$code" = 1 ] || { echo "FAIL list_lines: exit code $code"; fail=1; }
says list_lines "frame 7 \"$tmp/seq/$long.png\" cannot be opened"
says list_lines "frame 12 \"$tmp/seq/img0012.png:\" cannot be opened: No such file or directory"
says list_lines "of 20 frames"
{
  printf 'YUV4MPEG2 W480 H270 Cmono\n'
  for f in 1 2; do
    printf 'FRAME\n'
    head -c 129600 /dev/zero
  done
} >"$tmp/two.y4m"
{
  echo two.y4m
  for i in $(seq 0 19); do printf 'seq/img%04d.png\n' "$i"; done
} >"$tmp/multi.txt"
"$kalvex" --batch-mode "$tmp/multi.txt" >"$tmp/out" 2>"$tmp/err" </dev/null
expect list_multi_frame 1 $?
says list_multi_frame "\"$tmp/two.y4m\" holds 2 frames, but it is one entry of a list of 21"

# Pipes and devices named as inputs are refused at once and named, never read: a pipe
# without a writer used to block its open for ever, /dev/zero never to end. Each run is cut
# off by timeout, so that a hang fails here rather than holds the suite.
cp -r "$tmp/seq" "$tmp/fifo"
for i in 0000 0005; do
  rm "$tmp/fifo/img$i.png"
  mkfifo "$tmp/fifo/img$i.png"
done
for i in $(seq 0 9); do printf 'fifo/img%04d.png\n' "$i"; done >"$tmp/fifo.txt"
for input in "-F0 -L9 $tmp/fifo/img####.png" "$tmp/fifo.txt"; do
  # shellcheck disable=SC2086
  timeout 60 "$kalvex" --batch-mode $input >"$tmp/out" 2>"$tmp/err" </dev/null
  code=$?
  [ "$code" = 3 ] || [ "$code" = 1 ] || { echo "FAIL fifo_frames $input: exit code $code"; fail=1; }
  expect "fifo_frames $input" "$code" "$code"
  says "fifo_frames $input" "frame 0 \"$tmp/fifo/img0000.png\" is not a regular file"
  says "fifo_frames $input" "frame 5 \"$tmp/fifo/img0005.png\" is not a regular file"
done
mkfifo "$tmp/fifo.cfg"
for config in /dev/zero "$tmp/fifo.cfg"; do
  timeout 10 "$kalvex" --batch-mode --config-file="$config" "$tmp/seq/img####.png" \
    >"$tmp/out" 2>"$tmp/err" </dev/null
  expect "config $config" 2 $?
  says "config $config" "config file $config is not a regular file"
done

# Each field of an interlaced file is a frame of its own.
"$kalvex" --batch-mode --deinterlacing=3 -F0 -L2 "$tmp/seq/img####.png" >"$tmp/out" 2>"$tmp/err" \
  </dev/null
code=$?
says deinterlacing "of 6 frames"
expect deinterlacing "$code" "$code"

# A level chosen with --verbose holds through the run.
"$kalvex" --batch-mode --verbose=info -F0 -L2 "$tmp/seq/img####.png" >"$tmp/out" 2>"$tmp/err" \
  </dev/null
code=$?
expect verbose "$code" "$code"
says verbose "Info: "

# The solved world is the true one up to a similarity, so only what a similarity keeps is
# compared: the focal length in pixels, the rotation angle of every camera relative to
# the first, and every centre's distance from the first in units of the path's span.
# A tripod shot has no path: its centres are not compared. Loose limits: this checks that
# the road delivers a real solve of the motion asked for, not its accuracy.
solve() {  # name, estimation method, the shot's options
  "$render" --out="$tmp/$1" $3 --frames=20 --width=480 --height=270 --focal=400 \
    >/dev/null 2>&1 || { echo "FAIL solve $1: the sample could not be rendered"; fail=1; }
  "$kalvex" --batch-mode --est-method="$2" --export-text="$tmp/$1.txt" "$tmp/$1/img####.png" \
    >"$tmp/out" 2>"$tmp/err" </dev/null
  expect "solve $1" 0 $?
  grep -q "kalvex: solved 20 of 20 frames" "$tmp/err" ||
    { echo "FAIL solve $1: summary line missing:"; grep "^kalvex:" "$tmp/err"; fail=1; }
  # Quiet by default: no internal dumps or working notes, a few lines in all.
  if grep -q "^Notice:\|HHHH MetaCTracker\|Settings:$\|QR: " "$tmp/err" ||
    [ "$(wc -l <"$tmp/err")" -gt 30 ]; then
    echo "FAIL solve $1: stderr is not quiet:"
    cat "$tmp/err"
    fail=1
  fi
  awk '
    function angle(r, i, s, k, c) {  # rotation angle between camera i and camera 0
      s = 0
      for (k = 0; k < 9; ++k) s += r[i, k] * r[0, k]
      c = (s - 1) / 2
      if (c > 1) c = 1
      if (c < -1) c = -1
      return atan2(sqrt(1 - c * c), c) * 180 / 3.14159265358979
    }
    function dist(c, i, j) {
      return sqrt((c[i, 0] - c[j, 0]) ^ 2 + (c[i, 1] - c[j, 1]) ^ 2 + (c[i, 2] - c[j, 2]) ^ 2)
    }
    FNR == 1 { file++ }
    file == 1 && $1 !~ /^#/ && NF == 18 {
      f = $1; tf[f] = $2
      for (k = 0; k < 9; ++k) tr[f, k] = $(7 + k)
      for (k = 0; k < 3; ++k) tc[f, k] = $(16 + k)
      nt++
    }
    file == 2 && /^#timeindex / { f = $2 }
    file == 2 && $1 !~ /^#/ && NF == 16 {
      sf[f] = $13 / $15
      for (k = 0; k < 9; ++k) sr[f, k] = $(1 + k)
      for (k = 0; k < 3; ++k) sc[f, k] = $(10 + k)
      ns++
    }
    END {
      if (nt == 0 || ns != nt) { printf "cameras: %d solved of %d true\n", ns, nt; exit 1 }
      last = nt - 1; bad = 0
      for (f = 0; f < nt; ++f) {
        if (!(f in sf)) { printf "frame %d missing\n", f; exit 1 }
        e = sf[f] / tf[f] - 1
        if (e > 0.1 || e < -0.1) { printf "frame %d: focal %.1f px, true %.1f\n", f, sf[f], tf[f]; bad = 1 }
        e = angle(sr, f) - angle(tr, f)
        if (e > 0.5 || e < -0.5) { printf "frame %d: rotation off by %.3f deg\n", f, e; bad = 1 }
        if (dist(tc, last, 0) == 0) continue
        e = dist(sc, f, 0) / dist(sc, last, 0) - dist(tc, f, 0) / dist(tc, last, 0)
        if (e > 0.02 || e < -0.02) { printf "frame %d: centre off by %.4f of the path\n", f, e; bad = 1 }
      }
      exit bad
    }' "$tmp/$1/cameras.txt" "$tmp/$1.txt" ||
      { echo "FAIL solve $1: the solved cameras do not match the true ones"; fail=1; }
}
solve free free "$moving"
solve pan pan --shot=pan

# The batch road describes the shot as the window does: square pixels of a 16 mm sensor
# diagonal (a frame size no known format has), so both write the same lens in mm.
awk '$1 !~ /^#/ && NF == 16 {
    d = sqrt(($15 * 480) ^ 2 + ($16 * 270) ^ 2)
    if ($15 != $16 || d < 15.999 || d > 16.001) { printf "sx %s, sy %s, diagonal %g mm\n", $15, $16, d; bad = 1 }
    n++
  }
  END { exit bad || n == 0 }' "$tmp/free.txt" ||
  { echo "FAIL film_back: the batch export is not the window's 16 mm sensor"; fail=1; }

# A second identical run writes the same file (the creation date aside); a point limit
# reaches the export.
"$kalvex" --batch-mode --export-text="$tmp/again.txt" "$tmp/free/img####.png" >"$tmp/out" \
  2>"$tmp/err" </dev/null
expect again 0 $?
grep -v "^# Creation date" "$tmp/free.txt" >"$tmp/first.cmp"
grep -v "^# Creation date" "$tmp/again.txt" >"$tmp/again.cmp"
if ! cmp -s "$tmp/first.cmp" "$tmp/again.cmp"; then
  echo "FAIL again: two identical runs wrote different files"
  fail=1
fi
"$kalvex" --batch-mode --limit-exported-3d-points=10 --export-text="$tmp/limit.txt" \
  "$tmp/free/img####.png" >"$tmp/out" 2>"$tmp/err" </dev/null
expect limit 0 $?
points=$(awk 'f && NF == 3 && $1 !~ /^#/ { n++ } /3D Feature Points/ { f = 1 } END { print n + 0 }' \
  "$tmp/limit.txt")
[ "$points" = 10 ] || { echo "FAIL limit: $points points exported, expected 10"; fail=1; }

exit $fail
