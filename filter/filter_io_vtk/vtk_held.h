// VTK input converted by several processes that hold the mesh in parts
// (division/held_mesh.h): a parallel XML file of unstructured grids or
// polygonal data is read by pieces, each process reading only its own
// pieces through VTK's parallel XML reader.
//
// The serial conversion reads such a file as one data set, the pieces
// appended in the order the file lists them with their points kept apart
// (no point is shared between pieces).  VTK's parallel readers deal the
// pieces of a file to the processes of a request (piece r of R) in that
// order: process r reads the pieces [r N / R, (r + 1) N / R) of N.  So the
// processes' data sets follow each other in the serial data set's order,
// and since a converted node is a corner of a cell (every corner a node of
// its own, filter_io_vtk_unstructured.cpp), each process's cells of a
// pass's element type are a contiguous run of the serial elements, and
// their corners a contiguous run of the serial nodes: exactly the share the
// held mesh takes (core/mesh_share.h).  Every value of a corner is found
// in the process's own pieces: its point's values, and the averages of the
// cell arrays over the cells that use its point, which are all in the
// point's piece.
//
// What the processes find together: the census of the cells (the element
// types of the whole data set, which decide the passes), the box of the
// points of all cells (the same for every pass of a mixed mesh), every
// step's value ranges (VTK's ranges of the arrays of the whole data set,
// from the ranges of the pieces) and the figures the log gives.  Every
// read still runs in the reading server's workers (crash isolation).
//
// An unstructured input without pieces (a legacy file, a serial XML file,
// a collection's parts, the other formats' files) is read by the first
// process alone, as if its data set were all the pieces and the others'
// none; it then deals every process its share of each pass's nodes and
// elements and of every step's values (HeldMesh::deal_geometry, deal_step),
// so that after the read each process holds its share.  A structured data
// set is read whole by every process.
#pragma once

#include <vector>

#include "core/filter_status.h"
#include "vtk_pieces.h"

struct VtkInput;
struct MeshShare;

// The opening of the input by every process of several that hold the mesh
// in parts: each asks for its pieces of the start step's data set, which
// for an input without pieces only the first process reads.  For
// unstructured data the census of the cells and the box of the whole are
// then put together and logged as one process logs them (done); a
// structured data set is read whole by every process, and the opening goes
// on as a single process's (not done).  A collective call: every
// process calls it; a process fails only for its own failure, and one that
// succeeded while another failed is done (the driver's agreement after the
// opening ends the run).
Status vtk_open_by_pieces(VtkInput& in, bool& done);
// The pass's mesh of this process's pieces, as a share (core/mesh_share.h).
Status vtk_read_piece_share(VtkInput& in, MeshShare& share);
// A step's values of the share's nodes into `values` (m_nkinds a node),
// and the share's part of the step's ranges in share.step_ranges.
Status vtk_read_piece_step(VtkInput& in, int step, MeshShare& share, std::vector<float>& values);
