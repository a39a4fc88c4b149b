#!/usr/bin/env python3
"""Compares the camera FBX2glTF made of an FBX export with the text export it came from.

Usage: check_fbx_consumer.py TEXT GLTF FPS HEIGHT [LENS]

TEXT is the program's text export of a solve (one camera per "#timeindex" block: H0, V0,
A, C, focal, horizontal field of view, sx, sy), GLTF what FBX2glTF wrote for the FBX
export of the same cameras, camera k keyed at k / FPS seconds, HEIGHT the image height in
pixels. For every camera the glTF must hold a sample at its time; there the camera node's
world matrix (its parents' included, and FBX2glTF's turn of FBX cameras, see CAMERA_TURN)
must place the camera at the text's centre and turn it as the text's axes say, in the export's frame turned half a turn about X (glTF cameras
look along -Z with +Y up: their columns are H0, -V0 and -A turned), and the camera's
vertical and horizontal fields of view must be the text's camera LENS (default 0): the
glTF camera holds one lens, which must be the solved path's on a partial solve. The
tolerances (0.01 degrees, 1e-5 of the path's extent) are far inside an error of 0.1
degrees. Where the glTF also holds a sample halfway between two cameras' times (FBX2glTF
baking at twice the file's rate), the camera there must lie within 0.15 degrees of the
shortest turn between the two (what a motion-blurred render mixes). Exits 1 on a
difference.
"""
import json
import math
import os
import struct
import sys

ANGLE_TOLERANCE = 0.01  # degrees
HALFWAY_TOLERANCE = 0.15  # degrees, off the shortest turn between neighbouring cameras

# An FBX camera looks along its +X axis, a glTF camera along -Z: FBX2glTF turns a camera
# node by -90 degrees about Y for that, but only in the node's rest transform; its baked
# animation samples are the FBX node's rotation as it is (a camera at rest shows the rest
# rotation (0, -0.7071, 0, 0.7071) and a sample (0, 0, 0, 1) for the same pose). The check
# applies that turn to the samples too, so that it compares the camera FBX2glTF means.
CAMERA_TURN = [[0.0, 0.0, -1.0], [0.0, 1.0, 0.0], [1.0, 0.0, 0.0]]  # Ry(-90)


def read_text_export(path):
    lines = open(path, encoding="ascii").read().splitlines()
    cameras = []
    for i, line in enumerate(lines):
        if line.startswith("#timeindex "):
            v = [float(x) for x in lines[i + 1].split("\t")]
            cameras.append({"h0": v[0:3], "v0": v[3:6], "a": v[6:9], "c": v[9:12],
                            "focal": v[12], "fov": v[13], "sx": v[14], "sy": v[15]})
    return cameras


def read_gltf(path):
    g = json.load(open(path))
    buffer = open(os.path.join(os.path.dirname(path), g["buffers"][0]["uri"]), "rb").read()

    def accessor(i):
        a = g["accessors"][i]
        view = g["bufferViews"][a["bufferView"]]
        n = {"SCALAR": 1, "VEC3": 3, "VEC4": 4}[a["type"]]
        offset = view.get("byteOffset", 0) + a.get("byteOffset", 0)
        values = struct.unpack_from("<%df" % (n * a["count"]), buffer, offset)
        return [values[k * n:(k + 1) * n] for k in range(a["count"])]

    return g, accessor


def quaternion_matrix(q):
    x, y, z, w = q
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]


def compose(parent, child):
    """4x4 products of (rotation-scale 3x3, translation) pairs."""
    (pm, pt), (cm, ct) = parent, child
    m = [[sum(pm[i][k] * cm[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    t = [sum(pm[i][k] * ct[k] for k in range(3)) + pt[i] for i in range(3)]
    return m, t


def local(node, translation=None, rotation=None):
    t = translation or node.get("translation", [0, 0, 0])
    r = quaternion_matrix(rotation or node.get("rotation", [0, 0, 0, 1]))
    s = node.get("scale", [1, 1, 1])
    return [[r[i][j] * s[j] for j in range(3)] for i in range(3)], list(t)


def matrix_quaternion(m):
    """The unit quaternion (w, x, y, z) of a rotation matrix, from its largest component."""
    t = m[0][0] + m[1][1] + m[2][2]
    if t >= max(m[0][0], m[1][1], m[2][2]):
        q = [1 + t, m[2][1] - m[1][2], m[0][2] - m[2][0], m[1][0] - m[0][1]]
    elif m[0][0] >= m[1][1] and m[0][0] >= m[2][2]:
        q = [m[2][1] - m[1][2], 1 + m[0][0] - m[1][1] - m[2][2], m[0][1] + m[1][0],
             m[0][2] + m[2][0]]
    elif m[1][1] >= m[2][2]:
        q = [m[0][2] - m[2][0], m[0][1] + m[1][0], 1 + m[1][1] - m[0][0] - m[2][2],
             m[1][2] + m[2][1]]
    else:
        q = [m[1][0] - m[0][1], m[0][2] + m[2][0], m[1][2] + m[2][1],
             1 + m[2][2] - m[0][0] - m[1][1]]
    n = math.sqrt(sum(v * v for v in q))
    return [v / n for v in q]


def turn_between(a, b):
    """The angle (degrees) between two turns given as unit quaternions (w, x, y, z)."""
    dot = abs(sum(p * q for p, q in zip(a, b)))
    return math.degrees(2.0 * math.acos(min(1.0, dot))) if dot < 1.0 - 1e-15 else 0.0


def main(text_path, gltf_path, fps, height, lens_camera=0):
    cameras = read_text_export(text_path)
    g, accessor = read_gltf(gltf_path)
    failures = []
    nodes = g["nodes"]
    index = next(i for i, n in enumerate(nodes) if "camera" in n)
    parent = {c: i for i, n in enumerate(nodes) for c in n.get("children", [])}
    chain = [index]
    while chain[-1] in parent:
        chain.append(parent[chain[-1]])
    above = ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], [0, 0, 0])
    for i in reversed(chain[1:]):
        above = compose(above, local(nodes[i]))
    scale = math.sqrt(sum(above[0][i][0] ** 2 for i in range(3)))
    print("camera node %s below %s, scale %g from the parents" % (
        nodes[index].get("name"), " / ".join(nodes[i].get("name", "?") for i in chain[1:]),
        scale))

    samples = {}
    for animation in g.get("animations", []):
        for channel in animation["channels"]:
            if channel["target"]["node"] != index:
                continue
            sampler = animation["samplers"][channel["sampler"]]
            times = [t[0] for t in accessor(sampler["input"])]
            samples[channel["target"]["path"]] = (times, accessor(sampler["output"]))
    if "rotation" not in samples or "translation" not in samples:
        return ["the camera is not animated"]
    times = samples["rotation"][0]
    print("%d cameras in the text export; %d camera samples from %g to %g s" % (
        len(cameras), len(times), times[0], times[-1]))

    extent = max(max(abs(x) for x in c["c"]) for c in cameras) or 1.0

    def sample_at(t):
        """The camera's world rotation and place at the sample of time t, or None."""
        nearest = min(range(len(times)), key=lambda j: abs(times[j] - t))
        if abs(times[nearest] - t) > 1e-4:
            return None
        translation = samples["translation"][1][nearest]
        rotation = samples["rotation"][1][nearest]
        m, position = compose(above, local(nodes[index], translation, rotation))
        return [[sum(m[i][k] * CAMERA_TURN[k][j] for k in range(3)) for j in range(3)]
                for i in range(3)], position

    worst_angle = worst_position = 0.0
    keys = []
    for k, camera in enumerate(cameras):
        t = k / fps
        found = sample_at(t)
        if found is None:
            failures.append("no sample at %g s (camera %d)" % (t, k))
            continue
        m, position = found
        # The axes without the parents' scale (positions keep it: it brings the converter's
        # units back to the file's); the export's frame is the tracking frame turned about X.
        axes = [[m[i][j] / scale for j in range(3)] for i in range(3)]
        keys.append((k, matrix_quaternion(axes)))
        h0, v0, a = camera["h0"], camera["v0"], camera["a"]
        want = [[h0[0], -v0[0], -a[0]], [-h0[1], v0[1], a[1]], [-h0[2], v0[2], a[2]]]
        # The angle of the turn from the one to the other, well conditioned near 0.
        d = [[sum(axes[k][i] * want[k][j] for k in range(3)) for j in range(3)]
             for i in range(3)]
        sine = 0.5 * math.sqrt((d[2][1] - d[1][2]) ** 2 + (d[0][2] - d[2][0]) ** 2 +
                               (d[1][0] - d[0][1]) ** 2)
        angle = math.degrees(math.atan2(sine, (d[0][0] + d[1][1] + d[2][2] - 1) / 2))
        c = camera["c"]
        want_position = [c[0], -c[1], -c[2]]
        distance = math.sqrt(sum((position[i] - want_position[i]) ** 2 for i in range(3)))
        worst_angle = max(worst_angle, angle)
        worst_position = max(worst_position, distance)
        if angle > ANGLE_TOLERANCE or distance > 1e-5 * extent:
            failures.append("camera %d at %g s: turned %.4g degrees off, %.4g away" % (
                k, t, angle, distance))
    print("largest difference over the path: %.3g degrees, %.3g in position (extent %g)" % (
        worst_angle, worst_position, extent))

    # Halfway between neighbouring cameras, where the glTF has a sample there.
    halves, worst_half = 0, 0.0
    for (k0, q0), (k1, q1) in zip(keys, keys[1:]):
        found = sample_at((k0 + 0.5) / fps) if k1 == k0 + 1 else None
        if found is None:
            continue
        m = [[found[0][i][j] / scale for j in range(3)] for i in range(3)]
        sign = 1.0 if sum(p * q for p, q in zip(q0, q1)) >= 0.0 else -1.0
        mid = [p + sign * q for p, q in zip(q0, q1)]
        norm = math.sqrt(sum(v * v for v in mid))
        off = turn_between([v / norm for v in mid], matrix_quaternion(m))
        halves += 1
        worst_half = max(worst_half, off)
        if off > HALFWAY_TOLERANCE:
            failures.append("halfway after camera %d: %.4g degrees off the shortest turn" % (k0, off))
    if halves:
        print("%d half frames: largest turn off the shortest between cameras %.4f degrees" % (
            halves, worst_half))

    lens = g["cameras"][nodes[index]["camera"]]["perspective"]
    first = cameras[lens_camera]
    want_yfov = 2 * math.degrees(math.atan(first["sy"] * height / (2 * first["focal"])))
    yfov = math.degrees(lens["yfov"])
    xfov = 2 * math.degrees(math.atan(lens.get("aspectRatio", 0) * math.tan(lens["yfov"] / 2)))
    print("field of view: vertical %.4f (text %.4f), horizontal %.4f (text %.4f) degrees; "
          "near %g, far %g" % (yfov, want_yfov, xfov, first["fov"], lens["znear"],
                               lens.get("zfar", float("inf"))))
    if abs(yfov - want_yfov) > ANGLE_TOLERANCE:
        failures.append("vertical field of view %.4f, not %.4f degrees" % (yfov, want_yfov))
    if abs(xfov - first["fov"]) > ANGLE_TOLERANCE:
        failures.append("horizontal field of view %.4f, not %.4f degrees" % (xfov, first["fov"]))
    if not lens.get("zfar", float("inf")) > lens["znear"]:
        failures.append("far plane %g not beyond near plane %g" % (lens["zfar"], lens["znear"]))
    return failures


if __name__ == "__main__":
    problems = main(sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]),
                    int(sys.argv[5]) if len(sys.argv) > 5 else 0)
    for p in problems:
        print("DIFFERENCE:", p)
    print("FBX2glTF holds the text export's cameras" if not problems else "FBX2glTF differs")
    sys.exit(1 if problems else 0)
