#!/usr/bin/env python3
"""Writes the inputs of the VTK XML example: a 4 x 2 x 1 block of hexahedra
in two parts (two columns of four hexahedra, each part with its own points),
as XML unstructured grids of three time steps listed in the collection
run.pvd, and the parallel file block.pvtu that joins the two parts of the
first step.  Part 0 is written in ascii, part 1 as inline base64 binary.
Only the standard library is used and the output is the same on every run;
the files are committed.

    python3 examples/vtk_xml/make_vtk_xml.py      (from the repository root)
"""

import base64
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
NX, NY, NZ = 2, 2, 1  # hexahedra per part
STEPS = 3


def part_mesh(part):
    """Points and hexahedra of one column of NX x NY x NZ hexahedra, shifted
    by NX along x per part."""
    x0 = NX * part
    points = [(x0 + i, j, k) for k in range(NZ + 1) for j in range(NY + 1) for i in range(NX + 1)]

    def pid(i, j, k):
        return i + (NX + 1) * (j + (NY + 1) * k)

    hexes = []
    for k in range(NZ):
        for j in range(NY):
            for i in range(NX):
                hexes.append([pid(i, j, k), pid(i + 1, j, k), pid(i + 1, j + 1, k), pid(i, j + 1, k),
                              pid(i, j, k + 1), pid(i + 1, j, k + 1), pid(i + 1, j + 1, k + 1), pid(i, j + 1, k + 1)])
    return points, hexes


def data_array(kind, name, ncomp, values, binary):
    attrs = 'type="%s"' % kind
    if name:
        attrs += ' Name="%s"' % name
    if ncomp != 1:
        attrs += ' NumberOfComponents="%d"' % ncomp
    if binary:
        code = {"Float32": "f", "Int32": "i", "UInt8": "B"}[kind]
        raw = struct.pack("<%d%s" % (len(values), code), *values)
        text = base64.b64encode(struct.pack("<I", len(raw)) + raw).decode("ascii")
        return '<DataArray %s format="binary">%s</DataArray>' % (attrs, text)
    if kind == "Float32":
        text = " ".join("%g" % v for v in values)
    else:
        text = " ".join(str(v) for v in values)
    return '<DataArray %s format="ascii">%s</DataArray>' % (attrs, text)


def part_file(part, step):
    points, hexes = part_mesh(part)
    binary = part == 1
    density = [1.0 + 0.5 * step + 0.25 * x + 0.125 * y for (x, y, z) in points]
    flow = [c for (x, y, z) in points for c in (0.5 * y, -0.5 * x, 0.25 * step)]
    pressure = [10.0 * step + n + 4 * part for n in range(len(hexes))]
    conn = [p for h in hexes for p in h]
    offsets = [8 * (n + 1) for n in range(len(hexes))]
    lines = [
        '<?xml version="1.0"?>',
        '<VTKFile type="UnstructuredGrid" version="0.1" byte_order="LittleEndian">',
        '  <UnstructuredGrid>',
        '    <Piece NumberOfPoints="%d" NumberOfCells="%d">' % (len(points), len(hexes)),
        '      <PointData>',
        '        ' + data_array("Float32", "density", 1, density, binary),
        '        ' + data_array("Float32", "flow", 3, flow, binary),
        '      </PointData>',
        '      <CellData>',
        '        ' + data_array("Float32", "pressure", 1, pressure, binary),
        '      </CellData>',
        '      <Points>',
        '        ' + data_array("Float32", None, 3, [c for p in points for c in p], binary),
        '      </Points>',
        '      <Cells>',
        '        ' + data_array("Int32", "connectivity", 1, conn, binary),
        '        ' + data_array("Int32", "offsets", 1, offsets, binary),
        '        ' + data_array("UInt8", "types", 1, [12] * len(hexes), binary),
        '      </Cells>',
        '    </Piece>',
        '  </UnstructuredGrid>',
        '</VTKFile>',
    ]
    return "\n".join(lines) + "\n"


def write(name, text):
    with open(os.path.join(HERE, name), "w") as f:
        f.write(text)


def main():
    entries = []
    for step in range(STEPS):
        for part in (0, 1):
            name = "block_%d_%d.vtu" % (step, part)
            write(name, part_file(part, step))
            entries.append('    <DataSet timestep="%g" part="%d" file="%s"/>' % (0.5 * step, part, name))
    write("run.pvd", "\n".join(['<?xml version="1.0"?>',
                                '<VTKFile type="Collection" version="0.1" byte_order="LittleEndian">',
                                '  <Collection>'] + entries + ['  </Collection>', '</VTKFile>']) + "\n")
    write("block.pvtu", "\n".join([
        '<?xml version="1.0"?>',
        '<VTKFile type="PUnstructuredGrid" version="0.1" byte_order="LittleEndian">',
        '  <PUnstructuredGrid GhostLevel="0">',
        '    <PPointData>',
        '      <PDataArray type="Float32" Name="density"/>',
        '      <PDataArray type="Float32" Name="flow" NumberOfComponents="3"/>',
        '    </PPointData>',
        '    <PCellData>',
        '      <PDataArray type="Float32" Name="pressure"/>',
        '    </PCellData>',
        '    <PPoints>',
        '      <PDataArray type="Float32" NumberOfComponents="3"/>',
        '    </PPoints>',
        '    <Piece Source="block_0_0.vtu"/>',
        '    <Piece Source="block_0_1.vtu"/>',
        '  </PUnstructuredGrid>',
        '</VTKFile>']) + "\n")


if __name__ == "__main__":
    main()
