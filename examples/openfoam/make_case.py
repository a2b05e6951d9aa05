#!/usr/bin/env python3
"""Writes a small OpenFOAM case: a block of NX x NY x NZ hexahedra.

The case holds what the OpenFOAM reader needs and nothing more:
system/controlDict, the mesh in constant/polyMesh (points, faces, owner,
neighbour, boundary: internal faces first in upper-triangular order, then
one patch "walls" of every boundary face), and the fields p (a scalar per
cell) and U (a vector per cell) in the time directories 0 and 0.5.
Standard library only; every number is written so that it reads back
exactly.

    python3 examples/openfoam/make_case.py [OUT_DIR] [--polyhedra N]

OUT_DIR defaults to the folder of this script (the committed case).  With
--polyhedra N the first boundary face of each of the cells 0 .. N-1 is
split into two triangles: those cells have seven faces, are no standard
shape, and the reader decomposes them (the tests count them).
"""
import os
import sys

NX, NY, NZ = 3, 2, 2
TIMES = ("0", "0.5")


def header(cls, obj, location=None):
    lines = [
        "FoamFile",
        "{",
        "    version     2.0;",
        "    format      ascii;",
        "    class       %s;" % cls,
    ]
    if location is not None:
        lines.append('    location    "%s";' % location)
    lines += ["    object      %s;" % obj, "}", ""]
    return "\n".join(lines) + "\n"


def point_id(i, j, k):
    return i + (NX + 1) * (j + (NY + 1) * k)


def cell_id(i, j, k):
    return i + NX * (j + NY * k)


def mesh():
    points = [(0.5 * i, 0.25 * j, 0.125 * k) for k in range(NZ + 1) for j in range(NY + 1) for i in range(NX + 1)]
    internal = []  # (owner, neighbour, face points), ordered by owner then neighbour
    boundary = []  # (owner, face points)
    for k in range(NZ):
        for j in range(NY):
            for i in range(NX):
                c = cell_id(i, j, k)
                p = lambda a, b, d: point_id(i + a, j + b, k + d)
                # Faces on the +x, +y, +z sides point towards the neighbour
                # (outwards of the owner, by the right-hand rule).
                xp = (p(1, 0, 0), p(1, 1, 0), p(1, 1, 1), p(1, 0, 1))
                yp = (p(0, 1, 0), p(0, 1, 1), p(1, 1, 1), p(1, 1, 0))
                zp = (p(0, 0, 1), p(1, 0, 1), p(1, 1, 1), p(0, 1, 1))
                xm = (p(0, 0, 0), p(0, 0, 1), p(0, 1, 1), p(0, 1, 0))
                ym = (p(0, 0, 0), p(1, 0, 0), p(1, 0, 1), p(0, 0, 1))
                zm = (p(0, 0, 0), p(0, 1, 0), p(1, 1, 0), p(1, 0, 0))
                for face, inside, other in ((xp, i + 1 < NX, (i + 1, j, k)), (yp, j + 1 < NY, (i, j + 1, k)),
                                            (zp, k + 1 < NZ, (i, j, k + 1))):
                    if inside:
                        internal.append((c, cell_id(*other), face))
                    else:
                        boundary.append((c, face))
                if i == 0:
                    boundary.append((c, xm))
                if j == 0:
                    boundary.append((c, ym))
                if k == 0:
                    boundary.append((c, zm))
    internal.sort(key=lambda f: (f[0], f[1]))
    boundary.sort(key=lambda f: f[0])
    return points, internal, boundary


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        f.write(text)


def foam_list(items):
    return "%d\n(\n%s)\n" % (len(items), "".join(item + "\n" for item in items))


def split_faces(boundary, cells):
    """Splits the first boundary face of each of the cells into two triangles."""
    out = []
    done = set()
    for owner, face in boundary:
        if owner < cells and owner not in done:
            done.add(owner)
            out.append((owner, (face[0], face[1], face[2])))
            out.append((owner, (face[0], face[2], face[3])))
        else:
            out.append((owner, face))
    return out


def main():
    args = sys.argv[1:]
    polyhedra = 0
    if "--polyhedra" in args:
        at = args.index("--polyhedra")
        polyhedra = int(args[at + 1])
        del args[at:at + 2]
    out = args[0] if args else os.path.dirname(os.path.abspath(__file__))
    points, internal, boundary = mesh()
    boundary = split_faces(boundary, polyhedra)
    ncells = NX * NY * NZ
    faces = [f[2] for f in internal] + [f[1] for f in boundary]
    owner = [f[0] for f in internal] + [f[0] for f in boundary]
    neighbour = [f[1] for f in internal]
    poly = os.path.join(out, "constant", "polyMesh")
    write(os.path.join(out, "system", "controlDict"),
          header("dictionary", "controlDict", "system") +
          "application     icoFoam;\nstartFrom       startTime;\nstartTime       0;\nstopAt          endTime;\n"
          "endTime         0.5;\ndeltaT          0.5;\nwriteControl    timeStep;\nwriteInterval   1;\n")
    write(os.path.join(poly, "points"),
          header("vectorField", "points", "constant/polyMesh") +
          foam_list(["(%r %r %r)" % p for p in points]))
    write(os.path.join(poly, "faces"),
          header("faceList", "faces", "constant/polyMesh") +
          foam_list(["%d(%s)" % (len(f), " ".join("%d" % p for p in f)) for f in faces]))
    note = "nPoints:%d  nCells:%d  nFaces:%d  nInternalFaces:%d" % (len(points), ncells, len(faces), len(internal))
    for name, values in (("owner", owner), ("neighbour", neighbour)):
        text = header("labelList", name, "constant/polyMesh").replace(
            "    object", '    note        "%s";\n    object' % note)
        write(os.path.join(poly, name), text + foam_list(["%d" % v for v in values]))
    write(os.path.join(poly, "boundary"),
          header("polyBoundaryMesh", "boundary", "constant/polyMesh") +
          "1\n(\n    walls\n    {\n        type            wall;\n        nFaces          %d;\n"
          "        startFace       %d;\n    }\n)\n" % (len(boundary), len(internal)))
    for t, time in enumerate(TIMES):
        # p = the cell number plus 100 per time; U = (cell, 2 cell, -time).
        p = ["%r" % (c + 100.0 * t) for c in range(ncells)]
        u = ["(%r %r %r)" % (float(c), 2.0 * c, -float(t)) for c in range(ncells)]
        for name, cls, dims, values, wall in (
                ("p", "volScalarField", "[0 2 -2 0 0 0 0]", p, "zeroGradient"),
                ("U", "volVectorField", "[0 1 -1 0 0 0 0]", u, "zeroGradient")):
            write(os.path.join(out, time, name),
                  header(cls, name, time) +
                  "dimensions      %s;\n\ninternalField   nonuniform List<%s>\n%s;\n\n"
                  "boundaryField\n{\n    walls\n    {\n        type            %s;\n    }\n}\n" %
                  (dims, "scalar" if cls == "volScalarField" else "vector", foam_list(values).rstrip("\n"), wall))
    # The reader is given the case by a file in its folder.
    write(os.path.join(out, "case.foam"), "")


if __name__ == "__main__":
    main()
