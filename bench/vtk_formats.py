#!/usr/bin/python3
"""Copies of the benchmark's legacy VTK data set in other formats, written by
VTK's own writers (python3-vtk9), so that every copy holds the same points,
cells and values as the legacy files it is made from.

  vtk_formats.py xml IN_DIR OUT_DIR STEPS [--zlib]
      IN_DIR/case%06d.vtk -> OUT_DIR/case%06d.vtu: VTK XML unstructured
      grids with the data appended as raw bytes, uncompressed or compressed
      with zlib (--zlib).
  vtk_formats.py exodus IN_DIR OUT_FILE STEPS
      all steps into one Exodus II file (vtkExodusIIWriter): one element
      block of the hexahedra, the point arrays as nodal variables, step s
      at time s.
  vtk_formats.py read-exodus FILE
      VTK's own read of every step of an Exodus II file (vtkExodusIIReader,
      all nodal variables, every node in file order): prints "read <s> points <n> step <s>" as
      zolk_bench_vtkread does for the other formats.
"""
import os
import statistics
import sys
import time


def legacy_reader(path):
    from vtkmodules.vtkIOLegacy import vtkUnstructuredGridReader
    reader = vtkUnstructuredGridReader()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.ReadAllVectorsOn()
    reader.Update()
    if reader.GetOutput().GetNumberOfPoints() == 0:
        sys.exit("vtk_formats: can not read %s" % path)
    return reader


def write_xml(in_dir, out_dir, steps, zlib):
    from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridWriter
    for step in range(1, steps + 1):
        reader = legacy_reader(os.path.join(in_dir, "case%06d.vtk" % step))
        writer = vtkXMLUnstructuredGridWriter()
        writer.SetInputConnection(reader.GetOutputPort())
        writer.SetFileName(os.path.join(out_dir, "case%06d.vtu" % step))
        writer.SetDataModeToAppended()
        writer.EncodeAppendedDataOff()
        if zlib:
            writer.SetCompressorTypeToZLib()
        else:
            writer.SetCompressorTypeToNone()
        if not writer.Write():
            sys.exit("vtk_formats: can not write step %d" % step)


def write_exodus(in_dir, out_file, steps):
    from vtkmodules.util.vtkAlgorithm import VTKPythonAlgorithmBase
    from vtkmodules.vtkCommonDataModel import vtkUnstructuredGrid
    from vtkmodules.vtkCommonExecutionModel import vtkStreamingDemandDrivenPipeline as Pipeline
    from vtkmodules.vtkIOExodus import vtkExodusIIWriter

    class StepSeries(VTKPythonAlgorithmBase):
        """The legacy files as one time-dependent source: step s at time s."""

        def __init__(self):
            VTKPythonAlgorithmBase.__init__(self, nInputPorts=0, nOutputPorts=1,
                                            outputType="vtkUnstructuredGrid")

        def RequestInformation(self, request, inInfo, outInfo):
            info = outInfo.GetInformationObject(0)
            times = [float(s) for s in range(1, steps + 1)]
            info.Set(Pipeline.TIME_STEPS(), times, len(times))
            info.Set(Pipeline.TIME_RANGE(), [times[0], times[-1]], 2)
            return 1

        def RequestData(self, request, inInfo, outInfo):
            info = outInfo.GetInformationObject(0)
            t = info.Get(Pipeline.UPDATE_TIME_STEP()) if info.Has(Pipeline.UPDATE_TIME_STEP()) else 1.0
            step = min(max(int(round(t)), 1), steps)
            grid = legacy_reader(os.path.join(in_dir, "case%06d.vtk" % step)).GetOutput()
            out = vtkUnstructuredGrid.GetData(outInfo)
            out.ShallowCopy(grid)
            return 1

    source = StepSeries()  # kept: the writer calls back into it
    writer = vtkExodusIIWriter()
    writer.SetInputConnection(source.GetOutputPort())
    writer.SetFileName(out_file)
    writer.WriteAllTimeStepsOn()
    writer.Write()
    if not os.path.exists(out_file) or os.path.getsize(out_file) == 0:
        sys.exit("vtk_formats: can not write %s" % out_file)


def read_exodus(path):
    from vtkmodules.vtkIOExodus import vtkExodusIIReader
    t0 = time.perf_counter()
    reader = vtkExodusIIReader()
    reader.SetFileName(path)
    reader.UpdateInformation()
    reader.SetAllArrayStatus(vtkExodusIIReader.NODAL, 1)
    reader.SetSqueezePoints(False)  # the file's nodes in the file's order
    times, points = [], 0
    for step in range(reader.GetNumberOfTimeSteps()):
        s0 = time.perf_counter()
        reader.SetTimeStep(step)
        reader.Update()
        block = reader.GetOutput().GetBlock(0).GetBlock(0)
        points += block.GetNumberOfPoints()
        times.append(time.perf_counter() - s0)
    if not times or points == 0:
        sys.exit("vtk_formats: can not read %s" % path)
    print("read %.6f points %d step %.6f" % (time.perf_counter() - t0, points, statistics.median(times)))


def main(argv):
    if len(argv) >= 4 and argv[0] == "xml":
        write_xml(argv[1], argv[2], int(argv[3]), "--zlib" in argv[4:])
    elif len(argv) == 4 and argv[0] == "exodus":
        write_exodus(argv[1], argv[2], int(argv[3]))
    elif len(argv) == 2 and argv[0] == "read-exodus":
        read_exodus(argv[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
