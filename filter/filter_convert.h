// The conversion driver: geometry phase, sub-volume division, geometry
// output and the time-step loop of one data set.
#pragma once

#include <cstdint>
#include <string>

// Converts one data set (for PLOT3D: one block). Returns 0 on success and
// 1 when the conversion failed (the reason is in the error file).
int filter_convert();

// Element types, materials and the component table of a structured grid.
int set_etc();

// The octree depth from the wanted number of elements per sub-volume
// (Fparam.elem_ave): the first k = 0 ... 8 with m_nelements / 8^k <= elem_ave
// becomes Fparam.n_layer.  An explicit n_layer line (n_layer_given) wins; when
// no k qualifies n_layer keeps its value.
void derive_n_layer();

// Checks what an unstructured geometry reader produced before anything
// relies on it: counts above 0, connectivity entries naming existing nodes,
// the connectivity size matching the element types, the arrays as long as
// the counts say.  Returns 0, or 255 with the reason in the error file.
int validate_unstructured_mesh();
// The same for the sizes of a structured grid (before its arrays exist).
int validate_structured_sizes();

// ---- the phases of one pass, shared by the driver's files ----
namespace driver {

// What the element-type loop keeps for the whole call.
struct PassContext {
    std::string base_prefix;   // Fparam.out_prefix before the per-type passes
    std::string base_out_dir;  // Fparam.out_dir at the same moment
    std::string base_in_dir;   // Fparam.in_dir at the same moment
    int type_code = 0;         // element type code of the current pass
    bool first_pass = true;    // cleared after the first geometry read
};

// Result of the geometry phase when a mesh that mixes element types was
// found while per-type conversion was off: it has been prepared per type and
// the element-type loop starts again.
constexpr int kRestartPerType = 2;

// True for an unstructured data set converted one element type per pass.
bool converting_per_type();
// Splits an AVS UCD mesh into one data set per element type and keeps the
// base prefix and directories.  Returns 0 or 255.
int prepare_per_type(PassContext& ctx);

// Geometry phase: read the mesh, derive the counts, prepare structured
// grids, log the summary.  Returns 0, 255 or kRestartPerType.
int run_geometry_phase(PassContext& ctx);
// Whether the geometry phase placed the grid in index space, so that the
// real coordinates are read after the distribution.
bool grid_in_index_space();
// Geometry files, the node boxes of structured grids and the summary file.
int run_geometry_output();
// The time steps, the value ranges of the summary file and the release of
// the conversion state.
int run_time_steps(const PassContext& ctx);

}  // namespace driver
