// How the work of a conversion is shared among several processes.
//
// The steps are independent once the mesh is divided, and so are the
// sub-volumes: R processes form step groups x volume groups (R = S_g x V_g).
// Process r belongs to step group r / V_g and volume group r % V_g.  A step
// group converts a contiguous range of the steps; a volume group writes the
// geometry and the values of a contiguous range of the sub-volumes, cut so
// that the ranges hold about the same number of nodes and elements.  The
// geometry is written once: the processes of a volume group (one per step
// group) cut its range once more and each writes the geometry of its part.  Every
// process reads the parameter file and the mesh and divides it the same
// way, so every process can work out every other's share without asking.
//
// The parameter keys choose the split:
//   mpi_div         0 sub-volumes only, 1 steps only, 2 both (the default)
//   mpi_volume_div  the number of volume groups, -1: chosen
//   mpi_step_div    the number of step groups, -1: chosen
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the parameter file asks for.
struct SplitRequest {
    int mpi_div = 2;
    int64_t volume_groups = -1;
    int64_t step_groups = -1;
};

struct Split {
    int64_t step_groups = 1;
    int64_t volume_groups = 1;
};

// The groups for `processes` processes, `steps` steps and `subvolumes`
// sub-volumes (-1 when not known yet: the checks that need it are left for
// later).  False with the reason when the request does not fit: a product
// other than the number of processes, more groups than steps or
// sub-volumes, a division by a kind the request excludes.
[[nodiscard]] bool choose_split(const SplitRequest& request, int64_t processes, int64_t steps, int64_t subvolumes,
                                Split& split, std::string& reason);

// One process's part of the work.  The default is the whole conversion (one
// process).
struct WorkShare {
    int64_t first_step = 0, step_end = INT64_MAX;             // step indexes (from 0) it converts
    int64_t first_subvolume = 0, subvolume_end = INT64_MAX;   // sub-volume indexes (from 0) it writes
    int64_t first_geometry = 0, geometry_end = INT64_MAX;     // of those, the ones whose geometry it writes
    bool summary = true;                                      // it writes the summary file

    [[nodiscard]] bool has_step(int64_t index) const { return index >= first_step && index < step_end; }
    [[nodiscard]] bool has_subvolume(int64_t v) const { return v >= first_subvolume && v < subvolume_end; }
    [[nodiscard]] bool has_geometry(int64_t v) const { return v >= first_geometry && v < geometry_end; }
    [[nodiscard]] bool whole() const {
        return first_step == 0 && step_end == INT64_MAX && first_subvolume == 0 && subvolume_end == INT64_MAX;
    }
};

// Contiguous ranges of [0, n) for `groups` groups: range g is
// [bounds[g], bounds[g + 1]).  With weights (one per item), the ranges hold
// about equal sums of the weights, every range at least one item; without,
// about equal counts.
[[nodiscard]] std::vector<int64_t> split_range(int64_t n, int64_t groups, const std::vector<int64_t>& weights = {});

// The share of process `rank` of a split of `steps` steps and the
// sub-volumes weighted by `subvolume_weights` (nodes + elements each).
[[nodiscard]] WorkShare share_of(int64_t rank, const Split& split, int64_t steps,
                                 const std::vector<int64_t>& subvolume_weights);
