// The public PLOT3D sample files read through the data-set code: block
// dimensions, extents and value ranges against the facts recorded by an
// independent reader (samples/facts.json).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "test_plot3d_support.h"

namespace {

struct Range {
    double lo, hi;
};

// Expected results for one block. The ranges cover solution kinds 0, 1 and 4; kinds 2 and 3 have
// no recorded facts here.
struct BlockFacts {
    int dims[3];
    double bounds[6];  // x min, x max, y min, y max, z min, z max
    Range density, momentum_x, energy;
};

// One data set with its reader settings and the facts for its blocks, in file order. Absent files
// and options are empty strings and not null, because the test builds std::string objects from
// these pointers and reads the first character of function.
struct SampleCase {
    const char* name;
    const char* grid;      // file name; prefix and suffix are split at the last '.'
    const char* solution;  // "" when none
    const char* function;  // "" when none
    const char* options;   // settings applied to every given kind
    // Added after options for the grid alone. The post sample needs this: mode_iblanks=1 describes
    // its grid file and is not passed on to the solution.
    const char* grid_options;
    std::vector<BlockFacts> blocks;
};

// Turns a file name and a space-separated option list into configuration lines for one kind.
// "coordinate", "comb_xyz.bin" and "mode_endian=big" give coordinate_file_prefix=comb_xyz,
// coordinate_file_suffix=bin and coordinate_mode_endian=big. An empty file name gives no lines, so
// that kind stays out of the configuration.
std::string kind_lines(const std::string& kind, const std::string& file, const std::string& options) {
    if (file.empty()) return "";
    // The name must contain a dot. Without one, rfind returns npos, dot + 1 wraps to 0, and the
    // whole name would end up as both prefix and suffix.
    size_t dot = file.rfind('.');
    std::string lines = kind + "_file_prefix=" + file.substr(0, dot) + "\n" + kind + "_file_suffix=" + file.substr(dot + 1) + "\n";
    size_t start = 0;
    while (start < options.size()) {
        size_t end = options.find(' ', start);
        if (end == std::string::npos) end = options.size();
        // Skips empty pieces. They do occur: the test joins options and grid_options with a space,
        // which leaves a trailing one when grid_options is empty.
        if (end > start) lines += kind + "_" + options.substr(start, end - start) + "\n";
        // Steps over the space. After the last option start becomes size() + 1, which ends the
        // loop.
        start = end + 1;
    }
    return lines;
}

class Plot3dSamples : public p3t::Plot3dTest {
protected:
    // Links the sample files into the test directory, which is in_dir.
    bool link(const std::vector<std::string>& names) {
        std::string samples = zt::samples_dir();
        // False tells the caller that samples are unavailable; whether that skips or fails the
        // test is the caller's choice.
        if (samples.empty()) return false;
        for (const std::string& n : names) {
            // Cases pass "" for a solution or function they do not have, so an empty name counts
            // as satisfied.
            if (n.empty()) continue;
            std::filesystem::path src = std::filesystem::path(samples) / "plot3d" / n;
            if (!std::filesystem::exists(src)) return false;
            // A name can be asked for twice in one test, as comb_xyz.bin is, and create_symlink
            // throws when the link already exists.
            if (!std::filesystem::exists(dir.path() / n)) std::filesystem::create_symlink(src, dir.path() / n);
        }
        return true;
    }
};

// The tolerance is relative for large values and absolute for small ones: 368.378 may be off by
// about 3.7e-4, while an expected 0 still allows 1e-6. A purely relative bound would demand exact
// equality at 0.
void expect_close(double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::fabs(want))) << what;
}

// Settings for samples that are bare big-endian floats without byte counts or a block count. The
// cases using it each describe a single block.
const char* kBigFloatRaw = "read_mode=binary mode_endian=big mode_usebytecount=0 mode_precision=float mode_useblockcount=0";

// Loads every case in turn through the same fixture and compares dimensions, extents and value
// ranges block by block.
TEST_F(Plot3dSamples, GridsAndSolutionsMatchTheFacts) {
    // multi_bin and multi_bin_c list identical facts and differ in mode_usebytecount, so they
    // check that record markers do not affect the data. Some ranges are flat, such as the energy
    // of comb at 0 and the density of post at 1.
    const SampleCase cases[] = {
        {"comb", "comb_xyz.bin", "comb_q.bin", "", kBigFloatRaw, "",
         {{{57, 33, 25}, {0.0, 16.510000228881836, -5.662140846252441, 5.662140846252441, 23.33116912841797, 36.19499969482422},
           {0.19781309366226196, 0.710419237613678}, {-368.5411682128906, 368.3779602050781}, {0.0, 0.0}}}},
        // 484 zero bytes follow the solution block: allowed after the data.
        {"bluntfin", "bluntfin_xyz.bin", "bluntfin_q.bin", "", kBigFloatRaw, "",
         {{{40, 32, 32}, {-7.815747261047363, 14.362203598022461, 0.0, 8.327558517456055, 0.0, 5.7242512702941895},
           {0.19259999692440033, 4.977499961853027}, {-2.183500051498413, 5.790299892425537}, {0.7689569592475891, 25.160999298095703}}}},
        {"post", "post_xyz_iblank.bin", "post_q.bin", "", kBigFloatRaw, "mode_iblanks=1",
         {{{38, 76, 38}, {-14.986842155456543, 15.0, -14.996709823608398, 14.996709823608398, 0.0, 4.820525169372559},
           {1.0, 1.0}, {-0.2150087058544159, 1.3617545366287231}, {-0.541506290435791, 4.395837306976318}}}},
        {"multi_bin", "multi_bin.xyz", "multi_bin.q", "multi_bin.f", "read_mode=binary", "",
         {{{8, 12, 12}, {-7.815747261047363, 0.4439176619052887, 0.0, 8.18897533416748, 0.0, 5.7242512702941895},
           {0.2903600037097931, 4.8282999992370605}, {-2.095599889755249, 5.079500198364258}, {1.1071479320526123, 24.077730178833008}},
          {{8, 12, 12}, {-1.0022833347320557, 14.362203598022461, 0.4968448281288147, 8.327558517456055, 0.0, 5.7242512702941895},
           {0.19896000623703003, 3.1798999309539795}, {-0.021522000432014465, 5.694900035858154}, {0.7886373400688171, 17.23200035095215}}}},
        {"multi_bin_c", "multi_bin_c.xyz", "multi_bin_c.q", "", "read_mode=binary mode_usebytecount=0", "",
         {{{8, 12, 12}, {-7.815747261047363, 0.4439176619052887, 0.0, 8.18897533416748, 0.0, 5.7242512702941895},
           {0.2903600037097931, 4.8282999992370605}, {-2.095599889755249, 5.079500198364258}, {1.1071479320526123, 24.077730178833008}},
          {{8, 12, 12}, {-1.0022833347320557, 14.362203598022461, 0.4968448281288147, 8.327558517456055, 0.0, 5.7242512702941895},
           {0.19896000623703003, 3.1798999309539795}, {-0.021522000432014465, 5.694900035858154}, {0.7886373400688171, 17.23200035095215}}}},
        // Text: the second block's values are found by reading through the first.
        {"multi_ascii", "multi_ascii.xyz", "multi_ascii.q", "", "mode_precision=float", "",
         {{{8, 12, 12}, {-7.815746784210205, 0.44391798973083496, 0.0, 8.18897533416748, 0.0, 5.724250793457031},
           {0.2903600037097931, 4.8282999992370605}, {-2.095599889755249, 5.079500198364258}, {1.1071480512619019, 24.077730178833008}},
          {{8, 12, 12}, {-1.002282977104187, 14.362203598022461, 0.496845006942749, 8.327559471130371, 0.0, 5.724250793457031},
           {0.19896000623703003, 3.1798999309539795}, {-0.021522000432014465, 5.694900035858154}, {0.7886369824409485, 17.23200035095215}}}},
        {"mbwavelet_ascii", "mbwavelet_ascii.xyz", "mbwavelet_ascii.q", "", "mode_precision=float", "",
         {{{4, 11, 11}, {-5, -2, -5, 5, -5, 5}, {37.35309982299805, 235.0290069580078}, {-3.689350134155864e+19, 3.689350134155864e+19}, {37.35309982299805, 235.0290069580078}},
          {{4, 11, 11}, {-2, 1, -5, 5, -5, 5}, {71.56639862060547, 260.0}, {-3.689350134155864e+19, 3.689350134155864e+19}, {71.56639862060547, 260.0}},
          {{4, 11, 11}, {2, 5, -5, 5, -5, 5}, {57.11370086669922, 245.75999450683594}, {-3.689350134155864e+19, 3.689350134155864e+19}, {57.11370086669922, 245.75999450683594}}}},
    };
    // One sample stands for the whole set here. If it is present, a missing file of a later case
    // fails the assertion in the loop instead of skipping the test.
    if (!link({"comb_xyz.bin"})) GTEST_SKIP() << "samples not available";
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(link({c.grid, c.solution, c.function}));
        load(kind_lines("coordinate", c.grid, std::string(c.options) + " " + c.grid_options) +
             kind_lines("solution", c.solution, c.options) + kind_lines("function", c.function, c.options));
        // Must stop the test on a mismatch, as the loop below indexes grid_blocks by the number of
        // expected blocks.
        ASSERT_EQ(ds->nblocks, static_cast<int>(c.blocks.size()));
        // Decides whether 5 solution kinds are read or 7 with the two function variables; the
        // checks on kinds 5 and 6 depend on the same flag.
        const bool function = *c.function != 0;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            const BlockFacts& f = c.blocks[b];
            const Plot3dGridBlock& g = ds->grid_blocks[b];
            EXPECT_EQ(g.idim, f.dims[0]);
            EXPECT_EQ(g.jdim, f.dims[1]);
            EXPECT_EQ(g.kdim, f.dims[2]);
            for (int a = 0; a < 3; ++a) {
                expect_close(g.min[a], f.bounds[2 * a], "min");
                expect_close(g.max[a], f.bounds[2 * a + 1], "max");
            }
            // Has to run before the range checks, which look at the minima and maxima in state.
            // The facts are given per block, so the values are read and checked for one block at a
            // time.
            read_values(static_cast<int>(b), 0, function ? 7 : 5);
            const Range want[3] = {f.density, f.momentum_x, f.energy};
            // Positions of density, x momentum and energy among the solution kinds, in the same
            // order as want.
            const int kinds[3] = {0, 1, 4};
            for (int r = 0; r < 3; ++r) {
                expect_close(state.m_value_min[kinds[r]], want[r].lo, "range min");
                expect_close(state.m_value_max[kinds[r]], want[r].hi, "range max");
            }
            if (function) {
                // The function file repeats density and energy.
                expect_close(state.m_value_min[5], f.density.lo, "function 0");
                // Function variables follow the five solution kinds, so variable 1 is kind 6. One
                // end of each range is compared: the minimum for density, the maximum for energy.
                expect_close(state.m_value_max[6], f.energy.hi, "function 1");
            }
        }
    }
}

// Both loads must end in an abort with the given message, rather than go on with wrongly
// interpreted data.
TEST_F(Plot3dSamples, LayoutsOutsideTheFormatFailCleanly) {
    if (!link({"multi_bin_2d.xyz", "multi_bin.xyz", "multi_bin_overflow.q"})) GTEST_SKIP() << "samples not available";
    // Two dimensions per block (x and y only).
    expect_abort([&] { load(kind_lines("coordinate", "multi_bin_2d.xyz", "read_mode=binary mode_usebytecount=0")); },
                 "Invalid grid block dimensions");
    // A dimension record with extra counts and 124-byte block headers.
    expect_abort([&] {
        // The same grid and settings load successfully in the test above, so the abort expected
        // here is caused by the solution file.
        load(kind_lines("coordinate", "multi_bin.xyz", "read_mode=binary") +
             kind_lines("solution", "multi_bin_overflow.q", "read_mode=binary"));
    }, "Incorrect FBLOCK size, verify _mode_usebytecount settings");
}

}  // namespace
