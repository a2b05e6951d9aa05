/*
 * Decides how the processes of a run are divided into step groups times volume groups, and which
 * steps and sub-volumes a given rank takes. choose_split turns the requested counts into a Split
 * or refuses with a reason, and share_of then places a rank in that grid and cuts the ranges with
 * split_range. Nothing is stored between calls: the ranges follow from the arguments alone, so
 * processes that pass the same split, steps and weights get matching shares without communicating.
 * share_of divides by the group counts and does not check them, so it needs a split that
 * choose_split has accepted.
 */
#include "parallel/work_share.h"

#include <algorithm>

#include "io/filter_util.h"

namespace {

bool refuse(std::string& reason, std::string text) {
    reason = std::move(text);
    return false;
}

// A group count of the parameter file: -1 (chosen) or at least 1.
bool usable_count(const char* key, int64_t n, std::string& reason) {
    // Zero has to be refused here because the counts are used as divisors later, in choose_split
    // and in share_of.
    if (n == -1 || n >= 1) return true;
    return refuse(reason, strprintf("%s is %lld; it must be at least 1, or -1 to let the converter choose", key,
                                    static_cast<long long>(n)));
}

// The largest number of step groups d that divides the processes, with
// d <= steps and processes / d <= subvolumes (when known); 0 when none.
int64_t chosen_step_groups(int64_t processes, int64_t steps, int64_t subvolumes) {
    // Counting down makes the first hit the largest. With 12 processes, 5 steps and 4 sub-volumes,
    // 5 does not divide 12, and 4 leaves 3 volume groups, which fit, so the result is 4. With 2
    // sub-volumes, 4, 3, 2 and 1 all leave too many volume groups and the result is 0. A negative
    // sub-volume count means it is not known and skips that test.
    for (int64_t d = std::min(processes, steps); d >= 1; --d) {
        if (processes % d != 0) continue;
        if (subvolumes >= 0 && processes / d > subvolumes) continue;
        return d;
    }
    return 0;
}

}  // namespace

// The split is filled in before the last checks, so its contents count only when the result is
// true; reason is written only when it is false.
bool choose_split(const SplitRequest& request, int64_t processes, int64_t steps, int64_t subvolumes, Split& split,
                  std::string& reason) {
    if (!usable_count("mpi_volume_div", request.volume_groups, reason)) return false;
    if (!usable_count("mpi_step_div", request.step_groups, reason)) return false;
    const int64_t given_v = request.volume_groups, given_s = request.step_groups;
    switch (request.mpi_div) {
        case 0:  // sub-volumes only
            // Both -1 and 1 pass, since one step group is what this mode uses anyway.
            if (given_s > 1)
                return refuse(reason, strprintf("mpi_div 0 divides the sub-volumes only, but mpi_step_div is %lld",
                                                static_cast<long long>(given_s)));
            split.step_groups = 1;
            split.volume_groups = given_v == -1 ? processes : given_v;
            break;
        case 1:  // steps only
            if (given_v > 1)
                return refuse(reason, strprintf("mpi_div 1 divides the steps only, but mpi_volume_div is %lld",
                                                static_cast<long long>(given_v)));
            split.volume_groups = 1;
            split.step_groups = given_s == -1 ? processes : given_s;
            break;
        case 2:  // both
            // Two given counts are taken as they are; the product test after the switch decides
            // whether they fit the run.
            if (given_s != -1 && given_v != -1) {
                split.step_groups = given_s;
                split.volume_groups = given_v;
            } else if (given_s != -1 || given_v != -1) {
                // Exactly one count is given here and the other is the quotient: 12 processes with
                // mpi_step_div 3 give 4 volume groups. The remainder is tested first so that the
                // quotient is exact.
                const int64_t given = given_s != -1 ? given_s : given_v;
                if (processes % given != 0)
                    return refuse(reason, strprintf("%s %lld does not divide the %lld processes",
                                                    given_s != -1 ? "mpi_step_div" : "mpi_volume_div",
                                                    static_cast<long long>(given),
                                                    static_cast<long long>(processes)));
                split.step_groups = given_s != -1 ? given_s : processes / given;
                split.volume_groups = given_v != -1 ? given_v : processes / given;
            } else {
                split.step_groups = chosen_step_groups(processes, steps, subvolumes);
                if (split.step_groups == 0)
                    return refuse(reason, strprintf("%lld processes cannot share %lld steps and %lld sub-volumes",
                                                    static_cast<long long>(processes), static_cast<long long>(steps),
                                                    static_cast<long long>(subvolumes)));
                split.volume_groups = processes / split.step_groups;
            }
            break;
        default:
            return refuse(reason, strprintf("mpi_div is %d; it must be 0 (sub-volumes), 1 (steps) or 2 (both)",
                                            request.mpi_div));
    }
    // Every process must have one place in the grid. Counts given by the user can miss this: 2
    // step groups and 3 volume groups are refused on 8 processes.
    if (split.step_groups * split.volume_groups != processes)
        return refuse(reason, strprintf("%lld step groups x %lld volume groups make %lld groups, but the run has %lld "
                                        "processes",
                                        static_cast<long long>(split.step_groups),
                                        static_cast<long long>(split.volume_groups),
                                        static_cast<long long>(split.step_groups * split.volume_groups),
                                        static_cast<long long>(processes)));
    if (split.step_groups > steps)
        return refuse(reason, strprintf("%lld step groups are more than the %lld steps",
                                        static_cast<long long>(split.step_groups), static_cast<long long>(steps)));
    // A negative sub-volume count is unknown, so the limit cannot be tested here.
    if (subvolumes >= 0 && split.volume_groups > subvolumes)
        return refuse(reason, strprintf("%lld volume groups are more than the %lld sub-volumes",
                                        static_cast<long long>(split.volume_groups),
                                        static_cast<long long>(subvolumes)));
    return true;
}

// Returns groups + 1 ascending bounds, group g taking [bounds[g], bounds[g + 1]). The weighted cut
// needs groups <= n, or the limits of the clamp below would cross.
std::vector<int64_t> split_range(int64_t n, int64_t groups, const std::vector<int64_t>& weights) {
    std::vector<int64_t> bounds(static_cast<size_t>(groups) + 1, 0);
    bounds.back() = n;
    int64_t total = 0;
    for (int64_t w : weights) total += std::max<int64_t>(w, 0);
    // Without one weight per item, or with no positive weight, the cut is by item count: 10 items
    // in 4 groups give the bounds 0, 2, 5, 7, 10.
    if (weights.size() != static_cast<size_t>(n) || total == 0) {
        for (int64_t g = 1; g < groups; ++g) bounds[static_cast<size_t>(g)] = n * g / groups;
        return bounds;
    }
    // Cut where the running sum first reaches g / groups of the total, but
    // leave every group at least one item.
    std::vector<int64_t> prefix(static_cast<size_t>(n) + 1, 0);
    // Negative weights count as 0, as in the total, which keeps the sums ascending for the binary
    // search.
    for (int64_t i = 0; i < n; ++i)
        prefix[static_cast<size_t>(i) + 1] = prefix[static_cast<size_t>(i)] + std::max<int64_t>(weights[static_cast<size_t>(i)], 0);
    for (int64_t g = 1; g < groups; ++g) {
        // total * g / groups without overflow for any realistic total
        const int64_t target = static_cast<int64_t>(static_cast<long double>(total) * g / groups);
        const int64_t at = std::lower_bound(prefix.begin(), prefix.end(), target) - prefix.begin();
        // The lower limit gives the previous group an item, the upper one leaves an item for every
        // group still to come. Weights 1, 1, 6 in 3 groups have the sums 0, 1, 2, 8 and the
        // targets 2 and 5; the search finds 2 and 3, and the clamp makes them 1 and 2.
        bounds[static_cast<size_t>(g)] = std::clamp(at, bounds[static_cast<size_t>(g) - 1] + 1, n - (groups - g));
    }
    return bounds;
}

WorkShare share_of(int64_t rank, const Split& split, int64_t steps, const std::vector<int64_t>& subvolume_weights) {
    // Consecutive ranks fill one step group before the next starts: with 3 volume groups, rank 4
    // is in step group 1 and volume group 1. The rank must be below the product of the two counts,
    // or the bounds are read past their end.
    const int64_t step_group = rank / split.volume_groups;
    const int64_t volume_group = rank % split.volume_groups;
    const std::vector<int64_t> step_bounds = split_range(steps, split.step_groups);
    const std::vector<int64_t> volume_bounds = split_range(static_cast<int64_t>(subvolume_weights.size()),
                                                           split.volume_groups, subvolume_weights);
    WorkShare share;
    share.first_step = step_bounds[static_cast<size_t>(step_group)];
    share.step_end = step_bounds[static_cast<size_t>(step_group) + 1];
    share.first_subvolume = volume_bounds[static_cast<size_t>(volume_group)];
    share.subvolume_end = volume_bounds[static_cast<size_t>(volume_group) + 1];
    // The volume group's sub-volumes cut among its step groups, by weight too.
    const std::vector<int64_t> group_weights(subvolume_weights.begin() + share.first_subvolume,
                                             subvolume_weights.begin() + share.subvolume_end);
    const int64_t in_group = share.subvolume_end - share.first_subvolume;
    // Ranks of the same volume group hold the same sub-volumes for different steps, so the
    // geometry range gives each sub-volume to just one of them. The group count is capped to keep
    // split_range's condition: sub-volumes [4, 6) of equal weight among 3 step groups give [4, 5),
    // [5, 6) and an empty range.
    const std::vector<int64_t> geometry_bounds =
        split_range(in_group, std::min(split.step_groups, in_group), group_weights);
    if (step_group < static_cast<int64_t>(geometry_bounds.size()) - 1) {
        share.first_geometry = share.first_subvolume + geometry_bounds[static_cast<size_t>(step_group)];
        share.geometry_end = share.first_subvolume + geometry_bounds[static_cast<size_t>(step_group) + 1];
    } else {  // more step groups than sub-volumes in the group: none for it
        share.first_geometry = share.geometry_end = share.subvolume_end;
    }
    share.summary = rank == 0;
    return share;
}
