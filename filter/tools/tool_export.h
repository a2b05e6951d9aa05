// zolk_filter --export: writes the sub-volumes of one step of a converted
// data set as a VTK XML multiblock data set, for a viewer such as ParaView.
//
// OUT.vtm is the multiblock file; its pieces are written by VTK's
// vtkXMLMultiBlockDataWriter into the folder OUT/ beside it, one
// unstructured-grid piece (.vtu) per sub-volume, block n - 1 holding
// sub-volume n (named "subvolume_<n>").  Each piece holds:
//
//   - the sub-volume's node records as its points;
//   - its elements as VTK cells of the summary's element type, with the
//     connectivity in the order the converted files hold it;
//   - a cell array "subvolume": the sub-volume number (from 1) of each cell;
//   - one point array per kind, "value_<k>" (k from 0 as in the summary's
//     ranges), holding the step's values.  The summary keeps no component
//     names, so the kinds are named by number.  When a component was
//     selected the arrays are those of the kinds the value files hold (found
//     by their ranges; "column_<c>" when they match no run of kinds), and
//     layout 2's rows of kinds that were not written are left out.
//
// Node order: the converter keeps the node order of its input.  Meshes read
// from VTK files come back as they were; AVS UCD cells are in UCD order,
// which differs from VTK's for pyramids (UCD lists the apex first) and the
// quadratic cells, so those can look twisted in a viewer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tools {

// Exports `step` (the first step when has_step is false).  Returns 0, or 1
// with the reason on err.
int run_export(const std::string& svi_path, const std::string& vtm_path, bool has_step, int64_t step,
               std::FILE* out, std::FILE* err);

}  // namespace tools
