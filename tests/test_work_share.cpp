// How processes share a conversion: the splits chosen and refused, and the
// shares of all processes of a split, which must cover every step of every
// sub-volume once and the geometry of every sub-volume once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parallel/work_share.h"

namespace {

// Every process's share of a split: each (step, sub-volume) pair belongs to
// exactly one process, and so does each sub-volume's geometry, which that
// process also writes the values of.
void expect_shares_cover_everything(const Split& split, int64_t steps, const std::vector<int64_t>& weights) {
    const int64_t processes = split.step_groups * split.volume_groups;
    const int64_t volumes = static_cast<int64_t>(weights.size());
    std::vector<int> values(static_cast<size_t>(steps * volumes), 0), geometry(static_cast<size_t>(volumes), 0);
    for (int64_t r = 0; r < processes; ++r) {
        const WorkShare share = share_of(r, split, steps, weights);
        EXPECT_EQ(share.summary, r == 0);
        EXPECT_LT(share.first_step, share.step_end) << "process " << r << " has no steps";
        EXPECT_LT(share.first_subvolume, share.subvolume_end) << "process " << r << " has no sub-volumes";
        for (int64_t t = 0; t < steps; ++t)
            for (int64_t v = 0; v < volumes; ++v)
                if (share.has_step(t) && share.has_subvolume(v)) ++values[static_cast<size_t>(t * volumes + v)];
        for (int64_t v = 0; v < volumes; ++v)
            if (share.has_geometry(v)) {
                ++geometry[static_cast<size_t>(v)];
                EXPECT_TRUE(share.has_subvolume(v)) << "process " << r << " writes the geometry of " << v
                                                    << " but not its values";
            }
    }
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], 1) << "step x sub-volume " << i;
    for (size_t v = 0; v < geometry.size(); ++v) EXPECT_EQ(geometry[v], 1) << "geometry of sub-volume " << v;
}

TEST(WorkShare, EveryFittingSplitSharesEveryStepAndSubvolumeOnce) {
    for (int64_t processes = 1; processes <= 9; ++processes)
        for (int64_t steps : {1, 3, 40})
            for (int64_t volumes : {1, 8, 64})
                for (int mpi_div : {0, 1, 2}) {
                    SCOPED_TRACE(std::to_string(processes) + " processes, " + std::to_string(steps) + " steps, " +
                                 std::to_string(volumes) + " sub-volumes, mpi_div " + std::to_string(mpi_div));
                    Split split;
                    std::string reason;
                    if (!choose_split({mpi_div, -1, -1}, processes, steps, volumes, split, reason)) {
                        EXPECT_FALSE(reason.empty());
                        // Refused only when the kind asked for has too few items.
                        if (mpi_div == 0) {
                            EXPECT_GT(processes, volumes);
                        }
                        if (mpi_div == 1) {
                            EXPECT_GT(processes, steps);
                        }
                        if (mpi_div == 2) {
                            EXPECT_GT(processes, steps * volumes);
                        }
                        continue;
                    }
                    EXPECT_EQ(split.step_groups * split.volume_groups, processes);
                    if (mpi_div == 0) {
                        EXPECT_EQ(split.step_groups, 1);
                    }
                    if (mpi_div == 1) {
                        EXPECT_EQ(split.volume_groups, 1);
                    }
                    // Uneven weights: some sub-volumes empty, one heavy.
                    std::vector<int64_t> weights(static_cast<size_t>(volumes));
                    for (int64_t v = 0; v < volumes; ++v) weights[static_cast<size_t>(v)] = v % 3 == 1 ? 0 : 1 + v * v;
                    expect_shares_cover_everything(split, steps, weights);
                }
}

TEST(WorkShare, TheChosenSplitPrefersStepGroups) {
    struct Case {
        int64_t processes, steps, volumes, step_groups, volume_groups;
    } cases[] = {
        {4, 40, 64, 4, 1},  // enough steps: steps only
        {4, 2, 64, 2, 2},   // two steps: two step groups of two volume groups
        {6, 4, 8, 3, 2},    // the most step groups that divide 6 and fit 4 steps
        {8, 1, 8, 1, 8},    // one step: sub-volumes only
    };
    for (const Case& c : cases) {
        Split split;
        std::string reason;
        ASSERT_TRUE(choose_split({2, -1, -1}, c.processes, c.steps, c.volumes, split, reason)) << reason;
        EXPECT_EQ(split.step_groups, c.step_groups) << c.processes << " processes, " << c.steps << " steps";
        EXPECT_EQ(split.volume_groups, c.volume_groups) << c.processes << " processes, " << c.steps << " steps";
    }
}

TEST(WorkShare, SplitsThatDoNotFitAreRefusedWithTheReason) {
    struct Case {
        SplitRequest request;
        int64_t processes, steps, volumes;
        const char* reason;
    } cases[] = {
        {{2, 2, 2}, 3, 10, 10, "2 step groups x 2 volume groups make 4 groups, but the run has 3 processes"},
        {{2, -1, 4}, 6, 10, 10, "mpi_step_div 4 does not divide the 6 processes"},
        {{1, -1, -1}, 4, 3, 10, "4 step groups are more than the 3 steps"},
        {{0, -1, -1}, 9, 3, 8, "9 volume groups are more than the 8 sub-volumes"},
        {{0, -1, 2}, 2, 3, 8, "mpi_div 0 divides the sub-volumes only, but mpi_step_div is 2"},
        {{1, 2, -1}, 2, 3, 8, "mpi_div 1 divides the steps only, but mpi_volume_div is 2"},
        {{2, 0, -1}, 2, 3, 8, "mpi_volume_div is 0; it must be at least 1, or -1 to let the converter choose"},
        {{5, -1, -1}, 2, 3, 8, "mpi_div is 5; it must be 0 (sub-volumes), 1 (steps) or 2 (both)"},
    };
    for (const Case& c : cases) {
        Split split;
        std::string reason;
        EXPECT_FALSE(choose_split(c.request, c.processes, c.steps, c.volumes, split, reason)) << c.reason;
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(WorkShare, RangesHoldAboutEqualWeightsAndAtLeastOneItem) {
    EXPECT_EQ(split_range(10, 3), (std::vector<int64_t>{0, 3, 6, 10}));
    EXPECT_EQ(split_range(6, 2, {10, 1, 1, 1, 1, 10}), (std::vector<int64_t>{0, 3, 6}));
    // One heavy item first: the later groups still get one item each.
    EXPECT_EQ(split_range(4, 3, {100, 1, 1, 1}), (std::vector<int64_t>{0, 1, 2, 4}));
    // No weight at all: equal counts.
    EXPECT_EQ(split_range(4, 2, {0, 0, 0, 0}), (std::vector<int64_t>{0, 2, 4}));
}

}  // namespace
