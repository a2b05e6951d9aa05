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

#include <array>
#include <cstdint>
#include <vector>

#include "core/conversion.h"
#include "core/element_types.h"
#include "core/filter_status.h"

// The pieces a read on the calling thread is to read while a scope lives:
// a read of a parallel XML file of unstructured grids or polygonal data
// then reads only process `piece`'s pieces of `pieces` processes (VTK's
// piece request).  Scopes nest: the innermost one counts.
class VtkPieceScope {
public:
    VtkPieceScope(int piece, int pieces);
    ~VtkPieceScope();
    VtkPieceScope(const VtkPieceScope&) = delete;
    VtkPieceScope& operator=(const VtkPieceScope&) = delete;
    // Whether a read in the scope read by pieces.
    [[nodiscard]] bool used() const { return used_; }
    // The innermost scope of the calling thread asking for pieces (more
    // than one process), or nullptr: the whole data set.
    [[nodiscard]] static VtkPieceScope* current();
    [[nodiscard]] int piece() const { return piece_; }
    [[nodiscard]] int pieces() const { return pieces_; }
    void mark_used() { used_ = true; }

private:
    int piece_, pieces_;
    bool used_ = false;
    VtkPieceScope* outer_;
};

// The pieces [first, end) of a file of n pieces that VTK's parallel XML
// readers read for process `piece` of `pieces`: about n / pieces each, in
// order; with more processes than pieces, one each for the first n.
void vtk_pieces_of(int64_t n, int piece, int pieces, int64_t& first, int64_t& end);

// What a process of several that read a VTK input by pieces knows of the
// whole, found in the input's opening.
struct VtkPieceShare {
    int piece = 0, pieces = 1;  // this process, and how many read the input
    bool active = false;        // the input is read by pieces
    // The input has no pieces (a legacy file, a serial XML file, a
    // collection's parts, the other formats' files): the first process reads
    // every file whole and deals every process its share (MeshShare::dealer).
    bool first_reads = false;
    // The cells of every element type code in every process's pieces:
    // counts[r * kElementTypeCodes + code].
    std::vector<int64_t> counts;
    // The data set's points and cells: this process's and the whole's.
    int64_t points = 0, cells = 0, all_points = 0, all_cells = 0;
    // The box of the points of all cells of the whole data set.
    float box_min[3] = {0, 0, 0}, box_max[3] = {0, 0, 0};
    // A process without pieces (more processes than the file has pieces)
    // has a data set without arrays: it takes the names of the kinds of the
    // first process that has arrays (adopted).
    bool adopted = false;
    std::vector<std::array<char, 16>> kind_names;
    // The cells of `code` in the pieces of the processes before this one,
    // and in this process's.
    [[nodiscard]] int64_t before(int code) const;
    [[nodiscard]] int64_t own(int code) const;
};

struct VtkInput;
struct MeshShare;

// The opening of the input by every process of several that hold the mesh
// in parts: each asks for its pieces of the start step's data set.  When
// the input is read by pieces, the census of the cells and the box of the
// whole are put together and logged as one process logs them (done);
// otherwise every process has read the whole data set, and the opening
// goes on as a single process's (not done).  A collective call: every
// process calls it; a process fails only for its own failure, and one that
// succeeded while another failed is done (the driver's agreement after the
// opening ends the run).
Status vtk_open_by_pieces(VtkInput& in, bool& done);
// The pass's mesh of this process's pieces, as a share (core/mesh_share.h).
Status vtk_read_piece_share(VtkInput& in, MeshShare& share);
// A step's values of the share's nodes into `values` (m_nkinds a node),
// and the share's part of the step's ranges in share.step_ranges.
Status vtk_read_piece_step(VtkInput& in, int step, MeshShare& share, std::vector<float>& values);
