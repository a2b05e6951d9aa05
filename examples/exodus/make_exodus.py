#!/usr/bin/python3
"""Writes two_blocks.e: an Exodus II file of two element blocks over three steps.

Block 1 is a block of 3 x 2 x 2 hexahedra, block 2 two tetrahedra beside
it; the nodal variables are temperature (a scalar) and velocity (a vector,
written as velocity_x/_y/_z), the element variable pressure (a scalar), at
the times 0, 0.5 and 1.  VTK's own Exodus writer writes the file, fed by a
source that knows the three times.  Needs VTK's Python bindings
(python3-vtk9, run with /usr/bin/python3).  The writer's title holds the
moment of writing, which is replaced by a fixed one, so that the file is
the same bytes whenever it is written.

    /usr/bin/python3 examples/exodus/make_exodus.py [OUT_FILE]
"""
import os
import re
import sys

import vtk
from vtk.util.vtkAlgorithm import VTKPythonAlgorithmBase

TIMES = (0.0, 0.5, 1.0)
NX, NY, NZ = 3, 2, 2


def hex_block():
    grid = vtk.vtkUnstructuredGrid()
    points = vtk.vtkPoints()
    for k in range(NZ + 1):
        for j in range(NY + 1):
            for i in range(NX + 1):
                points.InsertNextPoint(0.5 * i, 0.5 * j, 0.5 * k)
    grid.SetPoints(points)
    pid = lambda i, j, k: i + (NX + 1) * (j + (NY + 1) * k)
    for k in range(NZ):
        for j in range(NY):
            for i in range(NX):
                grid.InsertNextCell(vtk.VTK_HEXAHEDRON, 8, [
                    pid(i, j, k), pid(i + 1, j, k), pid(i + 1, j + 1, k), pid(i, j + 1, k),
                    pid(i, j, k + 1), pid(i + 1, j, k + 1), pid(i + 1, j + 1, k + 1), pid(i, j + 1, k + 1)])
    return grid


def tet_block():
    grid = vtk.vtkUnstructuredGrid()
    points = vtk.vtkPoints()
    for p in ((2.0, 0.0, 0.0), (2.5, 0.0, 0.0), (2.0, 0.5, 0.0), (2.0, 0.0, 0.5), (2.5, 0.5, 0.5)):
        points.InsertNextPoint(*p)
    grid.SetPoints(points)
    grid.InsertNextCell(vtk.VTK_TETRA, 4, [0, 1, 2, 3])
    grid.InsertNextCell(vtk.VTK_TETRA, 4, [1, 2, 3, 4])
    return grid


def array(name, components, values):
    a = vtk.vtkDoubleArray()
    a.SetName(name)
    a.SetNumberOfComponents(components)
    for v in values:
        a.InsertNextTuple(v if isinstance(v, tuple) else (v,))
    return a


class TwoBlocks(VTKPythonAlgorithmBase):
    """The two blocks at the requested time."""

    def __init__(self):
        VTKPythonAlgorithmBase.__init__(self, nInputPorts=0, nOutputPorts=1, outputType="vtkMultiBlockDataSet")

    def RequestInformation(self, request, in_info, out_info):
        info = out_info.GetInformationObject(0)
        sddp = vtk.vtkStreamingDemandDrivenPipeline
        info.Set(sddp.TIME_STEPS(), TIMES, len(TIMES))
        info.Set(sddp.TIME_RANGE(), (TIMES[0], TIMES[-1]), 2)
        return 1

    def RequestData(self, request, in_info, out_info):
        info = out_info.GetInformationObject(0)
        sddp = vtk.vtkStreamingDemandDrivenPipeline
        t = info.Get(sddp.UPDATE_TIME_STEP()) if info.Has(sddp.UPDATE_TIME_STEP()) else 0.0
        output = vtk.vtkMultiBlockDataSet.GetData(out_info)
        for b, grid in enumerate((hex_block(), tet_block())):
            n, c = grid.GetNumberOfPoints(), grid.GetNumberOfCells()
            # temperature = 100 b + node + 10 t; velocity = (node, t, b);
            # displacement = (0.25 t, 0, 0); pressure = 10 b + element + 2 t
            grid.GetPointData().AddArray(array("temperature", 1, [100.0 * b + i + 10.0 * t for i in range(n)]))
            grid.GetPointData().AddArray(array("velocity", 3, [(float(i), t, float(b)) for i in range(n)]))
            grid.GetPointData().AddArray(array("displacement", 3, [(0.25 * t, 0.0, 0.0)] * n))
            grid.GetCellData().AddArray(array("pressure", 1, [10.0 * b + e + 2.0 * t for e in range(c)]))
            ids = vtk.vtkIntArray()
            ids.SetName("ElementBlockIds")
            for _ in range(c):
                ids.InsertNextValue(b + 1)
            grid.GetCellData().AddArray(ids)
            output.SetBlock(b, grid)
        return 1


# The writer puts the moment of writing into the file's title; a fixed
# moment of the same length keeps the file's bytes those of its content.
WRITER_TITLE = re.compile(rb"Created by vtkExodusIIWriter, [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}")
FIXED_TITLE = b"Created by vtkExodusIIWriter, Thu Jan  1 00:00:00 1970"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             "two_blocks.e")
    writer = vtk.vtkExodusIIWriter()
    writer.SetFileName(out)
    source = TwoBlocks()  # kept alive while the writer pulls from it
    writer.SetInputConnection(source.GetOutputPort())
    writer.WriteAllTimeStepsOn()
    writer.Write()
    del writer  # closes the file
    with open(out, "rb") as f:
        data = f.read()
    data, found = WRITER_TITLE.subn(FIXED_TITLE, data)
    if found != 1:
        sys.exit("make_exodus.py: the writer's title was not found in " + out)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
