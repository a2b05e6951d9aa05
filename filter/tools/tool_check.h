// zolk_filter --check: verifies that a converted data set's output tree is
// complete and consistent with its summary.
//
// What is verified, for every summary named:
//   - the summary itself: its size fits its counts, the sub-volumes' element
//     counts add up to the elements, and a sub-volume has nodes exactly when
//     it has elements;
//   - every file the counts and the layout imply exists with exactly the
//     size they give (layout 1: the group headers take the sub-volumes in
//     order, each once);
//   - every KVSML file is well-formed XML, describes its sub-volume (node and
//     cell counts, cell type, veclen) and names the sub-volume's files, which
//     exist;
//   - every connectivity index lies among its sub-volume's nodes, and the
//     first node of every element lies in its sub-volume's box (elements go
//     to the sub-volume of their first node);
//   - the nodes lie in the summary's bounding box -- except for a structured
//     grid divided in index space, see below;
//   - the summary's value range of every step and kind is that of the value
//     files.  A summary range wider than the files' is accepted (with a note
//     under --verbose): the readers take a kind's range over all input nodes,
//     and a node that no written element uses is in no value file -- a
//     per-type pass of a mixed VTK mesh has ranges over the other types'
//     points too.  A value outside the summary's range is a problem.
//
// Boxes of structured grids: for them the converter writes every
// sub-volume's box as the extent of its nodes, not as its octree cell.  The
// first-node test holds for those boxes as well, so it is made for every
// data set.  A grid divided in index space (irregular AVS fields, VTK
// structured data) is divided by its index box (0 .. dim - 1), and a summary
// may give that box rather than the box of the coordinates: when every
// sub-volume's box is exactly the extent of its nodes and those extents do
// not fit the bounding box, the data set is taken to be such a grid and its
// nodes are not compared with the bounding box (--verbose says so).
//
// Value files of a selected component: the summary does not say which
// component was written.  The count of values per node is taken from the
// files' sizes, and the run of kinds they hold from their ranges; a count
// that fits no file, or ranges that fit no run of kinds, are reported.
// Layout 2 always holds rows of all kinds; a row that is zero in every step
// while the summary's range is not stands for a kind that was not written
// and is not reported.
//
// Output: nothing but one line per problem ("<file>: <problem>") on `out`
// and a closing count on `err` when something is wrong (status 1); one "ok"
// line per summary when all holds (status 0).  With verbose, notes on how
// the boxes and values were read go to `out` as well.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tools {

int run_check(const std::vector<std::string>& svi_paths, bool verbose, std::FILE* out, std::FILE* err);

}  // namespace tools
