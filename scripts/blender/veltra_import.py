# Imports a veltra-host output folder into Blender (3.0 or later): every item's OpenVDB volumes
# (<item>_NNNN.vdb, a sequence when there are several frames) and its PLY points
# (<item>_NNNN.ply) of one frame, turned upright, shaded, lit and framed by a camera.
#
# From a shell (headless; --render writes a PNG with Cycles on the CPU):
#
#   blender -b --python scripts/blender/veltra_import.py -- veltra-out/fire [--render 60]
#           [--frame N] [--output FILE.png] [--size 640x480] [--samples 32] [--look auto|fire|smoke]
#           [--density 12] [--temperature 3500] [--save FILE.blend]
#
# In Blender: open this file in the Text Editor and press Run Script, then pick the folder (or
# install it as an add-on: Edit > Preferences > Add-ons > Install; then File > Import > Veltra
# Output Folder).
#
# What it sets up, for each item:
# - a Volume object whose file is the item's first .vdb; several frames make a sequence whose
#   start, length and offset put file N on scene frame N (veltra-host numbers files from 0000,
#   Blender counts a sequence from its start frame), clipped outside the frames written;
#   velocity grid "velocity", unit per second (as veltra-host writes it) for motion blur;
# - the axes: files in the host's own axes (left-handed, +Y up; no "up_axis" in the metadata)
#   are shown through the object's matrix that carries the host's (x, y, z) to Blender's
#   (x, z, y); files written with "up": "z" are Blender's axes already and get none;
# - a Principled Volume fed from the grids: density times --density, the colour decoded from
#   sRGB (veltra-host's colours are the values its pictures show) and, for fire, blackbody
#   emission at temperature × --temperature kelvin, faded where the gas thins out;
# - the PLY points of the frame shown as a mesh of vertices with the attributes "color" (the
#   colour and opacity, Blender's colour attribute), "velocity" (scene units per second, what
#   Cycles reads for motion blur), "id", "age", "life" and any further property by its name,
#   drawn as points by a Geometry Nodes modifier; hidden in renders where a volume shows the gas;
# - "auto" look: fire when the item's young gas (age below 0.25) is bright and warm in its PLY
#   points (mean red above 0.8 and 0.3 above blue), else smoke (also steam and dust: their own
#   colours, lit, without emission).
# Then a camera looking at the gas from the front and a little above, framing it whole at the
# frame shown, a sun, a dim world, the scene's frame rate from the files and its range from the
# frames written.

bl_info = {
    "name": "Veltra output folder",
    "description": "Import a veltra-host output folder: OpenVDB volume sequences and PLY points, shaded and framed",
    "blender": (3, 0, 0),
    "version": (1, 0, 0),
    "location": "File > Import > Veltra Output Folder",
    "category": "Import-Export",
}

import math
import os
import re
import struct
import sys

import bpy
from mathutils import Matrix, Vector

# The host's (x, y, z) as Blender's (x, z, y): the host is left-handed with +Y up and +Z away
# from the viewer, Blender right-handed with +Z up and +Y away; the swap is a mirror in
# matrix terms and the gas stands upright, front still in front.
HOST_TO_BLENDER = Matrix(((1, 0, 0, 0), (0, 0, 1, 0), (0, 1, 0, 0), (0, 0, 0, 1)))

FILE_NAME = re.compile(r"^(?P<item>.+)_(?P<frame>-?\d{4,})\.(?P<ext>vdb|ply)$")

DEFAULTS = {
    "size": (640, 480),
    "samples": 32,
    "density": 12.0,      # Blender's density per grid unit (a lone opaque particle gives 1 at its centre)
    "temperature": 3500.0,  # kelvin at temperature 1 (newborn gas)
}


class ImportFault(Exception):
    """A fault of the folder or its files, said in words and naming the file."""


# ---------------------------------------------------------------------------------------------
# Reading the files

def read_vdb_metadata(path):
    """The file-level metadata of an OpenVDB file (name -> value), read from its header.

    The header is a magic number (8 bytes), the file format version and the library's major and
    minor versions (4 bytes each), a byte saying whether grid offsets follow and a 36-character
    UUID; then the metadata: a count and, for each entry, its name, its type name and its value
    as a size and that many bytes (strings as length and bytes, little-endian throughout).
    """
    with open(path, "rb") as f:
        head = f.read(1 << 16)
    def fault(why):
        return ImportFault("%s: %s" % (path, why))
    if len(head) < 61 or struct.unpack_from("<q", head, 0)[0] != 0x56444220:
        raise fault("not an OpenVDB file")
    version = struct.unpack_from("<I", head, 8)[0]
    if version < 222:
        raise fault("OpenVDB file version %d is older than this reader knows" % version)
    at = 8 + 4 + 4 + 4 + 1 + 36
    def take(n):
        nonlocal at
        if at + n > len(head):
            raise fault("its metadata runs past its header")
        piece = head[at:at + n]
        at += n
        return piece
    def text():
        n = struct.unpack("<I", take(4))[0]
        return take(n).decode("utf-8", "replace")
    count = struct.unpack("<i", take(4))[0]
    meta = {}
    for _ in range(max(count, 0)):
        name, kind = text(), text()
        raw = take(struct.unpack("<I", take(4))[0])
        if kind == "string":
            meta[name] = raw.decode("utf-8", "replace")
        elif kind == "double" and len(raw) == 8:
            meta[name] = struct.unpack("<d", raw)[0]
        elif kind == "float" and len(raw) == 4:
            meta[name] = struct.unpack("<f", raw)[0]
        elif kind == "int32" and len(raw) == 4:
            meta[name] = struct.unpack("<i", raw)[0]
        elif kind == "int64" and len(raw) == 8:
            meta[name] = struct.unpack("<q", raw)[0]
        elif kind == "bool" and len(raw) == 1:
            meta[name] = raw != b"\0"
        else:
            meta[name] = raw
    return meta


PLY_TYPES = {
    "char": "b", "int8": "b", "uchar": "B", "uint8": "B",
    "short": "h", "int16": "h", "ushort": "H", "uint16": "H",
    "int": "i", "int32": "i", "uint": "I", "uint32": "I",
    "float": "f", "float32": "f", "double": "d", "float64": "d",
}


def read_ply(path):
    """A PLY point file's vertices: (comments, {property: list of values}).

    Reads binary (either byte order) and ASCII files with scalar vertex properties; other
    elements are read past when they follow the vertices.
    """
    with open(path, "rb") as f:
        data = f.read()
    def fault(why):
        return ImportFault("%s: %s" % (path, why))
    end = data.find(b"end_header")
    if not data.startswith(b"ply") or end < 0:
        raise fault("not a PLY file")
    body = data.index(b"\n", end) + 1
    lines = data[:body].decode("ascii", "replace").splitlines()
    fmt, comments, elements = None, [], []
    for line in lines[1:]:
        words = line.split()
        if not words:
            continue
        if words[0] == "format":
            fmt = words[1]
        elif words[0] == "comment":
            comments.append(line[len("comment "):])
        elif words[0] == "element":
            elements.append((words[1], int(words[2]), []))
        elif words[0] == "property":
            if not elements:
                raise fault("a property before any element")
            if words[1] == "list":
                if elements[-1][0] == "vertex":
                    raise fault("list properties of vertices are not read")
                elements[-1][2].append(("list", words[-1]))
            else:
                if words[1] not in PLY_TYPES:
                    raise fault("unknown property type %s" % words[1])
                elements[-1][2].append((words[1], words[2]))
    if fmt not in ("binary_little_endian", "binary_big_endian", "ascii"):
        raise fault("unknown PLY format %s" % fmt)
    vertex = next((e for e in elements if e[0] == "vertex"), None)
    if vertex is None:
        return comments, {}
    if elements[0][0] != "vertex":
        raise fault("elements before the vertices are not read")
    _, count, props = vertex
    names = [name for _, name in props]
    if fmt == "ascii":
        words = data[body:].split()
        need = count * len(props)
        if len(words) < need:
            raise fault("its vertices are cut short")
        values = {n: [] for n in names}
        for i in range(count):
            row = words[i * len(props):(i + 1) * len(props)]
            for (kind, name), w in zip(props, row):
                values[name].append(float(w) if PLY_TYPES[kind] in "fd" else int(w))
        return comments, values
    record = ("<" if fmt == "binary_little_endian" else ">") + "".join(PLY_TYPES[k] for k, _ in props)
    size = struct.calcsize(record)
    if len(data) - body < size * count:
        raise fault("its vertices are cut short (%d bytes for %d vertices of %d bytes)"
                    % (len(data) - body, count, size))
    rows = struct.iter_unpack(record, data[body:body + size * count])
    columns = list(zip(*rows)) if count else [() for _ in names]
    return comments, {name: list(column) for name, column in zip(names, columns)}


def srgb_to_linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


class ItemFiles:
    def __init__(self, name):
        self.name = name
        self.vdb = {}  # frame -> path
        self.ply = {}

    def frames(self):
        return sorted(set(self.vdb) | set(self.ply))


def scan_folder(folder):
    """Every item's files in the folder, by item name."""
    if not os.path.isdir(folder):
        raise ImportFault("%s: no such folder" % folder)
    items = {}
    for name in sorted(os.listdir(folder)):
        m = FILE_NAME.match(name)
        if not m:
            continue
        item = items.setdefault(m.group("item"), ItemFiles(m.group("item")))
        getattr(item, m.group("ext"))[int(m.group("frame"))] = os.path.join(folder, name)
    if not items:
        raise ImportFault("%s: holds no <item>_NNNN.vdb or .ply files (write them with veltra-host run, "
                          "or veltra-host convert BAKE.vlp --to vdb,ply)" % folder)
    return items


# ---------------------------------------------------------------------------------------------
# Building the scene

def new_node_group_socket(group, in_out, name):
    if hasattr(group, "interface"):  # Blender 4.0 and later
        group.interface.new_socket(name, in_out=in_out, socket_type="NodeSocketGeometry")
    else:
        (group.inputs if in_out == "INPUT" else group.outputs).new("NodeSocketGeometry", name)


def volume_material(name, look, density, temperature):
    """A Principled Volume reading the grids density, color and temperature."""
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    nodes, links = mat.node_tree.nodes, mat.node_tree.links
    nodes.clear()
    out = nodes.new("ShaderNodeOutputMaterial")
    out.location = (600, 0)
    pv = nodes.new("ShaderNodeVolumePrincipled")
    pv.location = (300, 0)
    links.new(pv.outputs["Volume"], out.inputs["Volume"])
    # The grids come in through Attribute nodes, so the attribute fields of the shader stay
    # empty (a name there would multiply the grid in a second time).
    for field in ("Density Attribute", "Color Attribute", "Temperature Attribute"):
        if field in pv.inputs:
            pv.inputs[field].default_value = ""

    def attribute(grid, y):
        a = nodes.new("ShaderNodeAttribute")
        a.attribute_name = grid
        a.label = "grid %s" % grid
        a.location = (-600, y)
        return a

    def arithmetic(operation, a, b, y, label):
        m = nodes.new("ShaderNodeMath")
        m.operation = operation
        m.label = label
        m.location = (-300, y)
        for i, v in enumerate((a, b)):
            if isinstance(v, (int, float)):
                m.inputs[i].default_value = v
            else:
                links.new(v, m.inputs[i])
        return m

    d = attribute("density", 200)
    scaled = arithmetic("MULTIPLY", d.outputs["Fac"], density, 200, "density x %g" % density)
    links.new(scaled.outputs[0], pv.inputs["Density"])
    c = attribute("color", 0)
    decode = nodes.new("ShaderNodeGamma")
    decode.label = "sRGB to linear (about)"
    decode.inputs["Gamma"].default_value = 2.2
    decode.location = (-300, 0)
    links.new(c.outputs["Color"], decode.inputs["Color"])
    links.new(decode.outputs[0], pv.inputs["Color"])
    pv.inputs["Anisotropy"].default_value = 0.2
    if look == "fire":
        t = attribute("temperature", -250)
        # Emission is not scaled by the density, and the temperature grid is an average that
        # holds its value out to the kernel's rim: faded where the gas is thin, the flame has
        # soft edges instead of glowing balls.
        thin = arithmetic("MULTIPLY", d.outputs["Fac"], 4.0, -400, "gas below 1/4 fades")
        thin.use_clamp = True
        kelvin = arithmetic("MULTIPLY", t.outputs["Fac"], temperature, -250, "temperature x %g K" % temperature)
        faded = nodes.new("ShaderNodeMath")
        faded.operation = "MULTIPLY"
        faded.label = "faded in thin gas"
        faded.location = (0, -300)
        links.new(kelvin.outputs[0], faded.inputs[0])
        links.new(thin.outputs[0], faded.inputs[1])
        links.new(faded.outputs[0], pv.inputs["Temperature"])
        pv.inputs["Blackbody Intensity"].default_value = 1.0
    else:
        pv.inputs["Blackbody Intensity"].default_value = 0.0
    return mat


def points_material(name):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    nodes, links = mat.node_tree.nodes, mat.node_tree.links
    nodes.clear()
    out = nodes.new("ShaderNodeOutputMaterial")
    emit = nodes.new("ShaderNodeEmission")
    attr = nodes.new("ShaderNodeAttribute")
    attr.attribute_name = "color"
    links.new(attr.outputs["Color"], emit.inputs["Color"])
    links.new(emit.outputs[0], out.inputs["Surface"])
    mat.diffuse_color = (1.0, 0.6, 0.2, 1.0)
    return mat


def points_modifier(obj, radius, material):
    group = bpy.data.node_groups.new("%s as points" % obj.name, "GeometryNodeTree")
    new_node_group_socket(group, "INPUT", "Geometry")
    new_node_group_socket(group, "OUTPUT", "Geometry")
    gin = group.nodes.new("NodeGroupInput")
    gout = group.nodes.new("NodeGroupOutput")
    to_points = group.nodes.new("GeometryNodeMeshToPoints")
    to_points.inputs["Radius"].default_value = radius
    set_mat = group.nodes.new("GeometryNodeSetMaterial")
    set_mat.inputs["Material"].default_value = material
    group.links.new(gin.outputs[0], to_points.inputs["Mesh"])
    group.links.new(to_points.outputs["Points"], set_mat.inputs["Geometry"])
    group.links.new(set_mat.outputs["Geometry"], gout.inputs[0])
    mod = obj.modifiers.new("Veltra points", "NODES")
    mod.node_group = group
    return mod


def up_axis_of_ply(comments):
    return "z" if any(c.startswith("up_axis z") for c in comments) else "y"


def points_object(name, path, collection, radius):
    """The PLY's vertices as a mesh of points with every property as an attribute."""
    comments, values = read_ply(path)
    count = len(values.get("x", []))
    mesh = bpy.data.meshes.new(name)
    mesh.vertices.add(count)
    if count:
        flat = [v for xyz in zip(values["x"], values["y"], values["z"]) for v in xyz]
        mesh.vertices.foreach_set("co", flat)
    if all(k in values for k in ("red", "green", "blue")):
        alpha = values.get("alpha", [255] * count)
        color = mesh.color_attributes.new("color", "FLOAT_COLOR", "POINT")
        rgba = []
        for r, g, b, a in zip(values["red"], values["green"], values["blue"], alpha):
            rgba += (srgb_to_linear(r / 255.0), srgb_to_linear(g / 255.0), srgb_to_linear(b / 255.0), a / 255.0)
        if count:
            color.data.foreach_set("color", rgba)
        if hasattr(mesh.color_attributes, "active_color"):
            mesh.color_attributes.active_color = color
    if all(k in values for k in ("vx", "vy", "vz")):
        velocity = mesh.attributes.new("velocity", "FLOAT_VECTOR", "POINT")
        if count:
            velocity.data.foreach_set("vector", [v for xyz in zip(values["vx"], values["vy"], values["vz"]) for v in xyz])
    taken = {"x", "y", "z", "red", "green", "blue", "alpha", "vx", "vy", "vz"}
    for prop, column in values.items():
        if prop in taken:
            continue
        whole = all(isinstance(v, int) for v in column[:1])
        attr = mesh.attributes.new(prop, "INT" if whole else "FLOAT", "POINT")
        if count:
            attr.data.foreach_set("value", column)
    mesh.update()
    obj = bpy.data.objects.new(name, mesh)
    collection.objects.link(obj)
    points_modifier(obj, radius, points_material("%s points" % name))
    return obj, comments, values


def guess_look(values):
    """'fire' when the young gas is bright and warm, else 'smoke'; None without colours."""
    if not values or "red" not in values or "age" not in values:
        return None
    young = [(r, b) for r, b, a in zip(values["red"], values["blue"], values["age"]) if a < 0.25]
    if not young:
        return None
    red = sum(r for r, _ in young) / len(young) / 255.0
    blue = sum(b for _, b in young) / len(young) / 255.0
    return "fire" if red > 0.8 and red - blue > 0.3 else "smoke"


def volume_object(item, collection):
    """The item's volume: one file, or the sequence of its frames with file N on frame N."""
    frames = sorted(item.vdb)
    first, last = frames[0], frames[-1]
    volume = bpy.data.volumes.new(item.name)
    volume.filepath = item.vdb[first]
    if hasattr(volume, "velocity_grid"):  # Blender 3.1 and later
        # Blender takes the grid's name only when the file loaded holds it: named while the
        # volume is still the one file, before it becomes a sequence.
        volume.grids.load()
        if any(g.name == "velocity" for g in volume.grids):
            volume.velocity_grid = "velocity"
        volume.velocity_unit = "SECOND"
        volume.velocity_scale = 1.0
    if len(frames) > 1:
        # Blender shows file number (scene frame - frame_start + 1 + frame_offset).
        volume.is_sequence = True
        volume.frame_start = first
        volume.frame_duration = last - first + 1
        volume.frame_offset = first - 1
        volume.sequence_mode = "CLIP"
    obj = bpy.data.objects.new(item.name, volume)
    collection.objects.link(obj)
    missing = [f for f in range(first, last + 1) if f not in item.vdb]
    return obj, missing


def frame_camera(scene, corners, name="Veltra Camera"):
    """A camera looking at the box of `corners` from the front (-Y) and a little above, as
    near as it can be with every one of them inside the picture and a margin around them."""
    cam_data = bpy.data.cameras.new(name)
    cam_data.lens = 50.0
    cam = bpy.data.objects.new(name, cam_data)
    scene.collection.objects.link(cam)
    scene.camera = cam
    lo = Vector([min(c[k] for c in corners) for k in range(3)])
    hi = Vector([max(c[k] for c in corners) for k in range(3)])
    centre = (lo + hi) / 2
    forward = Vector((0.0, 1.0, -0.3)).normalized()
    right = forward.cross(Vector((0.0, 0.0, 1.0))).normalized()
    up = right.cross(forward)
    w, h = scene.render.resolution_x, scene.render.resolution_y
    sensor = cam_data.sensor_width
    # Half the picture's width and height at depth 1, with a margin of 7.5% on each side.
    if w >= h:
        tx = sensor / 2 / cam_data.lens
        ty = tx * h / w
    else:
        ty = sensor / 2 / cam_data.lens
        tx = ty * w / h
    tx, ty = tx * 0.85, ty * 0.85
    distance = 0.0
    for p in corners:
        d = p - centre
        depth = d.dot(forward)
        distance = max(distance, abs(d.dot(right)) / tx - depth, abs(d.dot(up)) / ty - depth)
    distance = max(distance, 0.1)
    cam.location = centre - forward * distance
    cam.rotation_euler = forward.to_track_quat("-Z", "Y").to_euler()
    cam_data.clip_start = max(0.001, distance / 1000)
    cam_data.clip_end = distance * 10 + (hi - lo).length * 10
    return cam


def world_and_light(scene):
    """A sun from the front left and above, and a sky that lights the gas from every side while
    the camera sees a dark backdrop behind it (smoke and steam read by their own colours)."""
    world = bpy.data.worlds.new("Veltra World")
    world.use_nodes = True
    nodes, links = world.node_tree.nodes, world.node_tree.links
    nodes.clear()
    out = nodes.new("ShaderNodeOutputWorld")
    sky = nodes.new("ShaderNodeBackground")
    sky.label = "sky, lighting the gas"
    sky.inputs["Color"].default_value = (0.45, 0.5, 0.6, 1.0)
    sky.inputs["Strength"].default_value = 1.0
    backdrop = nodes.new("ShaderNodeBackground")
    backdrop.label = "backdrop, seen by the camera"
    backdrop.inputs["Color"].default_value = (0.03, 0.035, 0.045, 1.0)
    path = nodes.new("ShaderNodeLightPath")
    mix = nodes.new("ShaderNodeMixShader")
    links.new(path.outputs["Is Camera Ray"], mix.inputs["Fac"])
    links.new(sky.outputs[0], mix.inputs[1])
    links.new(backdrop.outputs[0], mix.inputs[2])
    links.new(mix.outputs[0], out.inputs["Surface"])
    scene.world = world
    sun_data = bpy.data.lights.new("Veltra Sun", "SUN")
    sun_data.energy = 4.0
    sun_data.angle = math.radians(10)
    sun = bpy.data.objects.new("Veltra Sun", sun_data)
    sun.rotation_euler = (math.radians(50), 0.0, math.radians(-30))
    scene.collection.objects.link(sun)


def import_folder(folder, frame=None, look="auto", density=None, temperature=None, scene=None, report=print):
    """Imports every item of the folder into `scene` (the current one by default). Answers a
    dict: the collection, the objects by item, the frame shown and the looks chosen."""
    folder = os.path.abspath(folder)
    scene = scene or bpy.context.scene
    density = DEFAULTS["density"] if density is None else density
    temperature = DEFAULTS["temperature"] if temperature is None else temperature
    items = scan_folder(folder)
    every_frame = sorted({f for item in items.values() for f in item.frames()})
    if frame is None:
        frame = every_frame[-1]
    collection = bpy.data.collections.new("Veltra %s" % os.path.basename(folder.rstrip(os.sep)))
    scene.collection.children.link(collection)
    done = {"collection": collection, "frame": frame, "items": {}}
    fps = None
    for item in items.values():
        entry = {"volume": None, "points": None, "look": None, "up": "y"}
        meta = {}
        if item.vdb:
            meta = read_vdb_metadata(item.vdb[min(item.vdb)])
            fps = fps or meta.get("fps")
        up = meta.get("up_axis", "y")
        radius = float(meta.get("radius", 0.02))
        values = None
        chosen = look
        ply_frame = frame if frame in item.ply else (max(item.ply) if item.ply else None)
        if ply_frame is not None:
            points, comments, values = points_object("%s points" % item.name, item.ply[ply_frame], collection, radius / 2)
            points_up = up_axis_of_ply(comments)
            if points_up == "y":
                points.matrix_world = HOST_TO_BLENDER
            entry["points"] = points
            entry["points_frame"] = ply_frame
            # The volume is the gas in a render; points alone render as glowing dots.
            points.hide_render = bool(item.vdb)
            if not item.vdb:
                up = points_up
        if chosen == "auto":
            chosen = guess_look(values) or "smoke"
        entry["look"] = chosen
        entry["up"] = up
        if item.vdb:
            vol, missing = volume_object(item, collection)
            if up == "y":
                vol.matrix_world = HOST_TO_BLENDER
            vol.data.materials.append(volume_material("Veltra %s" % item.name, chosen, density, temperature))
            entry["volume"] = vol
            entry["frames"] = (min(item.vdb), max(item.vdb))
            if missing:
                report("%s: no volume for frames %s: those frames show no gas" % (item.name, compact(missing)))
        done["items"][item.name] = entry
        report("%s: %s%s, %s look, %s" % (
            item.name,
            ("volumes of frames %d to %d" % entry["frames"]) if item.vdb else "no volumes",
            (", points of frame %d" % entry["points_frame"]) if entry["points"] else "",
            chosen, "Y-up files turned to Z up" if up == "y" else "Z-up files"))

    if fps:
        scene.render.fps = int(round(fps))
        scene.render.fps_base = scene.render.fps / fps
    scene.frame_start = every_frame[0]
    scene.frame_end = every_frame[-1]
    scene.frame_set(frame)
    done["corners"] = gas_corners(done)
    return done


def compact(frames):
    text, start = [], None
    for i, f in enumerate(frames):
        if start is None:
            start = f
        if i + 1 == len(frames) or frames[i + 1] != f + 1:
            text.append(str(start) if start == f else "%d-%d" % (start, f))
            start = None
    return ", ".join(text)


def gas_corners(done):
    """Points of the gas at the frame shown, in world space, for framing it: each item's
    particles where its points are of that frame, else the corners of its volume's bounds as
    Blender evaluates them."""
    depsgraph = bpy.context.evaluated_depsgraph_get()
    corners = []
    for entry in done["items"].values():
        points = entry.get("points")
        if points is not None and entry.get("points_frame") == done["frame"] and len(points.data.vertices):
            matrix = points.matrix_world
            corners += [matrix @ v.co for v in points.data.vertices]
            continue
        if entry.get("volume") is not None:
            evaluated = entry["volume"].evaluated_get(depsgraph)
            box = [evaluated.matrix_world @ Vector(c) for c in evaluated.bound_box]
            if any((b - box[0]).length > 1e-9 for b in box):  # nothing loaded at this frame otherwise
                corners += box
    if not corners:
        corners = [Vector((-1, -1, 0)), Vector((1, 1, 2))]
    return corners


def setup_render(scene, size, samples):
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = samples
    scene.cycles.use_denoising = False  # Debian's Blender has no denoiser
    scene.cycles.use_adaptive_sampling = False
    scene.render.resolution_x, scene.render.resolution_y = size
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGB"
    scene.render.film_transparent = False


def render(scene, frame, output):
    scene.frame_set(frame)
    scene.render.filepath = output
    bpy.ops.render.render(write_still=True)
    return output


# ---------------------------------------------------------------------------------------------
# Command line and Blender's user interface

def parse_arguments(argv):
    import argparse
    parser = argparse.ArgumentParser(
        prog="blender -b --python veltra_import.py --",
        description="Import a veltra-host output folder (volumes and points) into Blender; optionally render a frame.")
    parser.add_argument("folder", help="the output folder (veltra-out/fire)")
    parser.add_argument("--frame", type=int, help="the frame shown and whose points are imported (default: the last one written)")
    parser.add_argument("--render", type=int, metavar="FRAME", help="render this frame with Cycles on the CPU to a PNG")
    parser.add_argument("--output", help="the PNG (default: FOLDER/blender_NNNN.png)")
    parser.add_argument("--size", default="%dx%d" % DEFAULTS["size"], help="pixels, WIDTHxHEIGHT (default %(default)s)")
    parser.add_argument("--samples", type=int, default=DEFAULTS["samples"], help="Cycles samples (default %(default)s)")
    parser.add_argument("--look", choices=("auto", "fire", "smoke"), default="auto",
                        help="fire glows by its temperature, smoke is lit (default: auto, from the gas's colours)")
    parser.add_argument("--density", type=float, help="density scale (default %g)" % DEFAULTS["density"])
    parser.add_argument("--temperature", type=float, help="kelvin of newborn fire (default %g)" % DEFAULTS["temperature"])
    parser.add_argument("--save", help="save the scene to this .blend file")
    args = parser.parse_args(argv)
    m = re.match(r"^(\d+)x(\d+)$", args.size)
    if not m or not (16 <= int(m.group(1)) <= 16384 and 16 <= int(m.group(2)) <= 16384):
        parser.error("--size: expected WIDTHxHEIGHT, each 16 to 16384 (640x480)")
    args.size = (int(m.group(1)), int(m.group(2)))
    if args.samples < 1:
        parser.error("--samples: expected 1 or more")
    return args


def main_command_line(argv):
    args = parse_arguments(argv)
    # A scene of its own: nothing of the startup file in the picture.
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    setup_render(scene, args.size, args.samples)
    frame = args.render if args.frame is None else args.frame
    done = import_folder(args.folder, frame=frame, look=args.look, density=args.density,
                         temperature=args.temperature, scene=scene)
    world_and_light(scene)
    frame_camera(scene, done["corners"])
    if args.save:
        bpy.ops.wm.save_as_mainfile(filepath=os.path.abspath(args.save))
        print("Saved %s" % os.path.abspath(args.save))
    if args.render is not None:
        output = args.output or os.path.join(os.path.abspath(args.folder), "blender_%04d.png" % args.render)
        render(scene, args.render, os.path.abspath(output))
        print("Rendered frame %d: %s" % (args.render, os.path.abspath(output)))


class IMPORT_OT_veltra_folder(bpy.types.Operator):
    """Import a veltra-host output folder: volumes, points, a camera framing the gas"""
    bl_idname = "import_scene.veltra_folder"
    bl_label = "Import Veltra Output Folder"
    bl_options = {"REGISTER", "UNDO"}

    directory: bpy.props.StringProperty(subtype="DIR_PATH")
    look: bpy.props.EnumProperty(name="Look", items=(
        ("auto", "Auto", "Fire when the young gas is bright and warm, else smoke"),
        ("fire", "Fire", "Glowing by its temperature"),
        ("smoke", "Smoke", "Lit, its own colours, no glow")), default="auto")
    add_camera: bpy.props.BoolProperty(name="Camera and light", default=True)

    def execute(self, context):
        try:
            messages = []
            done = import_folder(self.directory, look=self.look, scene=context.scene, report=messages.append)
        except (ImportFault, OSError) as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        if self.add_camera:
            if context.scene.world is None:
                world_and_light(context.scene)
            frame_camera(context.scene, done["corners"])
        for m in messages:
            self.report({"INFO"}, m)
        return {"FINISHED"}

    def invoke(self, context, event):
        context.window_manager.fileselect_add(self)
        return {"RUNNING_MODAL"}


def menu_entry(self, context):
    self.layout.operator(IMPORT_OT_veltra_folder.bl_idname, text="Veltra Output Folder")


def register():
    bpy.utils.register_class(IMPORT_OT_veltra_folder)
    bpy.types.TOPBAR_MT_file_import.append(menu_entry)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(menu_entry)
    bpy.utils.unregister_class(IMPORT_OT_veltra_folder)


if __name__ == "__main__":
    if "--" in sys.argv:
        try:
            main_command_line(sys.argv[sys.argv.index("--") + 1:])
        except ImportFault as e:
            print("veltra_import: %s" % e, file=sys.stderr)
            sys.exit(1)
    elif bpy.app.background:
        print("veltra_import: give the output folder after --: blender -b --python veltra_import.py -- "
              "veltra-out/fire [--render 60]", file=sys.stderr)
        sys.exit(1)
    else:
        # Run from the Text Editor: offer the folder picker.
        try:
            register()
        except ValueError:
            pass  # registered by an earlier run
        bpy.ops.import_scene.veltra_folder("INVOKE_DEFAULT")
