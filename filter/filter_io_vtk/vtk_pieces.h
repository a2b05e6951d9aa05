// Which pieces of a parallel XML file a process of several reads
// (vtk_held.h): the request that a read on a thread carries (VtkPieceScope),
// how VTK's parallel readers deal the pieces, and what a process knows of
// the whole after the input's opening (VtkPieceShare).  Nothing here reads:
// the readers of the formats ask.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/element_types.h"

struct VtkReadRequest;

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
    // The VTK reader gives every corner the row of its point (m_node_rows);
    // a share is exchanged and divided as nodes with rows of their own, so
    // the pass keeps the corners' rows here, for the steps' values, and the
    // share's coordinates are those of its corners.
    std::vector<int32_t> corner_rows;
    int64_t point_rows = 0;
    // The cells of `code` in the pieces of the processes before this one,
    // and in this process's.
    [[nodiscard]] int64_t before(int code) const;
    [[nodiscard]] int64_t own(int code) const;
};

// A step's read asks for this process's pieces when the input is read by
// pieces.
void vtk_request_pieces(const VtkPieceShare& pieces, VtkReadRequest& request);
