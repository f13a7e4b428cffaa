#!/usr/bin/env python3
"""Writes the capsule's meshes (Wavefront OBJ + MTL).

Run from anywhere: python3 data/Meshes/make_meshes.py

The host numbers groups in file order and materials in MTL order, and the
capsule's animations address them by number, so the order of the lists
below is part of the interface: see docs/meshes.md for the table. New groups
and materials go at the end of a mesh, never between existing ones.

The shapes follow the vehicle at the sizes and offsets the module gives: a
blunt heat shield (a shallow spherical cap whose lowest point is the
landing plane), the conical crew capsule with its windows, side hatch,
berthing hatch and docking ring, four corner pods each holding a landing
engine whose nozzle exit is the engine's flame point, the ogive nose cone
over the docking port, the trunk with its two fairings and the folding
solar arrays. Coordinates are each mesh's own (x right, y up, z forward);
the module adds its offsets.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SEGMENTS = 24


class Mesh:
    def __init__(self, name):
        self.name = name
        self.materials = []  # (name, kd, ke, texture or None)
        self.groups = []  # (name, material, vertices, faces)

    def material(self, name, kd, texture=None, ke=(0, 0, 0)):
        self.materials.append((name, kd, ke, texture))
        return name

    def group(self, name, material, shape):
        verts, faces = shape
        self.groups.append((name, material, verts, faces))

    def write(self):
        base = os.path.join(HERE, "ostrel1", self.name)
        os.makedirs(os.path.dirname(base), exist_ok=True)
        with open(base + ".mtl", "w") as f:
            f.write("# %s materials; the host's material index is the order here\n" % self.name)
            for i, (name, kd, ke, tex) in enumerate(self.materials):
                f.write("\n# material %d\nnewmtl %s\n" % (i, name))
                f.write("Ka %.3f %.3f %.3f\n" % kd)
                f.write("Kd %.3f %.3f %.3f\n" % kd)
                f.write("Ks 0.200 0.200 0.200\nNs 20\n")
                f.write("Ke %.3f %.3f %.3f\n" % ke)
                if tex:
                    f.write("map_Kd %s\n" % tex)
        with open(base + ".obj", "w") as f:
            f.write("# %s; the host's group index is the order of the g lines\n" % self.name)
            f.write("mtllib %s.mtl\n" % self.name)
            offset = 1
            for i, (name, mat, verts, faces) in enumerate(self.groups):
                f.write("\n# group %d\ng %s\nusemtl %s\n" % (i, name, mat))
                for v in verts:
                    f.write("v %.4f %.4f %.4f\n" % v)
                for face in faces:
                    f.write("f " + " ".join(str(offset + k) for k in face) + "\n")
                offset += len(verts)


def box(centre, size):
    cx, cy, cz = centre
    sx, sy, sz = (s / 2 for s in size)
    verts = [(cx + dx * sx, cy + dy * sy, cz + dz * sz)
             for dx in (-1, 1) for dy in (-1, 1) for dz in (-1, 1)]
    # index = 4*ix + 2*iy + iz
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    return verts, faces


def segment(a, b, width):
    """A square bar of the given width from point a to point b."""
    ax, ay, az = a
    bx, by, bz = b
    d = (bx - ax, by - ay, bz - az)
    n = math.sqrt(sum(c * c for c in d))
    d = tuple(c / n for c in d)
    # Two directions across the bar.
    t = (1, 0, 0) if abs(d[0]) < 0.9 else (0, 1, 0)
    u = (d[1] * t[2] - d[2] * t[1], d[2] * t[0] - d[0] * t[2], d[0] * t[1] - d[1] * t[0])
    un = math.sqrt(sum(c * c for c in u))
    u = tuple(c / un for c in u)
    w = (d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0])
    h = width / 2
    verts = []
    for end in (a, b):
        for su, sw in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            verts.append(tuple(end[k] + h * (su * u[k] + sw * w[k]) for k in range(3)))
    faces = [(0, 1, 2, 3), (4, 7, 6, 5)] + [(i, 4 + i, 4 + (i + 1) % 4, (i + 1) % 4) for i in range(4)]
    return verts, faces


def frustum(r0, z0, r1, z1, centre=(0, 0), caps=True, n=SEGMENTS, arc=(0.0, 2 * math.pi)):
    """A cone frustum about the z axis (through centre x, y); a cylinder when r0 == r1."""
    cx, cy = centre
    full = abs(arc[1] - arc[0] - 2 * math.pi) < 1e-9
    steps = n if full else n + 1
    verts = []
    for i in range(steps):
        a = arc[0] + (arc[1] - arc[0]) * i / n
        verts.append((cx + r0 * math.cos(a), cy + r0 * math.sin(a), z0))
        verts.append((cx + r1 * math.cos(a), cy + r1 * math.sin(a), z1))
    faces = []
    for i in range(n):
        j = (i + 1) % steps
        faces.append((2 * i, 2 * j, 2 * j + 1, 2 * i + 1))
    if caps and full:
        if r0 > 0:
            faces.append(tuple(2 * i for i in reversed(range(n))))
        if r1 > 0:
            faces.append(tuple(2 * i + 1 for i in range(n)))
    return verts, faces


def lathe(profile, n=SEGMENTS, close_start=False, close_end=False):
    """A surface of revolution about the z axis from (radius, z) points."""
    verts = []
    for r, z in profile:
        for i in range(n):
            a = 2 * math.pi * i / n
            verts.append((r * math.cos(a), r * math.sin(a), z))
    faces = []
    for k in range(len(profile) - 1):
        for i in range(n):
            j = (i + 1) % n
            faces.append((k * n + i, k * n + j, (k + 1) * n + j, (k + 1) * n + i))
    if close_start and profile[0][0] > 0:
        faces.append(tuple(reversed(range(n))))
    if close_end and profile[-1][0] > 0:
        last = (len(profile) - 1) * n
        faces.append(tuple(last + i for i in range(n)))
    return verts, faces


def join(*shapes):
    """Several shapes as one (one group)."""
    verts, faces = [], []
    for v, f in shapes:
        base = len(verts)
        verts += v
        faces += [tuple(base + k for k in face) for face in f]
    return verts, faces


def placed(shape, origin, direction):
    """A shape built about the z axis, turned so +z points along direction
    and moved to origin."""
    verts, faces = shape
    d = direction
    n = math.sqrt(sum(c * c for c in d))
    w = tuple(c / n for c in d)
    t = (1, 0, 0) if abs(w[0]) < 0.9 else (0, 1, 0)
    u = (t[1] * w[2] - t[2] * w[1], t[2] * w[0] - t[0] * w[2], t[0] * w[1] - t[1] * w[0])
    un = math.sqrt(sum(c * c for c in u))
    u = tuple(c / un for c in u)
    v = (w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0])
    out = [tuple(origin[k] + p[0] * u[k] + p[1] * v[k] + p[2] * w[k] for k in range(3)) for p in verts]
    return out, faces


def panel_on_cone(azimuth, z0, z1, half_width, r_at, lift=0.012):
    """A flat quad lying on the capsule's cone between heights z0 and z1,
    centred on an azimuth (rad from +x towards +y), a little proud of it."""
    verts = []
    for z in (z0, z1):
        r = r_at(z) + lift
        for s in (-1, 1):
            a = azimuth + s * half_width / r
            verts.append((r * math.cos(a), r * math.sin(a), z))
    return verts, [(0, 1, 3, 2)]


def plate_xz(x0, x1, z0, z1, y, thickness=0.02):
    return box(((x0 + x1) / 2, y, (z0 + z1) / 2), (abs(x1 - x0), thickness, abs(z1 - z0)))


def capsule():
    m = Mesh("ostrel1_capsule")
    tex = "ostrel1/ostrel1_capsule.dds"
    hull = m.material("hull", (0.92, 0.92, 0.90), tex)            # 0
    metal = m.material("metal", (0.60, 0.60, 0.62))               # 1
    grapple = m.material("grapple", (0.25, 0.25, 0.28))           # 2
    hatch = m.material("hatch_door", (0.85, 0.85, 0.82), tex)     # 3
    seal = m.material("seal", (0.05, 0.05, 0.05))                 # 4
    ring = m.material("docking_ring", (0.70, 0.70, 0.72))         # 5
    glass = m.material("window", (0.10, 0.15, 0.20))              # 6
    pod = m.material("rcs_pod", (0.80, 0.80, 0.80), tex)          # 7
    decal = m.material("decal", (0.80, 0.10, 0.10))               # 8
    shield = m.material("heat_shield", (0.30, 0.25, 0.20), tex)   # 9: the glow material

    # Grapple fixture (groups 0-12), stowed against the hull's upper side
    # around its hinge at (0, 1.711, 0.43).
    g = [
        ("grapple_hinge", metal, box((0, 1.711, 0.43), (0.16, 0.08, 0.08))),
        ("grapple_arm_left", grapple, segment((-0.06, 1.711, 0.43), (-0.06, 1.66, 0.70), 0.03)),
        ("grapple_arm_right", grapple, segment((0.06, 1.711, 0.43), (0.06, 1.66, 0.70), 0.03)),
        ("grapple_strut", metal, segment((0, 1.349, 0.092), (0, 1.60, 0.42), 0.03)),
        ("grapple_brace", grapple, segment((0, 1.608, 0.44), (0, 1.45, 0.22), 0.03)),
        ("grapple_plate", grapple, box((0, 1.643, 0.70), (0.30, 0.02, 0.30))),
        ("grapple_pin", metal, box((0, 1.62, 0.70), (0.03, 0.06, 0.03))),
        ("grapple_target", decal, box((0, 1.655, 0.70), (0.12, 0.005, 0.12))),
        ("grapple_cam_left", metal, box((-0.13, 1.66, 0.62), (0.03, 0.03, 0.03))),
        ("grapple_cam_right", metal, box((0.13, 1.66, 0.62), (0.03, 0.03, 0.03))),
        ("grapple_rib_fwd", grapple, box((0, 1.655, 0.84), (0.30, 0.02, 0.02))),
        ("grapple_rib_aft", grapple, box((0, 1.655, 0.56), (0.30, 0.02, 0.02))),
        ("grapple_cover", grapple, box((0, 1.70, 0.48), (0.20, 0.02, 0.10))),
    ]
    # Berthing hatch (groups 13-17) in the docking tunnel, centred on
    # (0, 0, 2.1); it opens inwards, into the cabin.
    h = [
        ("hatch_door", hatch, frustum(0.40, 2.08, 0.40, 2.14)),
        ("hatch_hinge", metal, box((-0.42, 0, 2.10), (0.06, 0.20, 0.06))),
        ("hatch_handle", metal, box((0.20, 0, 2.16), (0.04, 0.16, 0.03))),
        ("hatch_seal", seal, frustum(0.43, 2.07, 0.43, 2.08, caps=False)),
        ("hatch_latch", metal, box((0.38, 0, 2.12), (0.06, 0.06, 0.05))),
    ]
    body = [
        ("heat_shield", shield, heat_shield()),
        ("hull", hull, lathe(HULL_PROFILE)),
        ("docking_ring", ring, lathe([(0.66, 2.30), (0.66, 2.44), (0.62, 2.50), (0.55, 2.50), (0.55, 2.30)],
                                     close_start=False)),
        ("window_left", glass, panel_on_cone(math.atan2(1.10, -0.70), 1.15, 1.45, 0.14, hull_radius)),
        ("window_right", glass, panel_on_cone(math.atan2(1.10, 0.70), 1.15, 1.45, 0.14, hull_radius)),
    ]
    # The four corner pods (groups 23-26: +x+y, -x+y, +x-y, -x-y) hold the
    # attitude-thruster nozzles and one landing engine each.
    for k, (sx, sy) in enumerate([(1, 1), (-1, 1), (1, -1), (-1, -1)]):
        body.append(("rcs_pod_%d" % (k + 1), pod, corner_pod(math.atan2(sy, sx))))
    for name, mat, shape in g + h + body:
        m.group(name, mat, shape)
    # Groups 27-30: the landing engines' nozzles, in engine order; each
    # nozzle's exit is the engine's flame point and it opens along the flame.
    bell = m.material("engine_bell", (0.22, 0.20, 0.20))  # 10
    for k, (pos, direction) in enumerate(LANDING_FLAMES):
        m.group("landing_engine_%d" % (k + 1), bell,
                placed(lathe([(0.05, -0.32), (0.07, -0.2), (0.105, -0.08), (0.13, 0.0)]), pos, direction))
    return m


# The crew capsule's outer mould line (radius, z): the shoulder above the
# heat shield, the cone, and the top with the docking tunnel.
HULL_PROFILE = [(1.88, -0.30), (1.895, -0.24), (1.885, -0.16), (1.85, -0.08), (0.86, 2.20), (0.80, 2.27),
                (0.74, 2.30), (0.45, 2.30), (0.45, 2.07)]


def hull_radius(z):
    """Radius of the cone part of the hull at height z."""
    (r0, z0), (r1, z1) = HULL_PROFILE[3], HULL_PROFILE[4]
    return r0 + (r1 - r0) * (z - z0) / (z1 - z0)


# Flame points and directions of the four landing engines, as the module
# adds their exhausts.
LANDING_FLAMES = [((1.36, 1.23, 0.17), (0.5, 0.5, -0.7071)), ((1.23, -1.36, 0.17), (0.5, -0.5, -0.7071)),
                  ((-1.36, 1.23, 0.17), (-0.5, 0.5, -0.7071)), ((-1.23, -1.36, 0.17), (-0.5, -0.5, -0.7071))]


def heat_shield():
    """A shallow spherical cap: rim radius 1.9 at z -0.3, its lowest point
    on the landing plane z = -0.5 (where the touchdown points lie)."""
    sag = 0.16
    rc = (1.9 ** 2 + sag ** 2) / (2 * sag)
    profile = [(1.90, -0.30), (1.91, -0.32), (1.90, -0.34)]
    for i in range(1, 9):
        r = 1.9 * (1 - i / 9.0)
        profile.append((r, -0.5 + (rc - math.sqrt(rc * rc - r * r))))
    return lathe(profile, close_start=True, close_end=True)


def corner_pod(azimuth):
    """A pod bulging from the hull at an azimuth (rad from +x towards +y),
    from z 0.02 to 0.58, reaching out to radius 1.88."""
    c, s = math.cos(azimuth), math.sin(azimuth)
    verts = []
    for z, out, half in ((0.02, 1.80, 0.22), (0.10, 1.88, 0.26), (0.50, 1.86, 0.26), (0.58, 1.72, 0.20)):
        inner = hull_radius(z) - 0.05
        for rr, tt in ((inner, -half), (out, -half * 0.8), (out, half * 0.8), (inner, half)):
            verts.append((rr * c - tt * s, rr * s + tt * c, z))
    faces = []
    for k in range(3):
        for i in range(3):
            faces.append((4 * k + i, 4 * k + i + 1, 4 * (k + 1) + i + 1, 4 * (k + 1) + i))
    faces.append((3, 2, 1, 0))
    faces.append((12, 13, 14, 15))
    return verts, faces


def hatch_mesh():
    # Side hatch on the hull's lower side; the module places it at
    # (0, -1.7, 0.3), so the panels follow the cone there: curved across,
    # sloping in along +z.
    m = Mesh("ostrel1_hatch")
    door = m.material("hatch_panel", (0.88, 0.88, 0.85), "ostrel1/ostrel1_hatch.dds")
    frame = m.material("hatch_frame", (0.50, 0.50, 0.52))

    def sheet(half_x, half_z, lift):
        verts = []
        nx, nz = 6, 4
        for j in range(nz + 1):
            hz = -half_z + 2 * half_z * j / nz
            r = hull_radius(0.3 + hz) + lift
            for i in range(nx + 1):
                hx = -half_x + 2 * half_x * i / nx
                verts.append((hx, 1.7 - math.sqrt(max(0.0, r * r - hx * hx)), hz))
        faces = [(j * (nx + 1) + i, j * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i)
                 for j in range(nz) for i in range(nx)]
        return verts, faces

    m.group("side_hatch_door", door, sheet(0.40, 0.50, 0.025))
    m.group("side_hatch_frame", frame, sheet(0.45, 0.55, 0.012))
    return m


TRUNK_EDGES = [1.733, 2.959, 4.603, 6.251, 7.90]


def trunk():
    # Mesh coordinates: the module adds the trunk at (0, 0, -1.92), so the
    # body's z -1.2..1.2 is -3.12..-0.72 on the vessel.
    m = Mesh("ostrel1_trunk")
    shell = m.material("trunk_shell", (0.90, 0.90, 0.90), "ostrel1/ostrel1_trunk.dds")
    cells = m.material("solar_cells", (0.10, 0.15, 0.45), "ostrel1/ostrel1_trunk.dds")
    frame = m.material("panel_frame", (0.70, 0.70, 0.72))
    latch = m.material("latch", (0.30, 0.30, 0.32))
    # The body: a cylinder closed at both ends, with ring frames at the top
    # and bottom and a row of radiator panels between them.
    m.group("trunk_body", shell, join(frustum(1.70, -1.20, 1.70, 1.20),
                                      frustum(1.73, -1.20, 1.73, -1.12, caps=False),
                                      frustum(1.73, 1.12, 1.73, 1.20, caps=False),
                                      frustum(1.705, -0.70, 1.705, 0.70, caps=False, n=12,
                                              arc=(0.35 * math.pi, 0.65 * math.pi)),
                                      frustum(1.705, -0.70, 1.705, 0.70, caps=False, n=12,
                                              arc=(1.35 * math.pi, 1.65 * math.pi))))
    # Panels 1-4 on +x, 5-8 mirrored on -x, spread flat in the x-z plane;
    # each panel's inner edge is its hinge line.
    ys = [0.0, -0.01, 0.01, -0.01]
    for side in (1, -1):
        for i in range(4):
            x0, x1 = side * TRUNK_EDGES[i], side * (TRUNK_EDGES[i + 1] - 0.02)
            m.group("solar_panel_%d" % (i + 1 + (0 if side > 0 else 4)), cells,
                    plate_xz(min(x0, x1), max(x0, x1), -0.90, 0.90, ys[i] * side))
    # Groups 9-16: array yokes and latch fittings (static).
    m.group("array_yoke_right", frame, box((1.715, 0, 0), (0.05, 0.10, 1.0)))
    m.group("array_yoke_left", frame, box((-1.715, 0, 0), (0.05, 0.10, 1.0)))
    for k, (x, y) in enumerate([(1.2, 1.2), (-1.2, 1.2), (1.2, -1.2), (-1.2, -1.2)]):
        m.group("interface_fitting_%d" % (k + 1), frame, box((x, y, 1.18), (0.15, 0.15, 0.05)))
    m.group("umbilical", latch, box((0, -1.70, 1.0), (0.20, 0.10, 0.30)))
    m.group("latch_bracket", frame, box((0.80, 1.70, 1.20), (0.12, 0.12, 0.06)))
    # Group 17: the release latch, about its pivot at (0.828, 1.747, 1.326).
    m.group("release_latch", latch, segment((0.828, 1.747, 1.326), (0.828, 1.747, 1.56), 0.05))
    return m


def fairing(name, side):
    # Half-shell over one side of the trunk; the trunk axis lies at
    # x = -side * 1.603 in the fairing's own coordinates.
    m = Mesh(name)
    skin = m.material("fairing_skin", (0.95, 0.95, 0.95))
    axis_x = -side * 1.603
    arc = (-math.pi / 2, math.pi / 2) if side > 0 else (math.pi / 2, 3 * math.pi / 2)
    # The half shell, with a lip at each end.
    m.group("fairing_shell", skin, join(frustum(1.80, -1.25, 1.80, 1.25, centre=(axis_x, 0), caps=False, arc=arc),
                                        frustum(1.83, -1.25, 1.83, -1.17, centre=(axis_x, 0), caps=False, arc=arc),
                                        frustum(1.83, 1.17, 1.83, 1.25, centre=(axis_x, 0), caps=False, arc=arc)))
    return m


def nosecone():
    m = Mesh("ostrel1_nosecone")
    skin = m.material("nosecone_skin", (0.95, 0.95, 0.95))
    ring = m.material("nosecone_ring", (0.50, 0.50, 0.52))
    # An ogive from the base (radius 0.7 at z -0.3) to a rounded tip at 0.5.
    profile = []
    for i in range(13):
        t = i / 12.0
        profile.append((max(0.05, 0.70 * (1 - t ** 1.8) ** 0.55), -0.30 + 0.78 * t))
    profile.append((0.0001, 0.50))
    m.group("nosecone_shell", skin, lathe(profile, close_start=True))
    m.group("nosecone_ring", ring, frustum(0.72, -0.32, 0.72, -0.28, caps=False))
    return m


def packed_chute(name, radius, length):
    m = Mesh(name)
    cloth = m.material("canopy", (0.95, 0.45, 0.10))
    m.group(name + "_pack", cloth, frustum(radius, -length / 2, radius, length / 2))
    return m


def screen():
    # Cockpit view only: the crew's display in front of the seats.
    m = Mesh("ostrel1_screen")
    glass = m.material("screen", (0.05, 0.05, 0.08), ke=(0.05, 0.10, 0.05))
    m.group("display", glass, box((0, 0, 1.20), (1.20, 0.70, 0.02)))
    return m


def main():
    for mesh in (capsule(), hatch_mesh(), trunk(), fairing("ostrel1_fairing1", 1),
                 fairing("ostrel1_fairing2", -1), nosecone(), packed_chute("ostrel1_chutes", 0.35, 0.40),
                 packed_chute("ostrel1_drogue", 0.25, 0.30), screen()):
        mesh.write()


if __name__ == "__main__":
    main()
