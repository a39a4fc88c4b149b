#!/usr/bin/env bash
# The solve benchmark: renders image sequences of a textured scene with exactly known
# cameras at 1280x720, solves each with `kalvex --batch-mode` on 2 threads and, when
# Debian's colmap is installed, with COLMAP (colmap_solve.sh: feature extraction, sequential
# matching, mapper; one SIMPLE_RADIAL camera, so its k1 is estimated) on the same frames,
# aligns the solved cameras to the truth and prints one row per solver and shot:
# camera-centre error in % of the path length, rotation error in degrees, focal-length
# error in %, frames solved, wall time in seconds and, for a lens with distortion, k1 true
# / solved. bench/solve/sweep.sh is its wide counterpart: many rendered pans, judged right
# or wrong against the truth.
#
# Shots: dolly (free motion, 120 frames), pan (tripod, 90 frames), panfree (the same pan
# solved in free-motion mode, the defaults: it ends rotation-only and exports the
# pure-rotation solve), panfast and panfastfree (the pan's turn three times as fast, in 30
# frames, tripod and the defaults; kx_render_sequence only), dolly30 and dolly24 (the start of the dolly's
# arc); with SOLVE_RENDERER=blender also walk24 (forward, little
# parallax) and handheld (the dolly with shake and motion blur, 100 frames).
# "-barrel" appended (dolly30-barrel, walk24-barrel ...): the shot through a barrel lens,
# k1 = -0.1 in x_d = x_u (1 + k1 r^2) with r in units of the focal length (the corners
# 5.4 % nearer the centre). COLMAP finds no initial pair in kx_render_sequence's 30-frame
# dolly (mostly forward motion) and loses its way in that renderer's barrel dolly.
# "-noisy" appended last (dolly30-noisy, walk24-noisy, dolly-barrel-noisy): the same
# frames with Gaussian noise of 2 grey levels (of 255, fixed seed) added by add_noise;
# SOLVE_NOISE=SIGMA sets another level.
#
# For kalvex it also prints, per shot, the errors stage by stage (bench/solve/solve_stages:
# the same solve as `kalvex --batch-mode`, measured against the true cameras between its
# stages): the 2D tracks and the reconstruction's observations triangulated with the true
# cameras (residual rms, p95, share above 2 px), the key pair and the per-frame pass, the
# metric upgrade's and the focal search's focal length, then centres, rotations, focal
# length and RMSE after the final estimation and after the refinement (the latter equal
# solve_compare's kalvex row), each with how much of all the tracks the solved and the true
# cameras explain (share within 1 px, mean error). Run it alone:
#   solve_stages --frames=DIR/img####.png --truth=DIR/cameras.txt [--label=T] [kalvex options]
#
#   bench/solve/run.sh [dolly] [pan] [panfree] [panfast] [panfastfree] [dolly30] [dolly24] [walk24] [handheld]
#                      [SHOT-barrel] [SHOT-noisy] ...                 (default: dolly pan)
#   SOLVE_FRAMES=30 bench/solve/run.sh    (shorter dolly, pan and handheld for a quick look)
#   SOLVE_NOISE=4 bench/solve/run.sh dolly30-noisy
#   SOLVE_RENDERER=blender bench/solve/run.sh dolly30 walk24
#       renders with Blender's path tracer (Cycles on the CPU, path_traced_shot.py;
#       anti-aliasing, view-dependent shading, hard shadows, sampling noise) instead of
#       kx_render_sequence; SOLVE_SAMPLES (default 16) sets the samples per pixel: fewer
#       give noisier frames. Some 10 s a frame on 3 threads.
#   SOLVE_CACHE=DIR bench/solve/run.sh ...
#       keeps the rendered frames in DIR (one folder per renderer, shot, frame count and
#       samples: DIR/kx-dolly30-30-16, DIR/blender-walk24-noisy2-24-16 ...) and renders a
#       shot only when its folder is not complete.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
KALVEX_PACKAGES+=(colmap)
[ "${SOLVE_RENDERER:-}" = blender ] && KALVEX_PACKAGES+=(blender)
kalvex_install_deps || echo "colmap or blender could not be installed; colmap's rows are left out"
cmake --preset release >/dev/null || exit 1
cmake --build --preset release --target kalvex kx_render_sequence solve_compare \
  solve_stages add_noise || exit 1

bin=build/release
work=build/solve_bench
shots=("$@")
[ ${#shots[@]} -gt 0 ] || shots=(dolly pan)
export NUMBER_OF_PROCESSORS=2

now() { date +%s.%N; }
seconds_since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.1f", a - b }'; }

# The folder of a shot's frames in the cache: key NAME (the shot, "-noisyS" for noise).
cache_dir() { echo "$SOLVE_CACHE/$renderer-$1-$frames-${SOLVE_SAMPLES:-16}"; }
# Links TARGET to the cached frames of NAME when they are complete.
from_cache() {
  [ -n "${SOLVE_CACHE:-}" ] || return 1
  local cached last
  cached=$(cache_dir "$1")
  # cameras.txt is written first, the frames after it: complete when the last one is there.
  last=$(printf '%s/img%04d.png' "$cached" $((frames - 1)))
  [ -f "$cached/cameras.txt" ] && [ -f "$last" ] || return 1
  ln -s "$(realpath "$cached")" "$2"
  echo "== frames of $1 from $SOLVE_CACHE"
}
# Keeps the frames in SOURCE as NAME's in the cache.
to_cache() {
  [ -n "${SOLVE_CACHE:-}" ] || return 0
  local cached
  cached=$(cache_dir "$1")
  mkdir -p "$(dirname "$cached")"
  rm -rf "$cached"
  cp -r "$2" "$cached"
}
# Renders the clean frames of the current shot into TARGET.
render() {
  if [ "$renderer" = blender ]; then
    command -v blender >/dev/null || { echo "blender is not installed (apt-get install blender)"; return 1; }
    blender -b -P bench/solve/path_traced_shot.py -- --out="$1" --shot=$blender \
      --frames="$frames" --samples="${SOLVE_SAMPLES:-16}" --distortion="$k1" \
      >"$dir/blender.log" 2>&1 ||
      { echo "blender failed (log: $dir/blender.log)"; return 1; }
  else
    "$bin/testing/kx_render_sequence" --out="$1" --shot=$kind --frames="$frames" \
      --width=1280 --height=720 --focal=1000 --distortion="$k1" --speed="$speed" || return 1
  fi
}

rows=()
stages=()
for shot in "${shots[@]}"; do
  base=${shot%-noisy}
  noise=""
  [ "$base" != "$shot" ] && noise=${SOLVE_NOISE:-2}
  lens=${base%-barrel}
  renderer=${SOLVE_RENDERER:-kx}
  k1=0
  [ "$lens" != "$base" ] && k1=-0.1
  speed=1
  case "$lens" in
    dolly) kind=free blender=dolly method=free frames=${SOLVE_FRAMES:-120} ;;
    pan) kind=pan blender=pan method=pan frames=${SOLVE_FRAMES:-90} ;;
    panfree) kind=pan blender=pan method=free frames=${SOLVE_FRAMES:-90} ;;
    # Three times as fast over 90 frames would turn 216 degrees, more than one picture holds.
    panfast) kind=pan blender="" method=pan frames=${SOLVE_FRAMES:-30} speed=3 ;;
    panfastfree) kind=pan blender="" method=free frames=${SOLVE_FRAMES:-30} speed=3 ;;
    dolly30) kind=free blender=dolly method=free frames=30 ;;
    dolly24) kind=free blender=dolly method=free frames=24 ;;
    walk24) kind="" blender=walk method=free frames=24 ;;
    handheld) kind="" blender=handheld method=free frames=${SOLVE_FRAMES:-100} ;;
    *)
      echo "unknown shot $shot (dolly, pan, panfree, panfast, panfastfree, dolly30, dolly24, walk24" \
        "or handheld, then" \
        "optionally -barrel, then optionally -noisy)"
      exit 2
      ;;
  esac
  if [ "$renderer" = kx ] && [ -z "$kind" ]; then
    echo "shot $shot needs SOLVE_RENDERER=blender"
    exit 2
  fi
  if [ "$renderer" = blender ] && [ -z "$blender" ]; then
    echo "shot $shot is rendered by kx_render_sequence only"
    exit 2
  fi
  dir="$work/$shot"
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ -n "$noise" ] && from_cache "$base-noisy$noise" "$dir/frames"; then
    :
  else
    clean="$dir/frames"
    [ -n "$noise" ] && clean="$dir/clean"
    if ! from_cache "$base" "$clean"; then
      render "$clean" || exit $?
      to_cache "$base" "$clean"
    fi
    if [ -n "$noise" ]; then
      "$bin/bench/solve/add_noise" --in="$clean" --out="$dir/frames" --sigma="$noise" \
        --seed=1 || exit 1
      to_cache "$base-noisy$noise" "$dir/frames"
    fi
  fi

  echo "== kalvex, $shot"
  start=$(now)
  "$bin/app/kalvex" --batch-mode --est-method=$method --export-text="$dir/kalvex.txt" \
    "$dir/frames/img####.png" </dev/null 2>"$dir/kalvex.log"
  status=$?
  took=$(seconds_since "$start")
  grep "^kalvex:" "$dir/kalvex.log" | grep -v "kalvex: tracking [0-9]" | tail -4
  echo "exit code $status, $took s (log: $dir/kalvex.log)"
  rows+=("$("$bin/bench/solve/solve_compare" --truth="$dir/frames/cameras.txt" \
    --kalvex="$dir/kalvex.txt" --label="kalvex $shot" --seconds="$took")")
  # Where the accuracy goes: the same solve again, measured between its stages.
  stages+=("$("$bin/bench/solve/solve_stages" --frames="$dir/frames/img####.png" \
    --truth="$dir/frames/cameras.txt" --label="$shot" --est-method=$method </dev/null 2>/dev/null)")

  if command -v colmap >/dev/null; then
    echo "== COLMAP, $shot"
    start=$(now)
    bench/solve/colmap_solve.sh "$dir/frames" "$dir/colmap" "$dir/colmap.log"
    status=$?
    took=$(seconds_since "$start")
    if [ $status -eq 0 ]; then
      rows+=("$("$bin/bench/solve/solve_compare" --truth="$dir/frames/cameras.txt" \
        --colmap="$dir/colmap/txt" --label="COLMAP $shot" --seconds="$took")")
    else
      rows+=("$(printf '%-28s | no model (log: %s)' "COLMAP $shot" "$dir/colmap.log")")
    fi
  fi
done

echo
echo "kalvex, stage by stage (solve_stages)"
printf '%s\n' "${stages[@]}"
echo
echo "solver shot                  | frames    | centre % path rms/max | rotation deg rms/max | focal % mean/max | seconds | k1 true / solved"
printf '%s\n' "${rows[@]}"
