#!/usr/bin/env python3
"""Writes the input files of the examples that are generated rather than
written by hand: AVS UCD binary step files, a mixed-type AVS UCD ascii mesh,
a two-block PLOT3D grid with its solution files, ascii and binary STL
surfaces, and legacy VTK files.  Only the standard library is used; the
output is the same on every run, and the files are committed, so the
examples need nothing but the converter.

    python3 examples/make_inputs.py      (from the repository root)
"""

import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def path(*parts):
    return os.path.join(HERE, *parts)


def write(name, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(name, mode) as f:
        f.write(data)


# ---------------------------------------------------------------------------
# AVS UCD binary: one framed file per step (a 4-byte length before and after
# every record), a 3 x 2 x 2 block of hexahedra, a scalar and a 3-vector per
# node.
# ---------------------------------------------------------------------------

def framed(payload):
    n = struct.pack("<i", len(payload))
    return n + payload + n


def block_nodes(nx, ny, nz, h=1.0):
    """Nodes of an nx x ny x nz block of cells, x fastest, ids from 1."""
    nodes = []
    for k in range(nz + 1):
        for j in range(ny + 1):
            for i in range(nx + 1):
                nodes.append((i * h, j * h, k * h))
    return nodes


def block_hexes(nx, ny, nz):
    """Corner ids (from 1) of the block's hexahedra."""
    px, pxy = nx + 1, (nx + 1) * (ny + 1)
    cells = []
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                o = 1 + i + px * j + pxy * k
                cells.append([o, o + 1, o + px + 1, o + px,
                              o + pxy, o + pxy + 1, o + pxy + px + 1, o + pxy + px])
    return cells


def ucd_binary_step(step, nodes, cells):
    out = b""
    out += framed(b"AVS UCD")
    out += framed(struct.pack("<f", 1.0))
    out += framed(b"ucd binary example".ljust(70, b"\0"))
    out += framed(struct.pack("<i", step))
    out += framed(struct.pack("<f", 0.5 * step))
    # Geometry: node layout 1 (one record per node: id x y z).
    out += framed(struct.pack("<i", len(nodes)))
    out += framed(struct.pack("<i", 1))
    for n, (x, y, z) in enumerate(nodes, start=1):
        out += framed(struct.pack("<ifff", n, x, y, z))
    out += framed(struct.pack("<i", len(cells)))
    out += framed(struct.pack("<%di" % len(cells), *range(1, len(cells) + 1)))
    out += framed(struct.pack("<%di" % len(cells), *([1] * len(cells))))
    out += framed(bytes([7] * len(cells)))
    corners = [c for cell in cells for c in cell]
    out += framed(struct.pack("<%di" % len(corners), *corners))
    # Node values, layout code 1: one record of all kinds per node.
    out += framed(struct.pack("<i", 2))
    out += framed(struct.pack("<i", 1))
    for name, unit, veclen in (("temperature", "K", 1), ("velocity", "m/s", 3)):
        out += framed(name.encode().ljust(16, b" ") + unit.encode().ljust(16, b" ") +
                      struct.pack("<iif", veclen, 0, 0.0))
    for (x, y, z) in nodes:
        t = 300.0 + 10.0 * step + x + 2.0 * y + 4.0 * z
        out += framed(struct.pack("<4f", t, step * 0.5 * y, -step * 0.5 * x, 0.25 * z))
    out += framed(struct.pack("<i", 0))  # no element values
    return out


def make_ucd_binary():
    nodes, cells = block_nodes(3, 2, 2), block_hexes(3, 2, 2)
    for step in (1, 2):
        write(path("ucd_binary", "flow_%05d.dat" % step), ucd_binary_step(step, nodes, cells))


# ---------------------------------------------------------------------------
# AVS UCD ascii with mixed element types: a hexahedron with a pyramid on top,
# a prism beside it and two tetrahedra on its other side; geometry in the
# first step only ("data" mode), a node scalar and an element scalar.
# ---------------------------------------------------------------------------

def make_ucd_mixed():
    nodes = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1),
             (2, 0, 0), (2, 1, 0), (0.5, 0.5, 1.5), (-1, 0, 0), (-1, 1, 0), (-1, 0.5, 1)]
    cells = [("hex", [1, 2, 3, 4, 5, 6, 7, 8]),
             ("prism", [2, 9, 6, 3, 10, 7]),
             ("pyr", [11, 5, 6, 7, 8]),
             ("tet", [12, 1, 4, 14]),
             ("tet", [12, 4, 13, 14])]
    lines = ["# Mixed element types: one hexahedron, one prism, one pyramid and two",
             "# tetrahedra; node data: pressure; element data: heat.",
             "2", "data"]
    for step in (1, 2):
        lines.append("step%d time=%g" % (step, 0.5 * step))
        if step == 1:
            lines.append("%d %d" % (len(nodes), len(cells)))
            for n, (x, y, z) in enumerate(nodes, start=1):
                lines.append("%d %g %g %g" % (n, x, y, z))
            for e, (kind, corners) in enumerate(cells, start=1):
                lines.append("%d %d %s %s" % (e, e, kind, " ".join(map(str, corners))))
        lines.append("1 1")
        lines.append("1 1")
        lines.append("pressure, Pa")
        for n, (x, y, z) in enumerate(nodes, start=1):
            lines.append("%d %g" % (n, 100 * step + x + y + z))
        lines.append("1 1")
        lines.append("heat, W")
        for e in range(1, len(cells) + 1):
            lines.append("%d %g" % (e, 10 * step + e))
    write(path("ucd_mixed", "mixed.inp"), "\n".join(lines) + "\n")


# ---------------------------------------------------------------------------
# PLOT3D: two blocks, little-endian single precision with record markers and
# a block count; a solution file (five variables) per step.
# ---------------------------------------------------------------------------

P3D_BLOCKS = [(4, 3, 2), (3, 3, 3)]


def p3d_point(b, i, j, k):
    if b == 0:
        return (0.5 * i, 0.5 * j, 0.5 * k)
    # the second block sits beside the first, slightly sheared
    return (2.0 + 0.5 * i, 0.5 * j + 0.1 * i, 0.5 * k)


def make_plot3d():
    grid = framed(struct.pack("<i", len(P3D_BLOCKS)))
    grid += framed(b"".join(struct.pack("<3i", *d) for d in P3D_BLOCKS))
    for b, (ni, nj, nk) in enumerate(P3D_BLOCKS):
        pts = [p3d_point(b, i, j, k) for k in range(nk) for j in range(nj) for i in range(ni)]
        values = [p[a] for a in range(3) for p in pts]
        grid += framed(struct.pack("<%df" % len(values), *values))
    write(path("plot3d", "grid.xyz"), grid)
    for step in (1, 2):
        sol = framed(struct.pack("<i", len(P3D_BLOCKS)))
        sol += framed(b"".join(struct.pack("<3i", *d) for d in P3D_BLOCKS))
        for b, (ni, nj, nk) in enumerate(P3D_BLOCKS):
            sol += framed(struct.pack("<4f", 0.8, 2.0, 1.0e6, 0.1 * step))  # mach, alpha, reyn, time
            pts = [p3d_point(b, i, j, k) for k in range(nk) for j in range(nj) for i in range(ni)]
            values = []
            for var in range(5):
                for (x, y, z) in pts:
                    values.append(1.0 + 0.1 * var + 0.01 * step * (x + y + z) + b)
            sol += framed(struct.pack("<%df" % len(values), *values))
        write(path("plot3d", "sol%06d.q" % step), sol)


# ---------------------------------------------------------------------------
# STL: an ascii tetrahedron and a binary unit cube.
# ---------------------------------------------------------------------------

def normal(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    v = [c[i] - a[i] for i in range(3)]
    n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
    length = math.sqrt(sum(x * x for x in n)) or 1.0
    return [x / length for x in n]


def make_stl():
    p = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
    faces = [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]
    lines = ["solid tetra"]
    for f in faces:
        a, b, c = (p[i] for i in f)
        lines.append("  facet normal %g %g %g" % tuple(normal(a, b, c)))
        lines.append("    outer loop")
        for v in (a, b, c):
            lines.append("      vertex %g %g %g" % v)
        lines.append("    endloop")
        lines.append("  endfacet")
    lines.append("endsolid tetra")
    write(path("stl", "tetra_ascii.stl"), "\n".join(lines) + "\n")

    c = [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1)]
    quads = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    tris = []
    for q in quads:
        tris.append((q[0], q[1], q[2]))
        tris.append((q[0], q[2], q[3]))
    data = b"binary STL example: a unit cube".ljust(80, b" ") + struct.pack("<I", len(tris))
    for t in tris:
        a, b, cc = (c[i] for i in t)
        data += struct.pack("<12fH", *normal(a, b, cc), *a, *b, *cc, 0)
    write(path("stl", "cube_binary.stl"), data)


# ---------------------------------------------------------------------------
# Legacy VTK: per-step unstructured grids of hexahedra (ascii), and one
# curvilinear structured grid (which the converter divides in index space).
# ---------------------------------------------------------------------------

def make_vtk():
    nodes, cells = block_nodes(2, 2, 1), block_hexes(2, 2, 1)
    for step in (1, 2):
        out = ["# vtk DataFile Version 3.0", "vtk unstructured example, step %d" % step, "ASCII",
               "DATASET UNSTRUCTURED_GRID", "POINTS %d float" % len(nodes)]
        out += ["%g %g %g" % p for p in nodes]
        out.append("CELLS %d %d" % (len(cells), 9 * len(cells)))
        out += ["8 " + " ".join(str(c - 1) for c in cell) for cell in cells]
        out.append("CELL_TYPES %d" % len(cells))
        out += ["12"] * len(cells)
        out.append("POINT_DATA %d" % len(nodes))
        out.append("SCALARS density float 1")
        out.append("LOOKUP_TABLE default")
        out += ["%g" % (1.0 + step + 0.5 * x + 0.25 * y + 0.125 * z) for (x, y, z) in nodes]
        out.append("VECTORS flow float")
        out += ["%g %g %g" % (step * y, -step * x, 0.0) for (x, y, z) in nodes]
        write(path("vtk", "cube_%06d.vtk" % step), "\n".join(out) + "\n")

    ni, nj, nk = 5, 4, 3
    out = ["# vtk DataFile Version 3.0", "vtk structured example: a bent channel", "ASCII",
           "DATASET STRUCTURED_GRID", "DIMENSIONS %d %d %d" % (ni, nj, nk), "POINTS %d float" % (ni * nj * nk)]
    pts = []
    for k in range(nk):
        for j in range(nj):
            for i in range(ni):
                angle = 0.3 * i
                r = 2.0 + 0.5 * j
                pts.append((r * math.cos(angle), r * math.sin(angle), 0.5 * k))
    out += ["%.6g %.6g %.6g" % p for p in pts]
    out.append("POINT_DATA %d" % len(pts))
    out.append("SCALARS speed float 1")
    out.append("LOOKUP_TABLE default")
    out += ["%.6g" % (1.0 + 0.1 * n) for n in range(len(pts))]
    write(path("vtk", "channel.vtk"), "\n".join(out) + "\n")


if __name__ == "__main__":
    for d in ("ucd_binary", "ucd_mixed", "plot3d", "stl", "vtk"):
        os.makedirs(path(d), exist_ok=True)
    make_ucd_binary()
    make_ucd_mixed()
    make_plot3d()
    make_stl()
    make_vtk()
