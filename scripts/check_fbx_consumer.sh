#!/usr/bin/env bash
# Proves the FBX export in a real reader: renders the sample sequence of ./run.sh, solves
# it with kalvex in batch mode (text export), writes the solved cameras as FBX through the
# export tests' writer program, converts that file with FBX2glTF (npm package fbx2gltf,
# built on the vendor's FBX reader) and lets check_fbx_consumer.py compare the camera the
# glTF holds, frame by frame, with the text export. FBX2glTF bakes animation at 24, 30 or
# 60 frames per second whatever the file says, so the FBX is written at 30 and baked at
# 30: every camera has its own sample. Two more files: the same solve as a partial one
# whose first five frames hold a placeholder's lens (the glTF's one lens must be the
# solved one), and a synthetic path that pans while looking straight down with a key
# exactly there, baked at 60 so that every other sample lies halfway between two keys
# (the camera there must lie near the shortest turn between them). The reader comes from
# the npm registry into a cache outside the tree (KALVEX_PEER_DIR, default
# ~/.cache/kalvex-peers).
set -euo pipefail
cd "$(dirname "$0")/.."

peers="${KALVEX_PEER_DIR:-$HOME/.cache/kalvex-peers}/fbx2gltf"
reader="$peers/node_modules/fbx2gltf/bin/Linux/FBX2glTF"
if [ ! -x "$reader" ]; then
  command -v npm >/dev/null || { echo "npm is needed (Debian package npm)" >&2; exit 2; }
  mkdir -p "$peers"
  npm install --prefix "$peers" --no-audit --no-fund fbx2gltf@0.9.7 >/dev/null
  chmod +x "$reader"
fi

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
[ -d build/test ] || cmake --preset test >/dev/null
[ -d build/release ] || cmake --preset release >/dev/null
cmake --build --preset test --target export_tests >/dev/null
cmake --build --preset release --target kalvex kx_render_sequence >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source scripts/sample.sh
fps=30 width=$kalvex_sample_width height=$kalvex_sample_height
build/release/testing/kx_render_sequence --out="$work/frames" "${kalvex_sample[@]}" \
  --frames=30 >/dev/null
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" build/release/app/kalvex --batch-mode \
  --export-text="$work/cameras.txt" "$work/frames/img####.png" </dev/null >"$work/solve.log" 2>&1 ||
  { tail -20 "$work/solve.log"; echo "the sample was not solved" >&2; exit 1; }

# check NAME TEXT BAKE [LENS]: the cameras of TEXT written as NAME.fbx at $fps frames per
# second, baked by FBX2glTF at BAKE and compared (LENS: the camera whose lens the glTF's
# one lens must be).
check() {
  local name=$1 text=$2 bake=$3 lens=${4:-0}
  echo "== $name"
  KALVEX_FBX_FROM_TEXT="$text" KALVEX_FBX_SAMPLE="$work/$name.fbx" \
    KALVEX_FBX_FPS=$fps KALVEX_FBX_WIDTH=$width KALVEX_FBX_HEIGHT=$height \
    KALVEX_FBX_UNSOLVED_FIRST=$lens build/test/export/export_tests \
    --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_WriteTextExportAsFbx' \
    >"$work/write.log" 2>&1 || { cat "$work/write.log"; return 1; }
  "$reader" --anim-framerate "bake$bake" -i "$work/$name.fbx" -o "$work/$name" \
    >"$work/reader.log" 2>&1 || { cat "$work/reader.log"; return 1; }
  grep -E "^Animation" "$work/reader.log" || true
  python3 scripts/check_fbx_consumer.py "$text" "$work/${name}_out/$name.gltf" $fps $height "$lens"
}

# The partial solve: frames 0-4 placeholders whose lens is 0.6 of the solved one.
python3 - "$work/cameras.txt" "$work/partial.txt" <<'EOF'
import math, sys
lines = open(sys.argv[1]).read().split("\n")
rows = [i + 1 for i, line in enumerate(lines) if line.startswith("#timeindex ")]
for i in rows[:5]:
    v = [float(x) for x in lines[i].split()]
    v[12] *= 0.6  # the focal length (mm); the horizontal angle follows
    v[13] = 2 * math.degrees(math.atan(math.tan(math.radians(v[13]) / 2) / 0.6))
    lines[i] = "\t".join(f"{x:.10f}" for x in v)
open(sys.argv[2], "w").write("\n".join(lines))
EOF
# A pan while looking straight down, exactly so at key 20 (a positive tilt looks down).
python3 - "$work/nadir.txt" $width <<'EOF'
import math, sys
focal, pixel, width = 5.0, 0.01, int(sys.argv[2])
fov = 2.0 * math.degrees(math.atan(width * pixel / (2.0 * focal)))
mul = lambda a, b: [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)]
                    for i in range(3)]
lines = ["# Text export", "#"]
for i in range(41):
    p, t, r = (math.radians(a) for a in (60 + 1.5 * i, 40 + 2.5 * i, 10 - 0.75 * i))
    ry = [[math.cos(p), 0, math.sin(p)], [0, 1, 0], [-math.sin(p), 0, math.cos(p)]]
    rx = [[1, 0, 0], [0, math.cos(t), math.sin(t)], [0, -math.sin(t), math.cos(t)]]
    rz = [[math.cos(r), -math.sin(r), 0], [math.sin(r), math.cos(r), 0], [0, 0, 1]]
    m = mul(mul(ry, rx), rz)
    c = (40 * i, -200 * math.sin(i / 4), 25 * i + 1000)
    values = [m[k][j] for j in range(3) for k in range(3)] + list(c)
    lines += [f"#timeindex {i}",
              "\t".join(f"{v:.10f}" for v in values + [focal, fov, pixel, pixel])]
open(sys.argv[1], "w").write("\n".join(lines + ["#", ""]))
EOF

status=0
check sample "$work/cameras.txt" $fps || status=1
check partial "$work/partial.txt" $fps 5 || status=1
check nadir "$work/nadir.txt" $((2 * fps)) || status=1
exit $status
