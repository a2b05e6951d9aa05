#!/usr/bin/python3
"""The benchmark's peer: the conversion a user would write with VTK and numpy.

Reads a series of VTK unstructured-grid files (legacy or XML, one file per
step) with VTK's own readers and writes the converter's layout 0 output
(file_type=0, every component), byte for byte:

  * the bounding box of the points that cells use, divided by a complete
    octree of depth n_layer (each box halved at its float midpoint, a
    coordinate on the midpoint in the lower half, children in the order
    LLL ULL UUL LUL LUU UUU ULU LLU of the x, y, z halves);
  * every cell given to the sub-volume of its first corner;
  * every corner a node of its own (nodes numbered in cell and corner
    order), or with --shared-nodes the points themselves as the nodes (what
    the converter's vtk_shared_nodes=1 and a binary UCD file of the same
    mesh give);
  * per sub-volume its nodes in ascending order, the connectivity as local
    0-based indices, <prefix>_<n>_<N>_coord.dat and _connect.dat, and per
    step <prefix>_<s>_<n>_<N>.kvsml and _value.dat (the values kind after
    kind);
  * the <prefix>.svi summary (counts, boxes, every step's range per kind).

Point arrays give the kinds, component by component in the order of the
data set's point data; cell arrays follow, averaged onto the points (the
mean over the cells that use each point, in double).  Everything is numpy
on whole arrays: the only Python loops run over steps and sub-volumes.

  peer_convert.py --in-dir DIR --prefix case --suffix vtk --start 1 --end 5
                  --n-layer 2 --out-dir OUT [--out-prefix bench] [--shared-nodes]

Files are DIR/<prefix>%06d.<suffix>, as the converter names per-step VTK
files.  A `.vtu` suffix, or an XML header, selects VTK's XML reader.
"""
import argparse
import os
import sys

import numpy as np
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOLegacy import vtkUnstructuredGridReader
from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridReader

# VTK cell type -> (element type code, KVSML cell type, corners).
CELL_TYPES = {
    5: (2, "triangle", 3),
    9: (3, "quadratic", 4),
    10: (4, "tetrahedra", 4),
    14: (5, "pyramid", 5),
    13: (6, "prism", 6),
    12: (7, "hexahedra", 8),
}
# Child k of an octree node takes the upper half along x, y, z where set.
UPPER_HALF = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0],
                       [0, 1, 1], [1, 1, 1], [1, 0, 1], [0, 0, 1]], dtype=bool)
# The child of the halves, indexed by 4 * upper z + 2 * upper y + upper x.
CHILD_OF_HALVES = np.array([0, 1, 3, 2, 7, 6, 4, 5], dtype=np.int64)


def fail(message):
    sys.stderr.write("peer_convert: %s\n" % message)
    sys.exit(1)


def read_grid(path):
    with open(path, "rb") as f:
        xml = f.read(64).lstrip().startswith(b"<")
    if xml:
        reader = vtkXMLUnstructuredGridReader()
    else:
        reader = vtkUnstructuredGridReader()
        reader.ReadAllScalarsOn()
        reader.ReadAllVectorsOn()
        reader.ReadAllFieldsOn()
    reader.SetFileName(path)
    reader.Update()
    grid = reader.GetOutput()
    if grid is None or grid.GetNumberOfPoints() == 0:
        fail("can not read %s" % path)
    return grid


def value_arrays(data, ntuples):
    """The numeric arrays of one tuple per point (cell), as 2-D numpy arrays."""
    out = []
    for a in range(data.GetNumberOfArrays()):
        array = data.GetArray(a)
        if array is None or array.GetNumberOfTuples() != ntuples:
            continue
        values = vtk_to_numpy(array)
        out.append(values.reshape(ntuples, -1))
    return out


def step_kinds(grid, cells):
    """Every kind of a step as a float32 row over the points, and its range."""
    npoints = grid.GetNumberOfPoints()
    rows, ranges = [], []
    for values in value_arrays(grid.GetPointData(), npoints):
        for c in range(values.shape[1]):
            column = values[:, c]
            rows.append(column.astype(np.float32, copy=False))
            ranges.append((column.min(), column.max()))
    cell_arrays = value_arrays(grid.GetCellData(), grid.GetNumberOfCells())
    if cell_arrays:
        corners = cells.ravel()
        uses = np.bincount(corners, minlength=npoints).astype(np.float64)
        for values in cell_arrays:
            for c in range(values.shape[1]):
                column = values[:, c].astype(np.float64)
                sums = np.bincount(corners, weights=np.repeat(column, cells.shape[1]), minlength=npoints)
                with np.errstate(invalid="ignore", divide="ignore"):
                    mean = np.where(uses > 0, sums / uses, 0.0)
                rows.append(mean.astype(np.float32))
                ranges.append((column.min(), column.max()))
    return rows, np.array(ranges, dtype=np.float64).astype(np.float32)


def octree(n_layer, lo, hi):
    """Per level the midpoints of its nodes, and the boxes of the leaves."""
    lo = lo.reshape(1, 3)
    hi = hi.reshape(1, 3)
    mids = []
    for _ in range(n_layer):
        mid = (lo + hi) / np.float32(2)  # float32 sum and halving
        mids.append(mid)
        # Node i of a level has children 8 i + k on the next.
        lo = np.where(UPPER_HALF[None, :, :], mid[:, None, :], lo[:, None, :]).reshape(-1, 3)
        hi = np.where(UPPER_HALF[None, :, :], hi[:, None, :], mid[:, None, :]).reshape(-1, 3)
    return mids, lo, hi


def leaves(mids, root_lo, root_hi, p):
    """The sub-volume (leaf index) of every point of p."""
    p = np.minimum(np.maximum(p, root_lo), root_hi)
    leaf = np.zeros(len(p), dtype=np.int64)
    for mid in mids:
        m = mid[leaf]
        upper = (p > m).astype(np.int64)
        leaf = 8 * leaf + CHILD_OF_HALVES[upper[:, 0] + 2 * upper[:, 1] + 4 * upper[:, 2]]
    return leaf


KVSML = """<?xml version="1.0" ?>
<KVSML>
    <Object type="UnstructuredVolumeObject">
        <UnstructuredVolumeObject cell_type="{cell}">
            <Node nnodes="{nodes}">
                <Value veclen="{kinds}">
                    <DataArray type="float" file="{value}_value.dat" format="binary" />
                </Value>
                <Coord>
                    <DataArray type="float" file="{geom}_coord.dat" format="binary" />
                </Coord>
            </Node>
            <Cell ncells="{cells}">
                <Connection>
                    <DataArray type="uint"  file="{geom}_connect.dat" format="binary" />
                </Connection>
            </Cell>
        </UnstructuredVolumeObject>
    </Object>
</KVSML>
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--in-dir", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--suffix", required=True)
    ap.add_argument("--start", type=int, required=True)
    ap.add_argument("--end", type=int, required=True)
    ap.add_argument("--n-layer", type=int, required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--out-prefix", default="bench")
    ap.add_argument("--shared-nodes", action="store_true")
    args = ap.parse_args()
    steps = list(range(args.start, args.end + 1))
    if not steps or not 0 <= args.n_layer <= 8:
        fail("bad step range or n_layer")

    def step_file(step):
        return os.path.join(args.in_dir, "%s%06d.%s" % (args.prefix, step, args.suffix))

    def out(name):
        return os.path.join(args.out_dir, name)

    # ---- the mesh, from the first step's file ----
    grid = read_grid(step_file(steps[0]))
    npoints, ncells = grid.GetNumberOfPoints(), grid.GetNumberOfCells()
    types = vtk_to_numpy(grid.GetCellTypesArray())
    if not np.all(types == types[0]) or int(types[0]) not in CELL_TYPES:
        fail("the cells must all be of one linear type")
    code, cell_name, per_cell = CELL_TYPES[int(types[0])]
    offsets = vtk_to_numpy(grid.GetCells().GetOffsetsArray())
    if not np.all(np.diff(offsets) == per_cell):
        fail("a cell has the wrong number of points")
    cells = vtk_to_numpy(grid.GetCells().GetConnectivityArray()).reshape(ncells, per_cell)
    points = vtk_to_numpy(grid.GetPoints().GetData()).astype(np.float32, copy=False)

    used = np.zeros(npoints, dtype=bool)
    used[cells.ravel()] = True
    box_lo, box_hi = points[used].min(axis=0), points[used].max(axis=0)
    mids, leaf_lo, leaf_hi = octree(args.n_layer, box_lo, box_hi)
    nvolumes = 8 ** args.n_layer
    subvolume = leaves(mids, box_lo, box_hi, points[cells[:, 0]])
    order = np.argsort(subvolume, kind="stable")
    elems_per = np.bincount(subvolume, minlength=nvolumes)
    elem_first = np.concatenate(([0], np.cumsum(elems_per)))

    # Per sub-volume: the points behind its nodes (in node order) and its
    # connectivity as local indices.
    node_points, nodes_per = [], np.zeros(nvolumes, dtype=np.int64)
    for v in range(nvolumes):
        corners = cells[order[elem_first[v]:elem_first[v + 1]]]
        if args.shared_nodes:
            pts, local = np.unique(corners, return_inverse=True)
        else:
            # Node k of the mesh is corner k: an element's nodes are its own,
            # so the nodes of ascending elements are ascending already.
            pts = corners.ravel()
            local = np.arange(pts.size)
        node_points.append(pts)
        nodes_per[v] = pts.size
        geom = "%s_%07d_%07d" % (args.out_prefix, v + 1, nvolumes)
        points[pts].tofile(out(geom + "_coord.dat"))
        local.astype("<i4").tofile(out(geom + "_connect.dat"))
    nnodes = npoints if args.shared_nodes else ncells * per_cell

    # ---- the steps ----
    # One buffer for every value block, reused: no fresh memory for each
    # sub-volume and step.
    block = np.empty(0, dtype="<f4")
    ranges = []
    for i, step in enumerate(steps):
        if i > 0:
            grid = read_grid(step_file(step))
            if grid.GetNumberOfPoints() != npoints or grid.GetNumberOfCells() != ncells:
                fail("%s has another mesh than the first step's file" % step_file(step))
        rows, step_ranges = step_kinds(grid, cells)
        if i > 0 and len(rows) != nkinds:
            fail("%s has other arrays than the first step's file" % step_file(step))
        nkinds = len(rows)
        ranges.append(step_ranges)
        for v in range(nvolumes):
            value = "%s_%05d_%07d_%07d" % (args.out_prefix, step, v + 1, nvolumes)
            geom = "%s_%07d_%07d" % (args.out_prefix, v + 1, nvolumes)
            with open(out(value + ".kvsml"), "w") as f:
                f.write(KVSML.format(cell=cell_name, nodes=nodes_per[v], kinds=nkinds, value=value, geom=geom,
                                     cells=elems_per[v]))
            pts = node_points[v]
            if block.size < nkinds * pts.size:
                block = np.empty(nkinds * int(nodes_per.max()), dtype="<f4")
            values = block[:nkinds * pts.size].reshape(nkinds, pts.size)
            for k, row in enumerate(rows):
                np.take(row, pts, out=values[k])
            values.tofile(out(value + "_value.dat"))
        del grid

    # ---- the summary ----
    head = np.array([nnodes, ncells, code, 0, 0, nkinds, steps[0], steps[-1], nvolumes], dtype="<i4")
    boxes = np.concatenate((leaf_lo, leaf_hi), axis=1).astype("<f4")
    with open(out(args.out_prefix + ".svi"), "wb") as f:
        f.write(head.tobytes())
        f.write(np.concatenate((box_lo, box_hi)).astype("<f4").tobytes())
        f.write(nodes_per.astype("<i4").tobytes())
        f.write(elems_per.astype("<i4").tobytes())
        f.write(boxes.tobytes())
        f.write(np.stack(ranges).astype("<f4").tobytes())


if __name__ == "__main__":
    main()
