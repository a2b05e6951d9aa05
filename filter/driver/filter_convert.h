// The conversion driver: geometry phase, sub-volume division, geometry
// output and the time-step loop, once per pass of the reader.
#pragma once

#include <cstdint>

#include "core/conversion.h"
#include "core/filter_status.h"
#include "division/filter_division.h"
#include "division/held_mesh.h"
#include "driver/input_reader.h"

// Converts the data set of the conversion's parameters with the reader of
// its input family into the state's arrays and the output directory: runs
// every pass.  The one place where the fatal errors of the PLOT3D and VTK
// readers and exhausted memory end a conversion.  RC_ERROR when it failed
// (the reason is in the error file).  The front end (filter_main.cpp) makes
// the reader and the conversion.
Status filter_convert(Conversion& c, InputReader& reader);
// Whether the processes of the conversion hold the mesh in parts: volume
// division (mpi_div 0 or 2) with more than one volume group.
[[nodiscard]] bool holds_mesh_in_parts(const Conversion& c);
// Gives the summaries of the finished passes their ".svi" names.
Status publish_summaries(Conversion& c);
// Removes the unfinished summaries ("<prefix>.svi.part") that a conversion
// with these parameters may have left in the output directory, for every
// pass prefix; used when a conversion ends early.
void discard_unfinished_summaries(const FilterParam& param);

// Element types, materials and the component table of a structured grid.
void set_etc(Conversion& c);

// The octree depth for a number of elements: the first k = 0 ... 8 with
// elements / 8^k <= elem_ave (integer division); false when none
// qualifies.
[[nodiscard]] bool depth_for_elements(int64_t elements, int64_t elem_ave, int64_t& depth);
// The pass's octree depth from the wanted number of elements per sub-volume
// (element_average).  A depth the parameter file gives (or the reader
// fixed) wins; when no depth qualifies the pass keeps its depth.
void derive_n_layer(Conversion& c);
// Layout 1: the pass's number of group files (out_num); none given (0)
// makes one per sub-volume.  Once the pass's sub-volumes are counted.
void set_group_files(Conversion& c);

// ---- the phases of one pass, shared by the driver's files ----
namespace driver {

// Geometry phase: read the mesh, derive the counts, prepare structured
// grids, log the summary.
[[nodiscard]] GeometryResult run_geometry_phase(Conversion& c, InputReader& reader);
// The division of the pass into its sub-volumes (divide_into_subvolumes);
// a grid divided in index space gets its real coordinates from the reader
// once its cells are placed.
Status run_division(Conversion& c, InputReader& reader, const DivisionStageRunner& run_stage);
// Geometry files, the node boxes of structured grids and the summary file.
Status run_geometry_output(Conversion& c);
// The time steps of this process's share: each read and its values written.
Status run_time_steps(Conversion& c, InputReader& reader);
// The end of a pass: the per-step tables of all processes put together, the
// value ranges of the summary file, the release of the conversion state.
Status finish_pass(Conversion& c);

// ---- the passes whose mesh the processes hold in parts (division/held_mesh.h) ----

// The geometry phase by shares: each process reads its share, the
// processes put the layout and the box together, and the counts are
// derived from the whole mesh.  When the input is not read in shares,
// whole_reason says why and the state is empty: the pass then reads the
// mesh whole on every process.
[[nodiscard]] GeometryResult run_held_geometry_phase(Conversion& c, InputReader& reader, HeldMesh& held,
                                                     const HeldStageRunner& run, std::string& whole_reason);
// The time steps of a held mesh: every process reads its share of every
// step's values, and the processes of the step's step group write it.
Status run_held_time_steps(Conversion& c, InputReader& reader, HeldMesh& held, const HeldStageRunner& run);

}  // namespace driver
