# Runs in Blender right after scripts/blender/veltra_import.py, in the same session and with
# the same arguments (blender -b --python veltra_import.py --python check_import.py -- FOLDER
# --render FRAME --output PNG ...), and checks what it left: the volume sequence and its
# frames, the shader, the points and their attributes against the PLY file read here on its
# own, the camera, and the rendered picture (gas where the particles are, warm where they are
# young, backdrop elsewhere). VELTRA_ZUP_FOLDER names the same frame written with --up z, which
# must land where the Y-up files land. Any failed check raises, and Blender exits with 1
# (--python-exit-code 1).

import os
import struct
import sys

import bpy
from bpy_extras.object_utils import world_to_camera_view
from mathutils import Vector

args = sys.argv[sys.argv.index("--") + 1:]
folder = os.path.abspath(args[0])
frame = int(args[args.index("--render") + 1])
png = os.path.abspath(args[args.index("--output") + 1])
zup_folder = os.environ.get("VELTRA_ZUP_FOLDER")
failures = []


def check(ok, what):
    print("%s: %s" % ("ok" if ok else "FAILED", what))
    if not ok:
        failures.append(what)
    return ok


def ply_vertices(path):
    """The fire's PLY vertices as veltra-host writes them (binary little-endian, 13 properties
    in a known order, 40 bytes a vertex), read without the importer's reader."""
    with open(path, "rb") as f:
        data = f.read()
    head_end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:head_end].decode("ascii").splitlines()
    count = int(next(l for l in header if l.startswith("element vertex")).split()[2])
    props = [l.split()[2] for l in header if l.startswith("property")]
    assert props == ["x", "y", "z", "red", "green", "blue", "alpha", "id", "age", "life", "vx", "vy", "vz"], props
    record = "<fffBBBBifffff"
    size = struct.calcsize(record)
    assert len(data) == head_end + size * count, "%s: %d bytes for %d vertices" % (path, len(data), count)
    rows = struct.iter_unpack(record, data[head_end:])
    return [dict(zip(props, r)) for r in rows]


def srgb_to_linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


scene = bpy.context.scene
vdb_frames = sorted(int(n[-8:-4]) for n in os.listdir(folder) if n.startswith("Burner_") and n.endswith(".vdb"))
first, last = vdb_frames[0], vdb_frames[-1]

# The volume: a sequence that shows file N at scene frame N, in Blender's axes, per-second velocity.
volume = bpy.data.objects.get("Burner")
check(volume is not None and volume.type == "VOLUME", "a volume object named after the item")
data = volume.data
check(os.path.basename(data.filepath) == "Burner_%04d.vdb" % first, "its file is the first of the sequence")
check(data.is_sequence and data.frame_duration == last - first + 1, "a sequence of %d frames" % (last - first + 1))
for f in (first, (first + last) // 2, last):
    scene.frame_set(f)
    evaluated = volume.evaluated_get(bpy.context.evaluated_depsgraph_get()).data
    evaluated.grids.load()
    check(os.path.basename(evaluated.grids.frame_filepath) == "Burner_%04d.vdb" % f,
          "scene frame %d shows Burner_%04d.vdb (it shows %s)" % (f, f, os.path.basename(evaluated.grids.frame_filepath)))
    check({g.name for g in evaluated.grids} == {"density", "color", "velocity", "temperature"},
          "frame %d carries the grids density, color, velocity, temperature" % f)
scene.frame_set(last + 1)
evaluated = volume.evaluated_get(bpy.context.evaluated_depsgraph_get()).data
evaluated.grids.load()
check(len(evaluated.grids) == 0, "no gas after the last frame written")
scene.frame_set(frame)
check(data.velocity_grid == "velocity" and data.velocity_unit == "SECOND", "velocity grid per second")


def same_matrix(m, rows):
    return all(abs(m[i][j] - rows[i][j]) < 1e-6 for i in range(4) for j in range(4))


check(same_matrix(volume.matrix_world, [[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]]),
      "the host's (x, y, z) shown as Blender's (x, z, y)")
check(round(scene.render.fps / scene.render.fps_base) == 30, "the scene runs at the files' 30 fps")

# The shader: a Principled Volume fed by the three grids, glowing (the fire look was chosen).
tree = data.materials[0].node_tree
principled = [n for n in tree.nodes if n.type == "PRINCIPLED_VOLUME"]
check(len(principled) == 1, "a Principled Volume")
grids_read = {n.attribute_name for n in tree.nodes if n.type == "ATTRIBUTE"}
check(grids_read == {"density", "color", "temperature"}, "it reads density, color and temperature (%s)" % grids_read)
check(principled[0].inputs["Density"].is_linked and principled[0].inputs["Color"].is_linked and
      principled[0].inputs["Temperature"].is_linked, "the grids feed density, colour and temperature")
check(principled[0].inputs["Blackbody Intensity"].default_value > 0, "fire glows by its temperature")

# The points: every vertex with its properties as attributes.
vertices = ply_vertices(os.path.join(folder, "Burner_%04d.ply" % frame))
points = bpy.data.objects.get("Burner points")
check(points is not None and points.type == "MESH", "a points object")
mesh = points.data
check(len(mesh.vertices) == len(vertices) > 50, "one point per particle (%d)" % len(vertices))
attributes = {a.name: (a.data_type, a.domain) for a in mesh.attributes}
for name, kind in (("color", "FLOAT_COLOR"), ("velocity", "FLOAT_VECTOR"), ("id", "INT"), ("age", "FLOAT"),
                   ("life", "FLOAT")):
    check(attributes.get(name) == (kind, "POINT"), "attribute %s (%s on points): %s" % (name, kind, attributes.get(name)))
worst = 0.0
for i in (0, len(vertices) // 2, len(vertices) - 1):
    v, p = vertices[i], mesh.vertices[i]
    worst = max(worst, (p.co - Vector((v["x"], v["y"], v["z"]))).length)
    c = mesh.attributes["color"].data[i].color
    want = [srgb_to_linear(v[k] / 255.0) for k in ("red", "green", "blue")] + [v["alpha"] / 255.0]
    worst = max(worst, max(abs(a - b) for a, b in zip(c, want)))
    worst = max(worst, (Vector(mesh.attributes["velocity"].data[i].vector) - Vector((v["vx"], v["vy"], v["vz"]))).length)
    check(mesh.attributes["id"].data[i].value == v["id"], "vertex %d keeps its id" % i)
    check(abs(mesh.attributes["age"].data[i].value - v["age"]) < 1e-7, "vertex %d keeps its age" % i)
    world = points.matrix_world @ p.co
    worst = max(worst, (world - Vector((v["x"], v["z"], v["y"]))).length)
check(worst < 1e-5, "positions, colours (decoded from sRGB) and velocities as the file holds them (off by %g)" % worst)
check(points.hide_render, "the points stay out of the render")

# The picture: the backdrop in the corners, gas over the particles, warm over the young ones.
camera = scene.camera
check(camera is not None, "a camera")
check(os.path.isfile(png), "the render %s" % png)
image = bpy.data.images.load(png)
w, h = image.size
pixels = list(image.pixels)
channels = image.channels


def pixel(x, y):
    i = (y * w + x) * channels
    return pixels[i:i + 3]


backdrop = pixel(0, 0)


def off_backdrop(c):
    return max(abs(a - b) for a, b in zip(c, backdrop))


hits, warm, young, outside = 0, 0, 0, 0
covered = set()
for v in vertices:
    at = world_to_camera_view(scene, camera, points.matrix_world @ Vector((v["x"], v["y"], v["z"])))
    x, y = int(at.x * w), int(at.y * h)
    if not (0 <= x < w and 0 <= y < h and at.z > 0):
        outside += 1
        continue
    for dx in range(-4, 5):
        for dy in range(-4, 5):
            covered.add((x + dx, y + dy))
    c = pixel(x, y)
    hits += off_backdrop(c) > 0.05
    if v["age"] < 0.2:
        young += 1
        warm += c[0] > c[2] + 0.1 and c[0] > backdrop[0] + 0.15
check(outside == 0, "the camera frames every particle (%d outside)" % outside)
check(hits >= 0.8 * len(vertices), "gas over the particles: %d of %d pixels off the backdrop" % (hits, len(vertices)))
check(young > 10 and warm >= 0.8 * young, "warm over young gas: %d of %d" % (warm, young))
away = [(x, y) for x in range(0, w, 2) for y in range(0, h, 2) if (x, y) not in covered]
clear = sum(off_backdrop(pixel(x, y)) < 0.05 for x, y in away)
check(len(away) > 0.3 * w * h / 4 and clear >= 0.97 * len(away),
      "backdrop away from the gas: %d of %d pixels" % (clear, len(away)))

# The same frame written in Z-up axes lands where the Y-up files land, with no turn of its own.
if zup_folder:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                    "scripts", "blender"))
    import veltra_import
    done = veltra_import.import_folder(zup_folder, frame=frame, scene=scene)
    zpoints = done["items"]["Burner"]["points"]
    zvolume = done["items"]["Burner"]["volume"]
    check(same_matrix(zvolume.matrix_world, [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]),
          "Z-up volumes need no turn")
    off = max((zpoints.matrix_world @ a.co - points.matrix_world @ b.co).length
              for a, b in zip(zpoints.data.vertices, mesh.vertices))
    check(len(zpoints.data.vertices) == len(mesh.vertices) and off < 1e-6,
          "Z-up points land on the Y-up ones (off by %g)" % off)
    depsgraph = bpy.context.evaluated_depsgraph_get()
    box_y = [volume.matrix_world @ Vector(c) for c in volume.evaluated_get(depsgraph).bound_box]
    box_z = [zvolume.matrix_world @ Vector(c) for c in zvolume.evaluated_get(depsgraph).bound_box]
    lo_y = Vector([min(c[k] for c in box_y) for k in range(3)])
    lo_z = Vector([min(c[k] for c in box_z) for k in range(3)])
    hi_y = Vector([max(c[k] for c in box_y) for k in range(3)])
    hi_z = Vector([max(c[k] for c in box_z) for k in range(3)])
    check((lo_y - lo_z).length < 1e-4 and (hi_y - hi_z).length < 1e-4 and (hi_y - lo_y).length > 0.1,
          "Z-up volumes fill the same box (%s to %s, Y-up files %s to %s)" % (lo_z, hi_z, lo_y, hi_y))

if failures:
    raise SystemExit("%d check(s) failed: %s" % (len(failures), "; ".join(failures)))
print("All checks passed")
