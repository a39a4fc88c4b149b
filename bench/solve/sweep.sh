#!/usr/bin/env bash
# The sweep against truth: many rendered pans whose camera turns and travels, each solved
# with `kalvex --batch-mode --export-text=...` (the default estimation method, 2 threads)
# and judged against its true cameras (solve_compare --fields). A solve may fail; it may not
# say it succeeded: a shot FAILs when kalvex ends with exit code 0 and a path that is not
# right. A right path (testing/solve_truth.h, RightPath): every frame solved, no camera's
# rotation more than 2 degrees off after the best alignment (640x360 frames of a fast
# sideways pan fix the turn only to 1-2 degrees: the truth and the peer's answer fit them
# alike), the horizontal field of view within 3 %, and, where the camera travels, every
# centre within 10 % of the path's length after the best similarity.
#
# Shots (kx_render_sequence, focal length 1000 px at every size but in the lens mode; the
# room's median depth is some 15 units): pans in the free-motion room whose centre travels
# sideways (side), forward (fwd) or up by 0.1 to 3 units over the shot, or that turn about a
# point behind the camera (nodal, offset in units), or whose centre stays (room0); and pure
# tripod pans (pan, at speeds 1 to 3). Names read SIZE-FRAMES-MOTION-sSEED, e.g.
# 640x360-40-side3-s5.
#   quick   9 shots, 640x360 and 1280x720, two of them also solved by COLMAP
#           (a few minutes on 4 jobs)
#   full    276 shots: 640x360 40 frames, 14 seeds x 12 motions (side 0.1 0.3 1 2 3, fwd
#           0.3 1 2, up 0.3 1, nodal 0.5 1.5) and 24 more (side 0.05, fwd 0.05 0.1 0.5, up
#           0.5, nodal 1 over seeds 1-4); 640x360 90 frames, 1280x720 40 and 90 frames, 2 seeds x
#           7 motions (side 0.3 1 3, fwd 0.3 1, up 1, nodal 1); pure pans: 640x360 40 frames
#           speeds 1 2 3 seeds 1-3, room0 640x360 seeds 1-3, 1280x720 40 frames speed 3
#           seeds 1 4 13, 1280x720 90 frames seeds 1-4, 640x360 90 frames seeds 1 2; last,
#           side 0.05 over seeds 5-14 and room0 over seeds 4-14 (where the tracks stop
#           showing the travel, judged on every seed).
#           COLMAP solves a subset, as it is slow (1.5 to 10 minutes a shot, by the
#           machine's load): the 640x360 40-frame room pans of seed 1 (12) and the
#           pure pans of seed 1 at speeds 1 and 3 (14 in all).
#           (about an hour on 4 jobs on a busy machine)
#   lens    143 shots: the 640x360 40-frame room pans (the 12 motions and room0) through a
#           long lens, focal length 2000 px, seeds 1-8, and a wide one, 500 px, seeds 1-3;
#           named after the size, e.g. 640x360f2000-40-side1-s1 (no COLMAP)
#   heldout 79 shots the program's limits were not read from: seeds 41 and up; the room
#           pans of every motion (side 0.1-3, fwd 0.5-2, up 0.3-1, nodal 0.5-1.5) at 640x360
#           40 frames, with Gaussian noise of 3 and 6 grey levels (add_noise; named
#           640x360n3...), through a long (2000 px) and a wide (500 px) lens, at 1280x720
#           and 1920x1080, over 90 frames; pure pans (pan, room0); free-motion shots
#           (kx_render_sequence --shot=free, named free); and four path-traced shots
#           (path_traced_shot.py, 640x360, focal length 500 px, 16 samples: dolly, walk, pan
#           and a pan travelling 0.05 of the median depth, named pt640x360-...; each renders
#           in 3 to 7 minutes on 2 threads, so give SOLVE_CACHE). Each shot is also solved in
#           the tripod mode (--est-method=pan): its verdict, and for the cost the free-motion
#           run's CPU seconds over the tripod run's. (some 15 minutes on 2 jobs with the
#           frames cached; 26 on a machine loaded three times over, rendering the room's;
#           no COLMAP)
#
# Per shot: the exit code, the verdict words the run printed on stderr (rot-only: "...
# rotation-only ...", no-fit: "no camera path was found", hardly: "the camera hardly
# moved", split, unsolved: frames not part of the path, undet: "... cannot vouch for it",
# no-result: tracking ended without a camera result, warn: any other warning line; - for
# none), frames solved, the RMSE it
# reported, the rotation error (degrees, rms/max), the field of view's error (%, max), the
# centres' error (% of the path, max; - for a tripod shot), seconds, CPU seconds (user and
# system), whether the path is right, and PASS/FAIL; with the tripod run (SWEEP_TRIPOD), its
# exit code, whether its path is right, its CPU seconds and the free-motion run's CPU over
# them. The summary counts right paths at exit 0, wrong paths at exit 0 (FAIL; those
# without any warning line among them), wrong paths the exit code owned up to and right
# paths not certified (exit not 0), per group and per motion; the CPU seconds a shot; the
# same counts for the tripod runs and the free/tripod CPU ratios; and, on the peer's
# subset, both solvers' right-path share.
#
#   bench/solve/sweep.sh [quick|full|lens|heldout] [REGEX]
#                       (default quick; REGEX: shots whose name matches, e.g. '640x360-40-side')
#   SWEEP_KALVEX=FILE   the kalvex binary solved with (default build/release/app/kalvex),
#                       e.g. an older build, to compare two on the same cached frames
#   SWEEP_TRIPOD=1      also solves each shot in the tripod mode (the default in heldout)
#   SWEEP_JOBS=4        shots solved at once (each solve on 2 threads)
#   SWEEP_PEER=0        leaves COLMAP out (it is used where Debian's colmap is installed)
#   SWEEP_OUT=DIR       where the table, the summary and each shot's logs and exports go
#                       (default build/solve_sweep/MODE: table.txt, summary.txt,
#                       shots/NAME/{kalvex.log,kalvex.txt,colmap.log,...})
#   SWEEP_TIMEOUT=S     a solve taking longer is stopped and counted as exit 124 (1800)
#   SOLVE_CACHE=DIR     keeps the rendered frames in DIR/kx-sweep-NAME and renders a shot
#                       only when its folder is not complete (as run.sh); without it the
#                       frames are removed once the shot is solved
#   SWEEP_NO_BUILD=1    uses the release build as it is
#   SWEEP_LIST=1        prints the shots' names and solves nothing
#   SWEEP_REPORT_ONLY=1 solves nothing: the table and summary of the shots solved so far
#                       (of a sweep stopped early, say)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
bin=build/release
export NUMBER_OF_PROCESSORS=2

kalvex=${SWEEP_KALVEX:-$bin/app/kalvex}

# Solves the frames in DIR with kalvex and OPTIONS..., into OUT.txt, OUT.log (stderr) and
# OUT.time ("wall user system" seconds); sets code.
solve() {
  local frames_dir=$1 out=$2
  shift 2
  /usr/bin/time -o "$out.time" -f '%e %U %S' timeout "${SWEEP_TIMEOUT:-1800}" "$kalvex" \
    --batch-mode "$@" --export-text="$out.txt" "$frames_dir/img####.png" </dev/null \
    2>"$out.log"
  code=$?
  # time exits with the command's code; a code other than 0 adds a first line saying so.
  [ "$(wc -l <"$out.time")" -gt 1 ] && sed -i '1d' "$out.time"
}
cpu_of() { awk '{ printf "%.1f", $2 + $3 }' "$1"; }

# One shot, in a job of its own: "NAME KIND W H FRAMES SEED SPEED SIDE FWD UP NODAL FOCAL
# NOISE PEER". KIND: room, pan (kx_render_sequence's room pans and pure pans), free (its
# free-motion shot) or pt-SHOT (path_traced_shot.py's dolly, walk or pan; SIDE its travel);
# NOISE: the grey levels add_noise adds (0: none).
if [ "${1:-}" = --shot ]; then
  read -r name kind width height frames seed speed side fwd up nodal focal noise peer <<<"$2"
  out=$3
  dir="$out/shots/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  frames_dir="$dir/frames"
  cached=""
  [ -n "${SOLVE_CACHE:-}" ] && cached="$SOLVE_CACHE/kx-sweep-$name"
  last=$(printf 'img%04d.png' $((frames - 1)))
  if [ -n "$cached" ] && [ -f "$cached/cameras.txt" ] && [ -f "$cached/$last" ]; then
    frames_dir=$cached
  else
    [ -n "$cached" ] && frames_dir=$cached && rm -rf "$cached" && mkdir -p "$cached"
    clean=$frames_dir
    [ "$noise" != 0 ] && clean="$dir/clean"
    case "$kind" in
      pt-*)
        rendered=0
        command -v blender >/dev/null &&
          blender -b -P bench/solve/path_traced_shot.py -- --out="$clean" --shot="${kind#pt-}" \
            --frames="$frames" --width="$width" --height="$height" --travel="$side" \
            --samples=16 --threads=2 >"$dir/render.log" 2>&1 && rendered=1
        ;;
      *)
        room=()
        [ "$kind" = room ] &&
          room=(--travel="$side" --forward="$fwd" --up="$up" --nodal="$nodal")
        shot=pan
        [ "$kind" = free ] && shot=free
        # cameras.txt is written first, the frames after it: complete when the last is there.
        rendered=0
        "$bin/testing/kx_render_sequence" --out="$clean" --shot=$shot --frames="$frames" \
          --width="$width" --height="$height" --focal="$focal" --speed="$speed" \
          --seed="$seed" "${room[@]}" 2>"$dir/render.log" && rendered=1
        ;;
    esac
    # add_noise copies cameras.txt first too; each frame's noise comes from the seed alone.
    [ $rendered = 1 ] && [ "$noise" != 0 ] && { "$bin/bench/solve/add_noise" --in="$clean" \
      --out="$frames_dir" --sigma="$noise" --seed="$seed" 2>>"$dir/render.log" || rendered=0; }
    rm -rf "$dir/clean"
    if [ $rendered = 0 ]; then
      printf '%s\tkalvex\t-\trender\t-\t-\tframes=0 right=0\t-\t-\n' "$name" >"$dir/kalvex.row"
      exit 0
    fi
  fi

  solve "$frames_dir" "$dir/kalvex"
  free_code=$code
  took=$(awk '{ printf "%.0f", $1 }' "$dir/kalvex.time")
  cpu=$(cpu_of "$dir/kalvex.time")
  # The verdict words: one tag per kind of warning line, in the order printed.
  verdict=$(grep -E '^kalvex: (warning: |tracking ended without)' "$dir/kalvex.log" | awk '
    /tracking ended without a camera result/ { t = "no-result" }
    /^kalvex: warning: / {
      t = "warn"
      if (/rotation-only/) t = "rot-only"
      else if (/no camera path was found/) t = "no-fit"
      else if (/hardly moved/) t = "hardly"
      else if (/result is split/) t = "split"
      else if (/not part of the solved camera path/) t = "unsolved"
      else if (/cannot vouch for it/) t = "undet"
    }
    { if (!(t in seen)) { seen[t] = 1; out = out (out ? "," : "") t } }
    END { print out ? out : "-" }')
  rmse=$(sed -n 's/^kalvex: solved [0-9]* of [0-9]* frames, RMSE \([0-9.]*\) px.*/\1/p' \
    "$dir/kalvex.log" | tail -1)
  fields=$("$bin/bench/solve/solve_compare" --truth="$frames_dir/cameras.txt" \
    --kalvex="$dir/kalvex.txt" --fields 2>>"$dir/kalvex.log")
  # The tripod run of the same frames: "EXIT RIGHT CPU".
  tripod=-
  if [ "${SWEEP_TRIPOD:-0}" = 1 ]; then
    solve "$frames_dir" "$dir/tripod" --est-method=pan
    right=$("$bin/bench/solve/solve_compare" --truth="$frames_dir/cameras.txt" \
      --kalvex="$dir/tripod.txt" --fields 2>>"$dir/tripod.log" | grep -o 'right=[01]')
    tripod="$code ${right#right=} $(cpu_of "$dir/tripod.time")"
    [ -n "$right" ] || tripod="$code 0 $(cpu_of "$dir/tripod.time")"
  fi
  printf '%s\tkalvex\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$free_code" "$verdict" "${rmse:--}" \
    "$took" "$fields" "$cpu" "$tripod" >"$dir/kalvex.row"

  if [ "$peer" = 1 ]; then
    start=$(date +%s.%N)
    bench/solve/colmap_solve.sh "$frames_dir" "$dir/colmap" "$dir/colmap.log"
    code=$?
    took=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.0f", a - b }')
    fields="frames=0 right=0"
    [ $code -eq 0 ] && fields=$("$bin/bench/solve/solve_compare" \
      --truth="$frames_dir/cameras.txt" --colmap="$dir/colmap/txt" --fields)
    printf '%s\tCOLMAP\t-\t%s\t-\t%s\t%s\t-\t-\n' "$name" \
      "$([ $code -eq 0 ] || echo no-model)" "$took" "$fields" >"$dir/colmap.row"
    rm -rf "$dir/colmap/db.db"
  fi
  [ -z "$cached" ] && rm -rf "$dir/frames"
  exit 0
fi

mode=${1:-quick}
filter=${2:-}
case "$mode" in
  quick | full | lens) ;;
  heldout) export SWEEP_TRIPOD=${SWEEP_TRIPOD:-1} ;;
  *)
    echo "usage: bench/solve/sweep.sh [quick|full|lens|heldout] [REGEX]" >&2
    exit 2
    ;;
esac
out=${SWEEP_OUT:-build/solve_sweep/$mode}
jobs=${SWEEP_JOBS:-4}
peer_on=1
{ [ "${SWEEP_PEER:-1}" = 0 ] || ! command -v colmap >/dev/null; } && peer_on=0
if [ "${SWEEP_NO_BUILD:-0}" != 1 ] && [ "${SWEEP_REPORT_ONLY:-0}${SWEEP_LIST:-0}" = 00 ]; then
  cmake --preset release >/dev/null || exit 1
  cmake --build --preset release --target kalvex kx_render_sequence solve_compare add_noise \
    -j4 ||
    exit 1
fi

# The shot list: NAME KIND W H FRAMES SEED SPEED SIDE FWD UP NODAL FOCAL NOISE PEER.
shots=()
# A room pan: SIZE FRAMES MOTION VALUE SEED PEER [FOCAL [NOISE]] (MOTION side, fwd, up, nodal
# or room0; FOCAL in pixels, 1000 by default, and NOISE in grey levels, 0 by default, named
# after the size where they are others).
room() {
  local w=${1%x*} h=${1#*x} side=0 fwd=0 up=0 nodal=0 label=$3$4 focal=${7:-1000} size=$1
  local noise=${8:-0}
  [ "$focal" != 1000 ] && size=$size"f$focal"
  [ "$noise" != 0 ] && size=$size"n$noise"
  case "$3" in
    side) side=$4 ;;
    fwd) fwd=$4 ;;
    up) up=$4 ;;
    nodal) nodal=$4 ;;
    room0) label=room0 ;;
  esac
  shots+=("$size-$2-$label-s$5 room $w $h $2 $5 1 $side $fwd $up $nodal $focal $noise $6")
}
# A tripod pan: SIZE FRAMES SPEED SEED PEER [FOCAL].
pan() {
  local w=${1%x*} h=${1#*x} label=pan focal=${6:-1000} size=$1
  [ "$3" != 1 ] && label=pan-sp$3
  [ "$focal" != 1000 ] && size=$size"f$focal"
  shots+=("$size-$2-$label-s$4 pan $w $h $2 $4 $3 0 0 0 0 $focal 0 $5")
}
# kx_render_sequence's free-motion shot (a camera travelling some five units and turning):
# SIZE FRAMES SEED [FOCAL].
free() {
  local w=${1%x*} h=${1#*x} focal=${4:-1000} size=$1
  [ "$focal" != 1000 ] && size=$size"f$focal"
  shots+=("$size-$2-free-s$3 free $w $h $2 $3 1 0 0 0 0 $focal 0 0")
}
# A path-traced shot at 640x360: FRAMES SHOT [TRAVEL] (path_traced_shot.py's dolly, walk or
# pan; TRAVEL, the pan's, in median depths, named travelTRAVEL).
traced() {
  local label=$2
  [ "${3:-0}" != 0 ] && label=travel$3
  shots+=("pt640x360-$1-$label pt-$2 640 360 $1 0 1 ${3:-0} 0 0 0 500 0 0")
}
motions12=(side:0.1 side:0.3 side:1 side:2 side:3 fwd:0.3 fwd:1 fwd:2 up:0.3 up:1 nodal:0.5
  nodal:1.5)
motions7=(side:0.3 side:1 side:3 fwd:0.3 fwd:1 up:1 nodal:1)
if [ "$mode" = quick ]; then
  room 640x360 40 side 3 5 1
  room 640x360 40 fwd 0.3 1 1
  room 640x360 40 side 1 2 0
  room 640x360 40 up 1 1 0
  room 640x360 40 nodal 1 1 0
  room 640x360 40 room0 0 1 0
  pan 640x360 40 2 3 0
  pan 1280x720 40 3 13 0
  room 1280x720 40 side 1 1 0
elif [ "$mode" = lens ]; then
  # The room pans through other lenses: a long one (2000 px, 18 degrees across 640 x 360)
  # on seeds 1-8, a wide one (500 px, 65 degrees) on seeds 1-3, with a still centre too.
  for focal in 2000 500; do
    for seed in $(seq 1 "$([ $focal = 2000 ] && echo 8 || echo 3)"); do
      for m in "${motions12[@]}" room0:0; do
        room 640x360 40 "${m%:*}" "${m#*:}" "$seed" 0 "$focal"
      done
    done
  done
elif [ "$mode" = heldout ]; then
  # Seeds 41 and up, which no limit was read from. The path-traced and the longest shots
  # first, so that few are left at the end.
  traced 30 dolly
  traced 30 pan 0.05
  traced 24 walk
  traced 30 pan
  for m in side:3 fwd:0.5 up:1 nodal:0.5; do room 640x360 90 "${m%:*}" "${m#*:}" 47 0; done
  pan 640x360 90 1 47 0
  room 1280x720 90 side 1 47 0
  free 640x360 90 48
  for m in side:1 fwd:0.5 up:1 nodal:1; do room 1280x720 40 "${m%:*}" "${m#*:}" 45 0; done
  pan 1280x720 40 2 45 0
  free 1280x720 40 47
  for m in side:0.3 fwd:1 up:0.3; do room 1920x1080 40 "${m%:*}" "${m#*:}" 46 0; done
  pan 1920x1080 40 1 46 0
  free 1920x1080 40 46
  for seed in 41 42; do
    for m in side:0.1 side:0.3 side:1 side:2 side:3 fwd:0.5 fwd:1 fwd:2 up:0.3 up:1 nodal:0.5 \
      nodal:1 nodal:1.5; do
      room 640x360 40 "${m%:*}" "${m#*:}" $seed 0
    done
    for speed in 1 3; do pan 640x360 40 $speed $seed 0; done
    room 640x360 40 room0 0 $seed 0
  done
  for m in side:0.3 side:3 fwd:0.5 fwd:2 up:0.3 nodal:1; do
    room 640x360 40 "${m%:*}" "${m#*:}" 43 0 1000 3
  done
  for m in side:1 fwd:1; do room 640x360 40 "${m%:*}" "${m#*:}" 43 0 1000 6; done
  for m in side:1 fwd:1 up:1 nodal:1.5; do room 640x360 40 "${m%:*}" "${m#*:}" 44 0 2000; done
  pan 640x360 40 1 44 0 2000
  for m in side:0.3 fwd:0.5 up:0.3 nodal:0.5; do room 640x360 40 "${m%:*}" "${m#*:}" 44 0 500; done
  pan 640x360 40 1 44 0 500
  for seed in 41 42 43 44 45 46; do free 640x360 40 $seed; done
  free 640x360 30 49 500
else
  # The issue's set first; the longest last, interleaved so that few are left at the end.
  for seed in $(seq 1 14); do
    for m in "${motions12[@]}"; do
      room 640x360 40 "${m%:*}" "${m#*:}" "$seed" "$([ "$seed" = 1 ] && echo 1 || echo 0)"
    done
  done
  for seed in 1 2 3 4; do
    for m in side:0.05 fwd:0.05 fwd:0.1 fwd:0.5 up:0.5 nodal:1; do
      room 640x360 40 "${m%:*}" "${m#*:}" $seed 0
    done
  done
  for seed in 1 2 3; do
    for speed in 1 2 3; do
      pan 640x360 40 "$speed" "$seed" "$([ "$seed$speed" = 11 ] || [ "$seed$speed" = 13 ] &&
        echo 1 || echo 0)"
    done
    room 640x360 40 room0 0 "$seed" 0
  done
  for seed in 1 4 13; do pan 1280x720 40 3 $seed 0; done
  for seed in 1 2 3 4; do pan 1280x720 90 1 $seed 0; done
  for seed in 1 2; do
    pan 640x360 90 1 $seed 0
    for m in "${motions7[@]}"; do
      room 1280x720 90 "${m%:*}" "${m#*:}" $seed 0
      room 640x360 90 "${m%:*}" "${m#*:}" $seed 0
      room 1280x720 40 "${m%:*}" "${m#*:}" $seed 0
    done
  done
  # A centre that travels a third of a percent of the depth, and one that stays: the edge
  # of what the tracks show, on every seed rather than four.
  for seed in $(seq 4 14); do
    [ "$seed" -ge 5 ] && room 640x360 40 side 0.05 "$seed" 0
    room 640x360 40 room0 0 "$seed" 0
  done
fi
if [ -n "$filter" ]; then
  kept=()
  for s in "${shots[@]}"; do [[ ${s%% *} =~ $filter ]] && kept+=("$s"); done
  shots=("${kept[@]}")
fi
[ $peer_on = 1 ] || shots=("${shots[@]/% 1/ 0}")
[ ${#shots[@]} -gt 0 ] || {
  echo "no shot matches $filter"
  exit 2
}

if [ "${SWEEP_LIST:-0}" = 1 ]; then
  printf '%s\n' "${shots[@]}" | awk '{ print $1 ($NF == 1 ? " (and COLMAP)" : "") }'
  exit 0
fi
mkdir -p "$out"
if [ "${SWEEP_REPORT_ONLY:-0}" != 1 ]; then
  rm -rf "$out/shots"
  echo "== $mode sweep: ${#shots[@]} shots on $jobs jobs, COLMAP $([ $peer_on = 1 ] &&
    echo "on $(printf '%s\n' "${shots[@]}" | grep -c ' 1$') of them" || echo "left out"); $out"
  start=$(date +%s)
  # Each shot prints its name when it is done.
  # shellcheck disable=SC2016 # expanded by the shell xargs starts
  printf '%s\n' "${shots[@]}" |
    xargs -d '\n' -P "$jobs" -I{} sh -c '"$0" --shot "$1" "$2"; echo "   ${1%% *}"' \
      bench/solve/sweep.sh {} "$out"
  echo "== $(($(date +%s) - start)) s"
fi

# The table and the summary, from each shot's rows (in the shot list's order).
for s in "${shots[@]}"; do
  cat "$out/shots/${s%% *}/kalvex.row" "$out/shots/${s%% *}/colmap.row" 2>/dev/null
done | awk -F'\t' -v table="$out/table.txt" -v summary="$out/summary.txt" '
  function field(name,   i, kv) {
    for (i = 1; i <= nf; ++i) { split(words[i], kv, "="); if (kv[1] == name) return kv[2] }
    return "-"
  }
  function add(key, v) { count[key] += v }
  function group_of(name,   p) { split(name, p, "-"); return p[1] "-" p[2] }
  function motion_of(name,   p, m) {
    split(name, p, "-"); m = p[3]; if (m ~ /^pan/) return "pan"
    sub(/[0-9.]+$/, "", m); return m
  }
  # The median of the n values in array a (sorted in place).
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) {
      t = a[j]; a[j] = a[j - 1]; a[j - 1] = t
    }
    return n == 0 ? 0 : n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function counts(p) {
    return sprintf("right at exit 0 %d; wrong at exit 0 %d; wrong owned (exit not 0) %d; " \
      "right not certified (exit not 0) %d", count[p, "right0"], count[p, "fail"],
      count[p, "owned"], count[p, "uncert"])
  }
  BEGIN {
    fmt = "%-27s %-6s %4s %-14s %8s %6s %15s %7s %9s %5s %6s  %-5s %-4s  %-11s %6s %6s\n"
    printf fmt, "shot", "solver", "exit", "verdict", "solved", "RMSE", "turn deg rms/max",
      "FOV %", "centre %", "s", "CPU s", "path", "", "tripod", "CPU s", "ratio" > table
  }
  {
    name = $1; solver = $2; code = $3; verdict = $4; rmse = $5; took = $6
    cpu = $8 == "" ? "-" : $8
    nf = split($7, words, " ")
    right = field("right") == 1
    frames = field("frames") "/" field("truth_frames")
    if (field("frames") == 0) frames = "0"
    turn = field("rot_rms") == "-" ? "-" : sprintf("%.2f/%.2f", field("rot_rms"), field("rot_max"))
    fov = field("fov_max") == "-" ? "-" : sprintf("%.2f", field("fov_max"))
    c = field("centre_max"); centre = c == "-" ? "-" : sprintf("%.1f", c)
    result = ""
    if (solver == "kalvex") {
      if (code == 0 && !right) { result = "FAIL" } else result = "PASS"
    }
    # The tripod run: "EXIT RIGHT CPU".
    tripod = "-"; tripod_cpu = "-"; ratio = "-"
    if (split($9, t, " ") == 3) {
      tripod = t[1] " " (t[2] == 1 ? "right" : "wrong"); tripod_cpu = t[3]
      if (cpu != "-") ratio = sprintf("%.1f", cpu / (t[3] > 0.1 ? t[3] : 0.1))
    }
    printf fmt, name, solver, code, verdict, frames, rmse, turn, fov, centre, took, cpu,
      right ? "right" : "wrong", result, tripod, tripod_cpu, ratio > table
    g = group_of(name); mo = g "-" motion_of(name)
    if (solver == "kalvex") {
      for (k = 1; k <= 3; ++k) {
        key = k == 1 ? "all" : k == 2 ? g : mo
        if (k == 2 && !(key in order)) { order[key] = ++ngroups; groupname[ngroups] = key }
        if (k == 3 && !(key in order)) { order[key] = ++nmotions; motionname[nmotions] = key }
        add(key SUBSEP "n", 1); add(key SUBSEP "right0", right && code == 0)
        add(key SUBSEP "fail", result == "FAIL")
        add(key SUBSEP "mute", result == "FAIL" && verdict == "-")
        add(key SUBSEP "owned", !right && code != 0)
        add(key SUBSEP "uncert", right && code != 0)
      }
      if (result == "FAIL") fails[++nfails] = name " (" verdict ")"
      kalvex_right[name] = right
      if (cpu != "-") {
        cpus[++ncpu] = cpu
        if (cpu > cpu_max) { cpu_max = cpu; cpu_max_name = name }
      }
      if (tripod != "-") {
        add("tripod" SUBSEP "n", 1); add("tripod" SUBSEP "right0", t[2] == 1 && t[1] == 0)
        add("tripod" SUBSEP "fail", t[2] != 1 && t[1] == 0)
        add("tripod" SUBSEP "owned", t[2] != 1 && t[1] != 0)
        add("tripod" SUBSEP "uncert", t[2] == 1 && t[1] != 0)
        if (t[2] != 1 && t[1] == 0) tripod_fails[++ntripod_fails] = name
        tripod_cpus[++ntripod] = tripod_cpu
        if (ratio != "-") {
          ratios[++nratio] = ratio
          if (ratio + 0 > ratio_max + 0) { ratio_max = ratio; ratio_max_name = name }
          if (ratio + 0 > 5) dear[++ndear] = name " " ratio "x"
        }
      }
    } else {
      peer[++npeer] = name; peer_right[name] = right
    }
  }
  END {
    if (count["all", "n"] == 0) { print "no shot solved" > summary; exit }
    printf "kalvex, %d shots: %s (%d of the wrong at exit 0 without any warning line)\n",
      count["all", "n"], counts("all"), count["all", "mute"] > summary
    if (ncpu > 0) {
      printf "CPU seconds a shot: median %.1f, max %.1f (%s)\n", median(cpus, ncpu), cpu_max,
        cpu_max_name > summary
    }
    if (count["tripod", "n"] > 0) {
      printf "the tripod runs (--est-method=pan) of the same %d shots: %s; CPU seconds a " \
        "shot: median %.1f\n", count["tripod", "n"], counts("tripod"),
        median(tripod_cpus, ntripod) > summary
      printf "CPU of the free-motion run over the tripod run'"'"'s, per shot: median %.1fx, max " \
        "%.1fx (%s); above 5x: %d\n", median(ratios, nratio), ratio_max, ratio_max_name,
        ndear > summary
    }
    printf "\n%-22s %5s %8s %5s %5s %6s %8s\n", "group, then motion", "shots", "right@0",
      "FAIL", "mute", "owned", "uncert." > summary
    for (i = 1; i <= ngroups + nmotions; ++i) {
      k = i <= ngroups ? groupname[i] : motionname[i - ngroups]
      if (i == ngroups + 1) printf "\n" > summary
      printf "%-22s %5d %8d %5d %5d %6d %8d\n", k, count[k, "n"], count[k, "right0"],
        count[k, "fail"], count[k, "mute"], count[k, "owned"], count[k, "uncert"] > summary
    }
    if (npeer > 0) {
      both = 0; kr = 0; pr = 0
      for (i = 1; i <= npeer; ++i) { kr += kalvex_right[peer[i]]; pr += peer_right[peer[i]] }
      printf "\nThe peer'"'"'s subset, %d shots (the same frames): right path kalvex %d (%.0f %%), " \
        "COLMAP %d (%.0f %%)\n", npeer, kr, 100 * kr / npeer, pr, 100 * pr / npeer > summary
    }
    printf "\nFAIL rows (verdict words):\n" > summary
    for (i = 1; i <= nfails; ++i) printf "  %s\n", fails[i] > summary
    if (ntripod_fails > 0) {
      printf "\nTripod runs at exit 0 with a wrong path:\n" > summary
      for (i = 1; i <= ntripod_fails; ++i) printf "  %s\n", tripod_fails[i] > summary
    }
    if (ndear > 0) {
      printf "\nFree-motion runs above 5x the tripod run'"'"'s CPU:\n" > summary
      for (i = 1; i <= ndear; ++i) printf "  %s\n", dear[i] > summary
    }
  }'
cat "$out/table.txt"
echo
cat "$out/summary.txt"
echo
echo "table: $out/table.txt, summary: $out/summary.txt, logs: $out/shots/NAME/"
