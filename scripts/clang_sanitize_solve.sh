#!/usr/bin/env bash
# Solves rendered shots with the program built by clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (the "clang-sanitize" preset: only kalvex and
# kx_render_sequence): the sample (a room pan travelling two units) in free motion and a
# tripod pan, each rendered at the sample's size (20 frames of 320 x 180 hold too few
# tracks to determine the free path, and the solve owns up to it with exit code 3) and
# solved with `kalvex --batch-mode` as ./run.sh solves the sample. Fails when a solve ends
# with another exit code than 0 or any sanitizer report appears in its output.
#   scripts/clang_sanitize_solve.sh [free|pan ...]      (default: free pan)
# Logs and frames: build/clang-sanitize-solve/<shot>/.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/sample.sh

cmake --preset clang-sanitize >/dev/null || exit 1
cmake --build --preset clang-sanitize || exit 1

bin=build/clang-sanitize
work=build/clang-sanitize-solve
shots=("$@")
[ ${#shots[@]} -gt 0 ] || shots=(free pan)
# Every report ends the run (UBSan's too: -fno-sanitize-recover); leaks count as reports.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
export NUMBER_OF_PROCESSORS=${NUMBER_OF_PROCESSORS:-2}

status=0
for shot in "${shots[@]}"; do
  dir="$work/$shot"
  rm -rf "$dir"
  mkdir -p "$dir"
  case "$shot" in
    free) method=free render=("${kalvex_sample[@]}") ;;
    pan) method=pan render=(--shot=pan --width=640 --height=360 --focal=500) ;;
    *)
      echo "$shot: no such shot (free or pan)"
      status=1
      continue
      ;;
  esac
  echo "== $shot ($method)"
  start=$SECONDS
  if ! "$bin/testing/kx_render_sequence" --out="$dir/frames" "${render[@]}" --frames=20 \
    >"$dir/render.log" 2>&1; then
    cat "$dir/render.log"
    echo "$shot: the frames could not be rendered"
    status=1
    continue
  fi
  "$bin/app/kalvex" --batch-mode --est-method=$method --export-text="$dir/cameras.txt" \
    "$dir/frames/img####.png" </dev/null >"$dir/kalvex.log" 2>&1
  code=$?
  grep "^kalvex:" "$dir/kalvex.log" | grep -v "kalvex: tracking [0-9]" | tail -3
  if grep -qE "runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|SUMMARY: (Address|UndefinedBehavior|Leak)Sanitizer" \
    "$dir/kalvex.log" "$dir/render.log"; then
    grep -E -A30 "runtime error:|ERROR: (Address|Leak)Sanitizer" "$dir/kalvex.log" | head -60
    echo "$shot: sanitizer report (log: $dir/kalvex.log)"
    status=1
  elif [ $code -ne 0 ]; then
    tail -20 "$dir/kalvex.log"
    echo "$shot: kalvex ended with exit code $code (log: $dir/kalvex.log)"
    status=1
  else
    echo "$shot: solved without a sanitizer report in $((SECONDS - start)) s"
  fi
done
exit $status
