# Runs inside Blender (see check_blender_exports.sh): loads one export of a solved camera
# path and compares the camera Blender then holds, frame by frame, with the text export of
# the same solve: its world matrix (orientation and place) and the angles it renders.
#   blender -b --factory-startup --python-exit-code 1 -P check_blender_exports.py -- \
#       MODE FILE TEXT WIDTH HEIGHT FPS
# MODE
#   dae      FILE is a COLLADA document, loaded by Blender's importer; key i sits at
#            i / FPS seconds, which the importer puts at frame i / FPS x the scene's rate
#   bpy      FILE is a 2.5x or 2.6x script, run as it is
#   Both also sample the camera halfway between neighbouring keys: its turn against the
#   shortest turn between the keys as Blender holds them, its centre against the
#   straight line between them (in hundredths of the step between the keys).
#   blender24  FILE is a 2.4x script (Python 2, module Blender, which no Blender since 2.5
#            runs): read as text under that Blender's rules (Matrix() of columns,
#            setMatrix sets the world matrix, the helper turned and scaled as the script
#            says, the lens on a 32 mm film)
#   objects  FILE is the COLLADA document with the user objects of the writers' test
#            fixture (export/writers/user_objects_for_test.h); compares each mesh's place
#            below the root and its vertex and face counts (TEXT and the rest unused)
# Every export puts the tracking frame (y down) into Blender's frame (z up) as
# (x, y, z) -> (x, z, -y), at the scale the format declares (COLLADA: mm values in a
# document in centimetres, 0.01; the bpy scripts 1; the 2.4x script 0.2).
import math
import re
import sys

import bpy
import mathutils

# A tenth of a degree must fail; rounding of the written numbers stays far below.
ANGLE_TOLERANCE = 0.01  # degrees
# Halfway between keys: the scripts' quaternion keys, blended linearly, sit on the shortest
# turn and their linear keys on the straight line (eased Bezier keys are 16 % of a step off
# at the ends of the path). COLLADA's Euler channels, which Blender's importer takes as XYZ
# angles whatever the order of the rotate elements, sit in a frame chosen per export to keep
# their middle angle away from a quarter turn and stay near the shortest turn (0.072 degrees
# on the pan through +-180 with tilt and roll swinging, 0.048 on the roll through +-90);
# with the frame's Z always up they were 0.78 degrees off on that roll.
HALF_FRAME_TOLERANCE = {"bpy": 0.15, "dae": 0.15}  # degrees
HALF_FRAME_CENTRE_TOLERANCE = {"bpy": 0.01, "dae": 0.01}  # of the step between the keys
PLACE_TOLERANCE = 1e-5  # of the distance from the origin (mm), at least 1e-5 mm
TRACKING_TO_BLENDER = mathutils.Matrix(((1, 0, 0), (0, 0, 1), (0, -1, 0)))
SCALE = {"dae": 0.01, "bpy": 1.0, "blender24": 0.2}

failures = []


# Blender's mathutils computes in single precision: the angle of a quaternion or of a
# rotation difference reads 0 below about 0.05 degrees. Angles are therefore measured here
# in double precision from the (single-precision) components Blender holds.
def quaternion_of(matrix):
    """The unit quaternion (w, x, y, z) of a rotation matrix, as Python floats."""
    q = matrix.to_3x3().normalized().to_quaternion().normalized()
    return [float(q.w), float(q.x), float(q.y), float(q.z)]


def turn_between(a, b):
    """The angle (degrees) of the turn from quaternion a to quaternion b, either sign."""
    aw, ax, ay, az = a
    bw, bx, by, bz = b
    # conj(a) b
    w = aw * bw + ax * bx + ay * by + az * bz
    x = aw * bx - ax * bw - ay * bz + az * by
    y = aw * by + ax * bz - ay * bw - az * bx
    z = aw * bz - ax * by + ay * bx - az * bw
    return math.degrees(2.0 * math.atan2(math.sqrt(x * x + y * y + z * z), abs(w)))


def halfway(a, b):
    """The quaternion halfway along the shortest turn from a to b (slerp at one half)."""
    sign = 1.0 if sum(p * q for p, q in zip(a, b)) >= 0.0 else -1.0
    m = [p + sign * q for p, q in zip(a, b)]
    norm = math.sqrt(sum(v * v for v in m))
    return [v / norm for v in m]


def read_text_export(path):
    """The cameras of a text export: file index -> (H0, V0, A, C, focal, fov, sx, sy)."""
    cameras = {}
    lines = open(path).read().splitlines()
    for k, line in enumerate(lines):
        if line.startswith("#timeindex "):
            v = [float(x) for x in lines[k + 1].split()]
            cameras[int(line.split()[1])] = (mathutils.Vector(v[0:3]), mathutils.Vector(v[3:6]),
                                             mathutils.Vector(v[6:9]), mathutils.Vector(v[9:12]),
                                             v[12], v[13], v[14], v[15])
    return cameras


def expected_world(camera, scale):
    """The Blender world matrix of a text camera: columns image right, image up, backwards."""
    h0, v0, a, c = camera[:4]
    rotation = mathutils.Matrix((h0, -v0, -a)).transposed()
    m = (TRACKING_TO_BLENDER @ rotation).to_4x4()
    m.translation = scale * (TRACKING_TO_BLENDER @ c)
    return m


def expected_angles(camera, height):
    """Horizontal and vertical field of view (degrees) of a text camera."""
    fov, focal, sy = camera[5], camera[4], camera[7]
    return fov, 2.0 * math.degrees(math.atan(sy * height / (2.0 * focal)))


def rendered_angles(obj, scene):
    """The horizontal and vertical angles Blender renders through the camera object."""
    frame = obj.data.view_frame(scene=scene)
    xs = [abs(p.x) for p in frame]
    ys = [abs(p.y) for p in frame]
    depth = abs(frame[0].z)
    return (2.0 * math.degrees(math.atan(max(xs) / depth)),
            2.0 * math.degrees(math.atan(max(ys) / depth)))


class Worst:
    """The largest differences over the frames of one file."""

    def __init__(self, label):
        self.label = label
        self.turn = self.place = self.fov = 0.0
        self.frames = 0

    def add(self, world, want, scale, angles, want_angles):
        self.turn = max(self.turn, turn_between(quaternion_of(world), quaternion_of(want)))
        distance = (world.translation - want.translation).length / scale
        self.place = max(self.place, distance / max(1.0, want.translation.length / scale))
        for got, wanted in zip(angles, want_angles):
            self.fov = max(self.fov, abs(got - wanted))
        self.frames += 1

    def report(self):
        print(f"{self.label}: {self.frames} frames; largest differences: orientation "
              f"{self.turn:.6f} deg, place {self.place:.2e} (relative), field of view "
              f"{self.fov:.6f} deg")
        if self.frames == 0:
            failures.append(f"{self.label}: no frame compared")
        if self.turn > ANGLE_TOLERANCE:
            failures.append(f"{self.label} orientation")
        if self.place > PLACE_TOLERANCE:
            failures.append(f"{self.label} place")
        if self.fov > ANGLE_TOLERANCE:
            failures.append(f"{self.label} field of view")


def check_collada(path, cameras, width, height, fps):
    bpy.ops.wm.collada_import(filepath=path)
    scene = bpy.context.scene
    # The document names no resolution: the one of the sequence, as a user would set it.
    scene.render.resolution_x, scene.render.resolution_y = width, height
    imported = [o for o in scene.objects if o.type == 'CAMERA' and o.parent is not None]
    if len(imported) != 1:
        failures.append(f"{len(imported)} imported cameras")
        return
    cam = imported[0]
    worst = Worst("COLLADA (Blender's importer)")
    rate = scene.render.fps / scene.render.fps_base
    for i, index in enumerate(sorted(cameras)):
        frame = i / fps * rate
        scene.frame_set(int(math.floor(frame)), subframe=frame - math.floor(frame))
        camera = cameras[index]
        worst.add(cam.matrix_world, expected_world(camera, SCALE["dae"]), SCALE["dae"],
                  rendered_angles(cam, scene), expected_angles(camera, height))
    print(f"keys at frames {[round(i / fps * rate, 4) for i in range(min(4, len(cameras)))]} "
          f"... of a scene at {rate:g} per second")
    worst.report()
    check_between_keys(f"{path.rsplit('/', 1)[-1]} (Blender's importer)", scene, cam,
                       [i / fps * rate for i in range(len(cameras))], "dae")


def check_bpy_script(path, cameras, width, height, fps):
    exec(compile(open(path).read(), path, "exec"), {"__name__": "__main__"})
    scene = bpy.context.scene
    render = scene.render
    print(f"render {render.resolution_x} x {render.resolution_y}, pixel aspect "
          f"{render.pixel_aspect_x}:{render.pixel_aspect_y}, fps {render.fps}")
    if (render.resolution_x, render.resolution_y, render.fps) != (width, height, round(fps)):
        failures.append("render settings")
    vcam = next(o for o in bpy.data.objects if o.type == 'CAMERA' and o.name.startswith("render_"))
    name = path.rsplit('/', 1)[-1]
    worst = Worst(f"{name} (run in Blender)")
    for index in sorted(cameras):
        scene.frame_set(index)
        camera = cameras[index]
        worst.add(vcam.matrix_world, expected_world(camera, SCALE["bpy"]), SCALE["bpy"],
                  rendered_angles(vcam, scene), expected_angles(camera, height))
    worst.report()
    check_between_keys(name, scene, vcam, sorted(cameras), "bpy")


def sample(scene, obj, frame):
    """The object's world orientation and centre at a (fractional) frame."""
    scene.frame_set(int(math.floor(frame)), subframe=frame - math.floor(frame))
    world = obj.matrix_world
    return quaternion_of(world), world.translation.copy()


def check_between_keys(name, scene, obj, frames, kind):
    """Halfway between neighbouring keys (at `frames`) the camera must sit on the shortest
    turn between them, what a motion-blurred render mixes, and on the straight line
    between their centres."""
    keys = [sample(scene, obj, f) for f in frames]
    turn = centre = 0.0
    for k in range(len(keys) - 1):
        q, c = sample(scene, obj, 0.5 * (frames[k] + frames[k + 1]))
        (q0, c0), (q1, c1) = keys[k], keys[k + 1]
        turn = max(turn, turn_between(halfway(q0, q1), q))
        step = (c1 - c0).length
        if step > 1e-9:
            centre = max(centre, (c - (c0 + c1) / 2.0).length / step)
    print(f"{name} half frames: largest turn off the shortest between keys {turn:.4f} deg, "
          f"centre off the straight line {100.0 * centre:.3f} % of a step")
    if turn > HALF_FRAME_TOLERANCE[kind]:
        failures.append(f"{name} half-frame turn")
    if centre > HALF_FRAME_CENTRE_TOLERANCE[kind]:
        failures.append(f"{name} half-frame centre")


def check_blender24(path, cameras, width, height):
    """The 2.4x script read as Blender 2.4x reads it."""
    text = open(path).read()
    number = r"(-?[0-9.]+)"
    lens = {int(n): float(v) for n, v in re.findall(r"^c(\d+)\.lens = " + number, text, re.M)}
    # The render camera's rotation curves: XYZ Euler angles in tens of degrees.
    curves = {}
    for axis in range(3):
        pattern = rf"^rot{'xyz'[axis]}\.addBezier\(\((\d+),{number}\)\)$"
        for n, value in re.findall(pattern, text, re.M):
            curves.setdefault(int(n), [0.0, 0.0, 0.0])[axis] = math.radians(10.0 * float(value))
    matrices = {}
    for n, groups in re.findall(r"^o(\d+)\.setMatrix\(Mathutils\.Matrix\((.*)\)\) $", text, re.M):
        columns = [[float(x) for x in g.split(",")] for g in re.findall(r"\[([^\]]*)", groups)]
        matrices[int(n)] = mathutils.Matrix(columns).transposed()
    euler = re.search(r"scene_dummy\.setEuler\(\[(.*)\]\)", text).group(1).split(",")
    helper_turn = mathutils.Euler([eval(e, {}) for e in euler], 'XYZ').to_matrix().to_4x4()
    sizes = [float(re.search(rf"scene_dummy\.Size{a}={number}", text).group(1)) for a in "XYZ"]
    helper = helper_turn @ mathutils.Matrix.Diagonal(sizes + [1.0])
    aspect = re.search(r"context\.imageSizeX\((\d+)\)\ncontext\.imageSizeY\((\d+)\)", text)
    if (int(aspect.group(1)), int(aspect.group(2))) != (width, height):
        failures.append("2.4x image size")
    pixel = int(re.search(r"context\.aspectRatioY\((\d+)\)", text).group(1)) / 100.0
    worst = Worst(f"{path.rsplit('/', 1)[-1]} (read as Blender 2.4x does)")
    curve_worst = Worst(f"{path.rsplit('/', 1)[-1]} rotation curves")
    # Keys are at image index + 1; the cameras in order are images 0, 1, ...
    for i, index in enumerate(sorted(cameras)):
        n = i + 1
        if n not in matrices:
            failures.append(f"2.4x key {n} missing")
            continue
        world = helper @ matrices[n]
        # 2.4x films are 32 mm wide; the render keeps the image's and the pixels' aspect.
        h = 2.0 * math.degrees(math.atan(16.0 / lens[n]))
        v = 2.0 * math.degrees(math.atan(16.0 / lens[n] * height * pixel / width))
        camera = cameras[index]
        worst.add(world, expected_world(camera, SCALE["blender24"]), SCALE["blender24"], (h, v),
                  expected_angles(camera, height))
        if n in curves:  # the curves turn the camera as its matrix does
            keyed = helper @ mathutils.Euler(curves[n], 'XYZ').to_matrix().to_4x4()
            keyed.translation = world.translation
            curve_worst.add(keyed, expected_world(camera, SCALE["blender24"]), SCALE["blender24"],
                            (h, v), expected_angles(camera, height))
    worst.report()
    curve_worst.report()
    # Halfway between keys the curves interpolate the angles linearly.
    frames = sorted(curves)
    keys = [quaternion_of(mathutils.Euler(curves[n], 'XYZ').to_matrix()) for n in frames]
    halves = [quaternion_of(mathutils.Euler([(a + b) / 2.0 for a, b in zip(curves[n], curves[m])],
                                            'XYZ').to_matrix()) for n, m in zip(frames, frames[1:])]
    worst_half = 0.0
    for k, half in enumerate(halves):
        worst_half = max(worst_half, turn_between(halfway(keys[k], keys[k + 1]), half))
    print(f"{path.rsplit('/', 1)[-1]} rotation curves half frames: largest turn off the "
          f"shortest between keys {worst_half:.4f} deg")
    # Linear XYZ angles: near the shortest turn on a path sampled each frame.
    if worst_half > 1.0:
        failures.append("2.4x rotation curves half frames")


def placed(turn_y, x, y, z):
    """A turn about Y (degrees), then a move: an object's transform in the scene."""
    m = mathutils.Matrix.Rotation(math.radians(turn_y), 4, 'Y')
    m.translation = (x, y, z)
    return m


# geometry: (transform in the scene, vertices, faces, textured)
BOX = placed(30, -100, 0, 500)
OBJECTS = {
    "Camera_1-geom": (placed(0, 10, 20, 30), 4, 1, False),
    "Box-geom": (BOX, 8, 6, False),
    "Box_1-geom": (BOX @ placed(0, 25, 40, 15), 9, 9, False),  # nested in the box
    "My_Photo-geom": (placed(0, 0, 0, 0), 4, 2, True),
    "Hidden-geom": (placed(0, 0, 0, 0), 8, 6, False),
}


def check_objects(path):
    bpy.ops.wm.collada_import(filepath=path)
    scene = bpy.context.scene
    root = next(o for o in scene.objects if o.name.endswith("SceneNode"))
    flip = mathutils.Matrix.Diagonal((1, -1, -1, 1))
    found = 0
    for o in scene.objects:
        if o.type != 'MESH' or o.data.name not in OBJECTS:
            continue
        found += 1
        scene_transform, vertices, faces, textured = OBJECTS[o.data.name]
        # Below the root the document's frame: the scene turned by 180 degrees about X.
        got = root.matrix_world.inverted() @ o.matrix_world
        want = flip @ scene_transform
        worst = max(abs(got[i][j] - want[i][j]) / max(1.0, abs(want[i][j]))
                    for i in range(4) for j in range(4))
        print(f"{o.name} ({o.data.name}) place: largest relative difference {worst:.2e}")
        if worst > 1e-5:
            failures.append(f"{o.data.name} place")
        materials = [m.name for m in o.data.materials if m]
        print(f"  {len(o.data.vertices)} vertices, {len(o.data.polygons)} faces, materials {materials}")
        if (len(o.data.vertices), len(o.data.polygons), bool(materials)) != (vertices, faces, textured):
            failures.append(f"{o.data.name} counts")
    if found != len(OBJECTS):
        failures.append(f"{found} of {len(OBJECTS)} meshes")


args = sys.argv[sys.argv.index("--") + 1:]
mode, path = args[:2]
if mode == "objects":
    check_objects(path)
else:
    cameras = read_text_export(args[2])
    width, height, fps = int(args[3]), int(args[4]), float(args[5])
    if not cameras:
        failures.append("no camera in the text export")
    elif mode == "dae":
        check_collada(path, cameras, width, height, fps)
    elif mode == "bpy":
        check_bpy_script(path, cameras, width, height, fps)
    else:
        check_blender24(path, cameras, width, height)
if failures:
    print("MISMATCH:", ", ".join(failures))
    sys.exit(1)
print("the meshes match" if mode == "objects" else "the camera matches")
