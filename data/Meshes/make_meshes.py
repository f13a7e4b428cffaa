#!/usr/bin/env python3
"""Writes the capsule's placeholder meshes (Wavefront OBJ + MTL).

Run from anywhere: python3 data/Meshes/make_meshes.py

The host numbers groups in file order and materials in MTL order, and the
capsule's animations address them by number, so the order of the lists
below is part of the interface: see docs/meshes.md for the table. Shapes are
simple boxes, cylinders, cones and plates of about the right size, in each
mesh's own coordinates (x right, y up, z forward; the module adds its
offsets).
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
    # Berthing hatch (groups 13-17) under the docking ring, centred on
    # (0, 0, 2.1).
    h = [
        ("hatch_door", hatch, frustum(0.40, 2.08, 0.40, 2.14)),
        ("hatch_hinge", metal, box((-0.42, 0, 2.10), (0.06, 0.20, 0.06))),
        ("hatch_handle", metal, box((0.20, 0, 2.16), (0.04, 0.16, 0.03))),
        ("hatch_seal", seal, frustum(0.43, 2.07, 0.43, 2.08, caps=False)),
        ("hatch_latch", metal, box((0.38, 0, 2.12), (0.06, 0.06, 0.05))),
    ]
    body = [
        ("heat_shield", shield, frustum(1.90, -0.50, 1.90, -0.30)),
        ("hull", hull, frustum(1.88, -0.30, 0.80, 2.30)),
        ("docking_ring", ring, frustum(0.60, 2.30, 0.60, 2.50, caps=False)),
        ("window_left", glass, box((-0.70, 1.10, 1.30), (0.25, 0.05, 0.25))),
        ("window_right", glass, box((0.70, 1.10, 1.30), (0.25, 0.05, 0.25))),
        ("rcs_pod_1", pod, box((1.40, 0.60, 0.60), (0.25, 0.25, 0.35))),
        ("rcs_pod_2", pod, box((-1.40, 0.60, 0.60), (0.25, 0.25, 0.35))),
        ("rcs_pod_3", pod, box((1.40, -0.60, 0.60), (0.25, 0.25, 0.35))),
        ("rcs_pod_4", pod, box((-1.40, -0.60, 0.60), (0.25, 0.25, 0.35))),
    ]
    for name, mat, shape in g + h + body:
        m.group(name, mat, shape)
    return m


def hatch_mesh():
    # Side hatch on the hull's lower side; the module places it at (0, -1.7, 0.3).
    m = Mesh("ostrel1_hatch")
    door = m.material("hatch_panel", (0.88, 0.88, 0.85), "ostrel1/ostrel1_hatch.dds")
    frame = m.material("hatch_frame", (0.50, 0.50, 0.52))
    m.group("side_hatch_door", door, box((0, 0, 0), (0.80, 0.05, 1.00)))
    m.group("side_hatch_frame", frame, box((0, 0.02, 0), (0.90, 0.02, 1.10)))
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
    m.group("trunk_body", shell, frustum(1.70, -1.20, 1.70, 1.20))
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
    m.group("fairing_shell", skin, frustum(1.80, -1.25, 1.80, 1.25, centre=(axis_x, 0), caps=False, arc=arc))
    return m


def nosecone():
    m = Mesh("ostrel1_nosecone")
    skin = m.material("nosecone_skin", (0.95, 0.95, 0.95))
    ring = m.material("nosecone_ring", (0.50, 0.50, 0.52))
    m.group("nosecone_shell", skin, frustum(0.70, -0.30, 0.05, 0.50))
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
