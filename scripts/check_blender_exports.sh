#!/usr/bin/env bash
# The camera a solve exports, as Blender holds it. Renders the sample sequence of ./run.sh,
# solves it in batch mode (text export and the 2.4x Blender script), writes the COLLADA
# document and the 2.5x and 2.6x scripts of that camera path through the program's writers
# (kx_export_from_text: the batch mode exports neither), loads each into Blender and
# compares the camera Blender holds, frame by frame (world matrix, the angles it renders),
# with the text export (check_blender_exports.py), and halfway between neighbouring keys
# against the shortest turn and the straight line between them; also for the solve turned
# so that its camera crosses level between keys, the solve turned on its side, and for
# synthetic paths that send keyed angles round or put keys where Euler angles have a free
# angle (a roll through +-90 degrees, a level key rolled by exactly 90, a key looking
# exactly straight down). Fails when any camera is off by a hundredth of a degree at a key,
# or halfway by more than the bounds check_blender_exports.py names. The 2.4x script is
# Python 2 for Blender 2.4x, which no Blender since runs: it is read as text under that
# Blender's rules, its rotation curves too. Also loads the writers' COLLADA fixture with
# user objects (testdata/export/collada_objects.dae) and checks the meshes' places.
#   scripts/check_blender_exports.sh [BUILD_DIR]     (default build/release, built)
# Output in build/blender-check/.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if ! command -v blender >/dev/null; then
  echo "blender is not installed (scripts/deps.sh installs it)" >&2
  exit 2
fi
for tool in app/kalvex testing/kx_render_sequence testing/kx_export_from_text; do
  if [ ! -x "$build/$tool" ]; then
    echo "$build/$tool is missing: build the release configuration first" >&2
    exit 2
  fi
done
out=build/blender-check
rm -rf "$out"
mkdir -p "$out"
source scripts/sample.sh
width=$kalvex_sample_width height=$kalvex_sample_height fps=25 # the batch mode's frame rate

"$build/testing/kx_render_sequence" --out="$out/frames" "${kalvex_sample[@]}" --frames=30 \
  >/dev/null 2>&1 || exit 1
"$build/app/kalvex" --batch-mode --export-text="$out/cameras.txt" \
  --export-blender="$out/batch_blender24.py" "$out/frames/img####.png" </dev/null \
  >"$out/kalvex.log" 2>&1 || {
  echo "the batch solve failed:" >&2
  tail -5 "$out/kalvex.log" >&2
  exit 1
}
"$build/testing/kx_export_from_text" "$out/cameras.txt" $width $height $fps "$out" || exit 1
# The same solve turned about X so that its camera crosses level halfway along the path:
# there the X angle Blender keys, near +-180 degrees for a level camera, passes +-180.
mkdir -p "$out/level"
python3 - "$out/cameras.txt" "$out/level/cameras.txt" <<'EOF' || exit 1
import math, sys
lines = open(sys.argv[1]).read().split("\n")
rows = [i + 1 for i, line in enumerate(lines) if line.startswith("#timeindex ")]
values = {i: [float(x) for x in lines[i].split()] for i in rows}
ups = [math.atan2(v[7], v[8]) for v in values.values()]  # the viewing axis's, about X
turn = (min(ups) + max(ups)) / 2
c, s = math.cos(turn), math.sin(turn)
for i, v in values.items():
    for j in (0, 3, 6, 9):  # H0, V0, A, C
        v[j + 1], v[j + 2] = c * v[j + 1] - s * v[j + 2], s * v[j + 1] + c * v[j + 2]
    lines[i] = "\t".join(f"{x:.10f}" for x in v)
open(sys.argv[2], "w").write("\n".join(lines))
EOF
"$build/testing/kx_export_from_text" "$out/level/cameras.txt" $width $height $fps "$out/level" \
  >/dev/null || exit 1
# The same solve on its side: turned by 90 degrees about its mean viewing axis, so that the
# image right of every camera points nearly up.
mkdir -p "$out/side"
python3 - "$out/cameras.txt" "$out/side/cameras.txt" <<'EOF' || exit 1
import math, sys
lines = open(sys.argv[1]).read().split("\n")
rows = [i + 1 for i, line in enumerate(lines) if line.startswith("#timeindex ")]
values = {i: [float(x) for x in lines[i].split()] for i in rows}
axis = [sum(v[6 + k] for v in values.values()) for k in range(3)]
norm = math.sqrt(sum(a * a for a in axis))
x, y, z = (a / norm for a in axis)
turn = [[x * x, x * y - z, x * z + y], [y * x + z, y * y, y * z - x], [z * x - y, z * y + x, z * z]]
for i, v in values.items():
    for j in (0, 3, 6, 9):  # H0, V0, A, C
        v[j:j + 3] = [sum(turn[r][k] * v[j + k] for k in range(3)) for r in range(3)]
    lines[i] = "\t".join(f"{x:.10f}" for x in v)
open(sys.argv[2], "w").write("\n".join(lines))
EOF
"$build/testing/kx_export_from_text" "$out/side/cameras.txt" $width $height $fps "$out/side" \
  >/dev/null || exit 1

# Paths that send keyed angles round, each a text export written here with every key
# known: a pan through +-180 degrees (tilt +-30, roll +-15, 6 degrees a frame), a slow pan
# through +-90 tilted 15 degrees down (1.5 a frame), a spin at 18 degrees a frame, a tilt
# through straight down (2.5 a frame, panning through +-90 meanwhile), a roll through -90
# and +90 (6 a frame, panning), a level pan rolled by exactly 90 degrees at key 20, and the
# tilt through straight down again with key 20 exactly there (a positive tilt looks down);
# the centre moves on a curve at a changing speed.
python3 - "$out/paths" $width <<'EOF' || exit 1
import math, os, sys
root, width = sys.argv[1], int(sys.argv[2])
focal, pixel = 5.0, 0.01  # mm: 500 pixels
fov = 2.0 * math.degrees(math.atan(width * pixel / (2.0 * focal)))
def rotation(pan, tilt, roll):  # columns H0, V0, A; y down, a positive tilt looks down
    p, t, r = (math.radians(a) for a in (pan, tilt, roll))
    ry = [[math.cos(p), 0, math.sin(p)], [0, 1, 0], [-math.sin(p), 0, math.cos(p)]]
    rx = [[1, 0, 0], [0, math.cos(t), math.sin(t)], [0, -math.sin(t), math.cos(t)]]
    rz = [[math.cos(r), -math.sin(r), 0], [math.sin(r), math.cos(r), 0], [0, 0, 1]]
    mul = lambda a, b: [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)]
                        for i in range(3)]
    return mul(mul(ry, rx), rz)
paths = {
    "pan180": (31, lambda i: (100 + 6 * i, 30 * math.sin(i / 5), 15 * math.sin(i / 7))),
    "slowpan90": (41, lambda i: (60 + 1.5 * i, 15, 0)),
    "spin": (41, lambda i: (18 * i, 20, 5)),
    "down": (40, lambda i: (60 + 1.5 * i, 51.25 + 2.5 * i, 10 - 0.75 * i)),
    "roll90": (41, lambda i: (30 + 2 * i, 10 * math.sin(i / 5), -118.75 + 6 * i)),
    "roll90key": (41, lambda i: (30 + 1.5 * i, 0, 40 + 2.5 * i)),
    "nadirkey": (41, lambda i: (60 + 1.5 * i, 40 + 2.5 * i, 10 - 0.75 * i)),
}
for name, (frames, angles) in paths.items():
    os.makedirs(f"{root}/{name}", exist_ok=True)
    lines = ["# Text export", "#"]
    for i in range(frames):
        m = rotation(*angles(i))
        c = (40 * i + 1.5 * i * i, -200 * math.sin(i / 4), 25 * i + 1000)
        values = [m[k][j] for j in range(3) for k in range(3)] + list(c)
        lines += [f"#timeindex {i}",
                  "\t".join(f"{v:.10f}" for v in values + [focal, fov, pixel, pixel])]
    open(f"{root}/{name}/cameras.txt", "w").write("\n".join(lines + ["#", ""]))
EOF
paths="pan180 slowpan90 spin down roll90 roll90key nadirkey"
for name in $paths; do
  "$build/testing/kx_export_from_text" "$out/paths/$name/cameras.txt" $width $height $fps \
    "$out/paths/$name" >/dev/null || exit 1
done

run() {
  blender -b --factory-startup --python-exit-code 1 -P scripts/check_blender_exports.py -- "$@" \
    2>&1 | grep -v -e '^Read ' -e '^Blender quit' -e '^$' -e '^|' -e '^+'
  return "${PIPESTATUS[0]}"
}

status=0
blender --version | head -1
for file in collada.dae blender25.py blender26.py batch_blender24.py; do
  case $file in
    *.dae) mode=dae ;;
    *24.py) mode=blender24 ;;
    *) mode=bpy ;;
  esac
  echo "== $file"
  run $mode "$out/$file" "$out/cameras.txt" $width $height $fps || status=1
done
for file in collada.dae blender25.py blender26.py; do
  case $file in *.dae) mode=dae ;; *) mode=bpy ;; esac
  echo "== $file of the path crossing level"
  run $mode "$out/level/$file" "$out/level/cameras.txt" $width $height $fps || status=1
  echo "== $file of the path on its side"
  run $mode "$out/side/$file" "$out/side/cameras.txt" $width $height $fps || status=1
  for name in $paths; do
    echo "== $file of the path $name"
    run $mode "$out/paths/$name/$file" "$out/paths/$name/cameras.txt" $width $height $fps ||
      status=1
  done
done
echo "== collada_objects.dae (the user objects of the writers' fixture)"
sed 's/<date>/2026-01-02T03:04:05/' testdata/export/collada_objects.dae >"$out/collada_objects.dae"
run objects "$out/collada_objects.dae" || status=1
exit $status
