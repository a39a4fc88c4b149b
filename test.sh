#!/usr/bin/env bash
# Installs what is missing, then runs the stages below one after another and ends
# with one summary line per stage. The window and Blender stages drive the release
# program and leave most processors idle, so they run in the background beside the
# sanitizer build and its tests; their output is shown when they are awaited. A stage
# that fails does not stop the later ones (the unit tests are skipped when their build
# failed); the exit status is 1 when any stage failed.
#   ThreadSanitizer   the image cache, feature-map lock, render-context and resection-model
#                     tests (among others) under ThreadSanitizer
#   fuzz              a libFuzzer run of 10 s over each reader of outside data, and the
#                     inputs once slow to refuse under a time and allocation budget
#   clang solve       the program built by clang under AddressSanitizer and UBSan
#                     (preset clang-sanitize: kalvex and kx_render_sequence only) solves
#                     a small rendered travelling pan in free motion and a tripod pan in
#                     batch mode; any sanitizer report fails it
#                     (scripts/clang_sanitize_solve.sh)
#   release build     the optimised program and every benchmark (not run)
#   sanitizer build   the test configuration (AddressSanitizer and UBSan)
#   unit tests        every unit test of that build but the end-to-end solves
#   solve tests       the end-to-end solves of that build (CTest label "solve")
#   window (Xvfb)     the program in a real window on a virtual display, driven like a
#                     user: a mask, Track on the sample sequence, the result, the
#                     export page's files checked, a box in the test scene, screenshots
#                     (scripts/gui_smoke.sh; build/gui-smoke/)
#   FBX consumer      the sample sequence solved, its cameras written as FBX and read
#                     back by FBX2glTF (npm, into a cache): every frame's camera and the
#                     field of view against the text export (scripts/check_fbx_consumer.sh)
#   Blender           the sample sequence solved in batch mode, its COLLADA document and
#                     Blender scripts loaded into Blender and the camera Blender holds
#                     compared with the text export, frame by frame
#                     (scripts/check_blender_exports.sh; build/blender-check/)
#   format check      clang-format over every tracked source, and no include
#                     reaching a higher layer (scripts/check_layers.sh)
set -uo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kalvex_add_bench_peers  # so every benchmark compiles, peers included
kalvex_add_consumers    # the programs the exports are checked in
kalvex_install_deps || exit 1

# Builds follow CMAKE_BUILD_PARALLEL_LEVEL (Ninja's default without it), tests
# CTEST_PARALLEL_LEVEL (the number of processors without it).
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
summary=()
failed=0

# stage <name> <command...>: runs the command, records "<name>: passed|FAILED (n s)".
stage() {
  local name=$1
  shift
  echo
  echo "=== ${name}"
  local start=$SECONDS
  if "$@"; then
    summary+=("$(printf '%-16s passed (%d s)' "${name}:" $((SECONDS - start)))")
    return 0
  fi
  summary+=("$(printf '%-16s FAILED (%d s)' "${name}:" $((SECONDS - start)))")
  failed=1
  return 1
}

skip() {
  summary+=("$(printf '%-16s skipped (%s)' "$1:" "$2")")
  failed=1
}

# background_stages <log> <name> <function> [<name> <function> ...]: runs those stages
# one after another in the background, their output in <log>, their summary lines in
# <log>.summary.
background_stages() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  rm -f "$log.summary"
  (
    summary=()
    failed=0
    while [ $# -ge 2 ]; do
      stage "$1" "$2"
      shift 2
    done
    printf '%s\n' "${summary[@]}" >"$log.summary"
    exit $failed
  ) >"$log" 2>&1 &
  background_pid=$!
}

# await_background_stages <log>: waits for them, shows their output, records their lines.
await_background_stages() {
  local log=$1
  wait "$background_pid" || failed=1
  cat "$log"
  if [ -s "$log.summary" ]; then
    mapfile -t lines <"$log.summary"
    summary+=("${lines[@]}")
  else
    summary+=("$(printf '%-16s FAILED (ended without a summary: %s)' "background:" "$log")")
    failed=1
  fi
}

tsan() {
  cmake --preset tsan >/dev/null && cmake --build --preset tsan &&
    ctest --preset tsan -j "$jobs"
}

fuzz() {
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz && ctest --preset fuzz -j "$jobs"
}

clang_solve() {
  scripts/clang_sanitize_solve.sh
}

sanitizer_build() {
  cmake --preset test >/dev/null && cmake --build --preset test
}

unit_tests() {
  ctest --preset test -j "$jobs" -LE solve
}

solve_tests() {
  ctest --preset test -j "$jobs" -L solve
}

release_build() {
  cmake --preset release >/dev/null && cmake --build --preset release
}

window_xvfb() {
  scripts/gui_smoke.sh build/release
}

fbx_consumer() {
  scripts/check_fbx_consumer.sh
}

blender_check() {
  scripts/check_blender_exports.sh build/release
}

format_check() {
  local clang_format=clang-format-14
  command -v "$clang_format" >/dev/null || clang_format=clang-format
  local status=0
  git ls-files -z '*.h' '*.cpp' '*.c' | xargs -0 "$clang_format" --dry-run --Werror || status=1
  scripts/check_layers.sh || status=1
  [ $status -eq 0 ] && echo "Formatting and layering are clean."
  return $status
}

stage "ThreadSanitizer" tsan
stage "fuzz" fuzz
stage "clang solve" clang_solve
release_built=0
background_log=build/background-stages.log
if stage "release build" release_build; then
  release_built=1
  background_stages "$background_log" "window (Xvfb)" window_xvfb "Blender" blender_check
else
  skip "window (Xvfb)" "the release build failed"
  skip "Blender" "the release build failed"
fi
tests_built=0
if stage "sanitizer build" sanitizer_build; then
  tests_built=1
  stage "unit tests" unit_tests
  stage "solve tests" solve_tests
else
  skip "unit tests" "the sanitizer build failed"
  skip "solve tests" "the sanitizer build failed"
fi
if [ $release_built -eq 1 ]; then
  echo
  echo "=== awaiting the window and Blender stages (output below)"
  await_background_stages "$background_log"
fi
if [ $release_built -eq 0 ]; then
  skip "FBX consumer" "the release build failed"
elif [ $tests_built -eq 0 ]; then
  skip "FBX consumer" "the sanitizer build failed"
else
  stage "FBX consumer" fbx_consumer
fi
stage "format check" format_check

echo
echo "=== Summary"
printf '%s\n' "${summary[@]}"
exit $failed
