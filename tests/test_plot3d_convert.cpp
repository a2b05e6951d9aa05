// Whole PLOT3D conversions: the blocks of a data set converted one after the
// other and merged into the output of one data set, checked file by file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "test_plot3d_support.h"
#include "test_support.h"

namespace {

using p3t::Dims;

// The two grids differ in their i size on purpose of the tests below: row and layer strides change
// from block to block (2 and 4, then 3 and 6), so a merge that kept block 0's strides would give
// wrong connectivity. The literals 20 nodes and 3 cells in merged_svi and in the kvsml checks come
// from these sizes and must change with them.
const std::vector<Dims> kBlocks = {{2, 2, 2}, {3, 2, 2}};  // 8 + 12 nodes, 1 + 2 cells
constexpr int kKinds = 7;                                  // 5 solution + 2 function variables

// Builds three settings for each data kind, for example solution_file_prefix=sol,
// solution_file_suffix=q and solution_read_mode=binary. Passing false leaves the function lines
// out, for data sets that have no function files. The prefixes and suffixes must match the names
// under which the tests write their files.
std::string config_text(bool function = true) {
    std::string cfg;
    for (std::string kind : {"coordinate", "solution", "function"}) {
        if (kind == "function" && !function) continue;
        std::string prefix = kind == "coordinate" ? "grid" : kind == "solution" ? "sol" : "fun";
        std::string suffix = kind == "coordinate" ? "xyz" : kind == "solution" ? "q" : "f";
        cfg += kind + "_file_prefix=" + prefix + "\n" + kind + "_file_suffix=" + suffix + "\n" + kind + "_read_mode=binary\n";
    }
    return cfg;
}

// Writes the two-block data set (little-endian doubles, record markers,
// block counts) for steps first ... last, numbered.
void write_data_set(const zt::TempDir& dir, int first, int last) {
    // The grid is written once and without a step number, while solution and function files carry
    // a six-digit step, such as sol000002.q. The step is also passed to the generators, so the
    // contents differ by step and a mix-up of steps shows in the values.
    zt::write_file(dir / "grid.xyz", p3t::grid_file(true, true, false, 3, kBlocks, true, false));
    for (int s = first; s <= last; ++s) {
        char num[16];
        std::snprintf(num, sizeof num, "%06d", s);
        zt::write_file(dir / ("sol" + std::string(num) + ".q"), p3t::solution_file(true, true, false, 3, kBlocks, true, s));
        zt::write_file(dir / ("fun" + std::string(num) + ".f"), p3t::function_file(true, true, false, 3, kBlocks, true, 2, s));
    }
    zt::write_file(dir / "p3d.cfg", config_text());
    std::filesystem::create_directories(dir.path() / "out");
}

// Returns the text of the parameter file. The tests with sub-volumes search this text for
// "n_layer=0" and overwrite those 9 characters, so the setting has to stay here in exactly that
// spelling: if the search found nothing, replace would throw std::out_of_range. Settings in extra
// come last.
std::string params(const zt::TempDir& dir, int file_type, int first, int last, const std::string& extra = "") {
    return "plot3d_config_file=p3d.cfg\nin_dir=" + dir.str() + "\nout_dir=" + (dir / "out") +
           "\nout_prefix=case\nstart_step=" + std::to_string(first) + "\nend_step=" + std::to_string(last) +
           "\nn_layer=0\nfile_type=" + std::to_string(file_type) + "\n" + extra;
}

// With one sub-volume, the merged sub-volume holds block 0's nodes and cells
// followed by block 1's, whose node indices are shifted by block 0's 8 nodes.
std::string merged_coords() {
    // Expected coordinates are 32-bit floats, x, y, z for one node after the other, with i running
    // fastest, then j, then k. For 20 nodes this makes 20 * 12 = 240 bytes. x takes j as well as
    // i, so swapped loops would change the bytes.
    zt::Bytes b;
    for (size_t blk = 0; blk < kBlocks.size(); ++blk) {
        const Dims& d = kBlocks[blk];
        for (int k = 0; k < d.k; ++k)
            for (int j = 0; j < d.j; ++j)
                for (int i = 0; i < d.i; ++i)
                    b.f32(p3t::coord_x(static_cast<int>(blk), i, j)).f32(p3t::coord_y(j)).f32(p3t::coord_z(static_cast<int>(blk), k));
    }
    return b.bytes();
}

// Lists eight zero-based node indices per cell: around the k face, then around the k + 1 face in
// the same order. Block 0 gives 0 1 3 2 4 5 7 6. Block 1 starts at offset 8 with strides 3 and 6,
// so its first cell is 8 9 12 11 14 15 18 17 and its second 9 10 13 12 15 16 19 18.
std::string merged_connect() {
    zt::Bytes b;
    int offset = 0;
    for (const Dims& d : kBlocks) {
        const int d1 = d.i, d12 = d.i * d.j;
        for (int k = 0; k + 1 < d.k; ++k)
            for (int j = 0; j + 1 < d.j; ++j)
                for (int i = 0; i + 1 < d.i; ++i) {
                    const int o = offset + i + d1 * (j + d.j * k);
                    b.i32s({o, o + 1, o + d1 + 1, o + d1, o + d12, o + d12 + 1, o + d12 + d1 + 1, o + d12 + d1});
                }
        // Moves past this block's nodes, not its cells, because the indices refer to the merged
        // node list. The offset goes from 0 to 8 after block 0.
        offset += static_cast<int>(d.points());
    }
    return b.bytes();
}

// Kind-major over all blocks' nodes: kind 0 of block 0's nodes, of block 1's, then kind 1 ...
std::string merged_values(int step) {
    // Kinds 0 to 4 come from the solution generator, and kinds 5 and 6 are function variables 0
    // and 1. One step holds 7 * 20 = 140 floats, or 560 bytes.
    zt::Bytes b;
    for (int kind = 0; kind < kKinds; ++kind)
        for (size_t blk = 0; blk < kBlocks.size(); ++blk)
            for (int64_t p = 0; p < kBlocks[blk].points(); ++p)
                b.f32(kind < 5 ? p3t::solution_value(step, static_cast<int>(blk), p, kind)
                               : p3t::function_value(step, static_cast<int>(blk), p, kind - 5));
    return b.bytes();
}

// The .svi summary of the merged data set for steps 1 and 2.
std::string merged_svi(int layout, int out_num) {
    zt::Bytes b;
    // Nine integers open the summary. The tests below rely on three positions besides the node and
    // cell totals at 0 and 1: the number of kinds at index 5 and the number of sub-volumes at
    // index 8, here 1. The layout and out_num arguments differ with the file type.
    b.i32s({20, 3, 7, layout, out_num, kKinds, 1, 2, 1});
    // Lower corner first, then the upper one. The largest x lies in block 1 at its last i and j,
    // (2, 1), since x also grows with j. Block 0 supplies the zeros, so the box is right only if
    // both blocks went into it.
    const float box[6] = {0.0f, 0.0f, 0.0f, p3t::coord_x(1, 2, 1), p3t::coord_y(1), p3t::coord_z(1, 1)};
    for (float v : box) b.f32(v);
    // Node and cell counts of the single sub-volume. With one sub-volume its counts and extents
    // equal those of the whole set, which is why the same numbers and the same box appear twice.
    b.i32(20).i32(3);
    for (float v : box) b.f32(v);  // the sub-volume's node extents
    for (int step = 1; step <= 2; ++step)
        for (int kind = 0; kind < kKinds; ++kind) {
            auto value = [&](int blk, int64_t p) {
                return kind < 5 ? p3t::solution_value(step, blk, p, kind) : p3t::function_value(step, blk, p, kind - 5);
            };
            // A minimum and maximum pair per kind within each step. The generated values are
            // expected to be lowest at block 0's first point and highest at block 1's last, index
            // 11 of 12 points, so a range taken from one block alone would not match.
            b.f32(value(0, 0)).f32(value(1, 11));
        }
    return b.bytes();
}

class Plot3dMerged : public ::testing::TestWithParam<int> {};

// Runs the same two-step conversion once per file type and compares whole files byte for byte.
// Type 0 gives separate files numbered by sub-volume, type 1 gathers everything in one file, and
// type 2 writes separate files without sub-volume numbers.
TEST_P(Plot3dMerged, TwoBlocksGiveTheFilesOfOneDataSet) {
    const int file_type = GetParam();
    zt::TempDir dir;
    write_data_set(dir, 1, 2);
    zt::RunResult r = zt::run_params(dir, params(dir, file_type, 1, 2));
    // An assertion, because after a failed run the comparisons below would only report unreadable
    // output instead of the converter's error text.
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::pair<std::string, std::string>> files;
    if (file_type == 0) {
        files = {{"case_0000001_0000001_coord.dat", merged_coords()},
                 {"case_0000001_0000001_connect.dat", merged_connect()},
                 {"case_00001_0000001_0000001_value.dat", merged_values(1)},
                 {"case_00002_0000001_0000001_value.dat", merged_values(2)},
                 {"case.svi", merged_svi(0, 0)}};
    } else if (file_type == 1) {
        // Here connectivity comes before the coordinates, and the values of both steps follow in
        // step order. Two zero integers open the file, so the size is 8 + 96 + 240 + 2 * 560 =
        // 1464 bytes.
        files = {{"case_0000001_0000001.dat",
                  zt::Bytes().i32s({0, 0}).bytes() + merged_connect() + merged_coords() + merged_values(1) + merged_values(2)},
                 {"case.svi", merged_svi(1, 1)}};
    } else {
        files = {{"case_coord.dat", merged_coords()},
                 {"case_connect.dat", merged_connect()},
                 {"case_00001_value.dat", merged_values(1)},
                 {"case_00002_value.dat", merged_values(2)},
                 {"case.svi", merged_svi(2, 0)}};
    }
    for (const auto& [name, bytes] : files) {
        std::string got = zt::read_file(dir / ("out/" + name));
        // The size is compared separately because the content check prints just the file name; a
        // size difference tells lost or doubled data from wrong values.
        EXPECT_EQ(got.size(), bytes.size()) << name;
        EXPECT_TRUE(got == bytes) << name;
    }
    if (file_type == 0) {
        for (int step = 1; step <= 2; ++step) {
            // The step is padded to five digits by the literal zeros, so this name works for
            // one-digit steps. The searches include the indentation and the line end, which makes
            // them sensitive to the layout of the XML too.
            std::string xml = zt::read_file(dir / ("out/case_0000" + std::to_string(step) + "_0000001_0000001.kvsml"));
            EXPECT_NE(xml.find("            <Node nnodes=\"20\">\n"), std::string::npos) << xml;
            EXPECT_NE(xml.find("                <Value veclen=\"7\">\n"), std::string::npos);
            EXPECT_NE(xml.find("            <Cell ncells=\"3\">\n"), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Plot3dMerged, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Layout" + std::to_string(info.param); });

// Eight sub-volumes over two blocks: every cell of both grids appears once,
// its corners pointing at its own coordinates in the merged files, and every
// node's values are those of its block and point.
TEST(Plot3dConvert, TwoBlocksInEightSubvolumesKeepEveryCellAndValue) {
    // 4 * 3 * 3 = 36 nodes with 3 * 2 * 2 = 12 cells, and 3 * 4 * 2 = 24 nodes with 2 * 3 * 1 = 6
    // cells. The sizes differ along all three axes, so exchanged dimensions are noticed.
    const std::vector<Dims> blocks = {{4, 3, 3}, {3, 4, 2}};
    zt::TempDir dir;
    zt::write_file(dir / "grid.xyz", p3t::grid_file(true, true, false, 3, blocks, true, false));
    zt::write_file(dir / "sol000001.q", p3t::solution_file(true, true, false, 3, blocks, true, 1));
    zt::write_file(dir / "p3d.cfg", config_text(false));
    std::filesystem::create_directories(dir.path() / "out");
    std::string p = params(dir, 0, 1, 1);
    p.replace(p.find("n_layer=0"), 9, "n_layer=1");
    zt::RunResult r = zt::run_params(dir, p);
    ASSERT_EQ(r.status, 0) << r.err;

    using Cell = std::array<float, 24>;
    // A cell is held as the x, y, z of its eight corners, 24 floats. This makes cells comparable
    // without knowing which sub-volume received them or how its nodes were renumbered.
    std::vector<Cell> expected, found;
    // Corner steps in (i, j, k), in the same order as the indices in merged_connect. The order
    // counts: a cell with the right nodes in another order does not compare equal.
    const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k + 1 < blocks[b].k; ++k)
            for (int j = 0; j + 1 < blocks[b].j; ++j)
                for (int i = 0; i + 1 < blocks[b].i; ++i) {
                    Cell c;
                    for (int n = 0; n < 8; ++n) {
                        c[3 * n] = p3t::coord_x(b, i + corner[n][0], j + corner[n][1]);
                        c[3 * n + 1] = p3t::coord_y(j + corner[n][1]);
                        c[3 * n + 2] = p3t::coord_z(b, k + corner[n][2]);
                    }
                    expected.push_back(c);
                }

    std::string svi_bytes = zt::read_file(dir / "out/case.svi");
    std::vector<int32_t> svi = zt::ints_of(svi_bytes);
    // 9 integers, 6 bounds, then 8 node counts and 8 cell counts make 31 words, the highest index
    // read below being 30.
    ASSERT_GE(svi.size(), 31u);
    EXPECT_EQ(svi[0], 36 + 24);
    EXPECT_EQ(svi[1], 12 + 6);
    // Must hold before the loop: the cell counts start at 15 + 8 = 23 just when there are 8
    // sub-volumes.
    ASSERT_EQ(svi[8], 8);
    for (int v = 0; v < 8; ++v) {
        const int32_t nodes = svi[15 + v], elems = svi[23 + v];
        char base[64];
        // Sub-volumes are numbered from 1 and followed by their total, so the first is
        // out/case_0000001_0000008.
        std::snprintf(base, sizeof base, "out/case_%07d_0000008", v + 1);
        std::vector<float> coords = zt::floats_of(zt::read_file(dir / (std::string(base) + "_coord.dat")));
        std::vector<int32_t> connect = zt::ints_of(zt::read_file(dir / (std::string(base) + "_connect.dat")));
        ASSERT_EQ(coords.size(), 3u * static_cast<size_t>(nodes));
        ASSERT_EQ(connect.size(), 8u * static_cast<size_t>(elems));
        for (size_t c = 0; c < connect.size() / 8; ++c) {
            Cell cell;
            for (int n = 0; n < 8; ++n) {
                const int32_t index = connect[8 * c + static_cast<size_t>(n)];
                // Indices count from 0 within the sub-volume's own coordinate file. The check has
                // to come before the lookup, which would otherwise read beyond coords.
                ASSERT_TRUE(index >= 0 && index < nodes) << "sub-volume " << v + 1;
                for (int a = 0; a < 3; ++a) cell[3 * n + a] = coords[3 * static_cast<size_t>(index) + static_cast<size_t>(a)];
            }
            found.push_back(cell);
        }
        // Values, kind-major: the node at (x, y, z) is point (i, j, k) of the
        // block whose x range holds x.
        std::vector<float> values = zt::floats_of(zt::read_file(dir / ("out/case_00001_" + std::string(base).substr(9) + "_value.dat")));
        ASSERT_EQ(values.size(), 5u * static_cast<size_t>(nodes));
        for (int32_t node = 0; node < nodes; ++node) {
            const float x = coords[3 * static_cast<size_t>(node)], y = coords[3 * static_cast<size_t>(node) + 1],
                        z = coords[3 * static_cast<size_t>(node) + 2];
            const int b = x >= 10.0f ? 1 : 0;
            // Recovers the grid position from the coordinates. j has to be found before i, because
            // its share of x, 0.125 per step, is subtracted. For (12.125, 0.5, 1.25) the block is
            // 1, j = 1, i = 2 and k = 1, and the point is 2 + 3 * (1 + 4 * 1) = 17. The factors
            // are powers of two, so the truncation to int does not suffer from rounding.
            const int j = static_cast<int>(y * 2.0f), i = static_cast<int>(x - 10.0f * b - 0.125f * j),
                      k = static_cast<int>((z - b) * 4.0f);
            const int64_t point = i + blocks[b].i * (j + blocks[b].j * k);
            for (int kind = 0; kind < 5; ++kind)
                ASSERT_EQ(values[static_cast<size_t>(kind * nodes + node)], p3t::solution_value(1, b, point, kind))
                    << "sub-volume " << v + 1 << " node " << node;
        }
    }
    // Sorting removes the order in which the sub-volumes were read. Duplicates stay in both lists,
    // so a cell written twice fails the comparison just as a lost one does.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_TRUE(found == expected) << found.size() << " cells written, " << expected.size() << " in the grids";
}

// Step 1 is complete and step 2 lacks its function file, so the error arises in the middle of the
// data set and must still reach the exit status.
TEST(Plot3dConvert, AFailingBlockFailsTheConversion) {
    zt::TempDir dir;
    write_data_set(dir, 1, 2);
    std::filesystem::remove(dir.path() / "fun000002.f");
    zt::RunResult r = zt::run_params(dir, params(dir, 0, 1, 2));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("##filter_io_reader cannot open data file " + (dir / "fun000002.f")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" ##!! Error: Failed to open function step data file. !!## | Aborting at line "), std::string::npos);

    // A missing configuration file ends the run the same way.
    zt::RunResult missing = zt::run_params(dir, params(dir, 0, 1, 2) + "plot3d_config_file=none.cfg\n");
    EXPECT_EQ(missing.status, 1);
    // The second plot3d_config_file line overrides the one from params, as this message can only
    // come from none.cfg. fun000002.f is still absent, but the configuration is read first.
    EXPECT_NE(missing.err.find(" ##!! Error: Cannot open config file. !!##"), std::string::npos);
}

// The classic single-grid sample, steps 0 ... 0 (file names without step
// numbers), divided into 8 sub-volumes.
TEST(Plot3dConvert, ClassicSampleIntoEightSubvolumes) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "samples not available";
    zt::TempDir dir;
    for (const char* name : {"comb_xyz.bin", "comb_q.bin"})
        std::filesystem::create_symlink(std::filesystem::path(samples) / "plot3d" / name, dir.path() / name);
    // With 0 as both first and last step the prefix and suffix alone form the file name,
    // comb_xyz.bin.
    std::string cfg = "coordinate_file_prefix=comb_xyz\ncoordinate_file_suffix=bin\nsolution_file_prefix=comb_q\nsolution_file_suffix=bin\n";
    for (const char* k : {"coordinate", "solution"})
        cfg += std::string(k) + "_read_mode=binary\n" + k + "_mode_endian=big\n" + k + "_mode_usebytecount=0\n" + k +
               "_mode_precision=float\n" + k + "_mode_useblockcount=0\n";
    zt::write_file(dir / "p3d.cfg", cfg);
    std::filesystem::create_directories(dir.path() / "out");
    std::string p = params(dir, 0, 0, 0);
    p.replace(p.find("n_layer=0"), 9, "n_layer=1");
    zt::RunResult r = zt::run_params(dir, p);
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<int32_t> svi = zt::ints_of(zt::read_file(dir / "out/case.svi"));
    // 9 integers, 6 bounds, 8 node counts, 8 cell counts, 8 * 6 sub-volume extents and 5 * 2 value
    // ranges for the one step: 89 words of 4 bytes.
    ASSERT_EQ(svi.size(), 9u + 6 + 8 + 8 + 48 + 10);
    EXPECT_EQ(svi[0], 57 * 33 * 25);
    EXPECT_EQ(svi[1], 56 * 32 * 24);
    EXPECT_EQ(svi[5], 5);
    EXPECT_EQ(svi[8], 8);
    // Adds up the cells of the sub-volumes; the total must equal the grid's 56 * 32 * 24 = 43008,
    // so no cell is lost or counted twice.
    int64_t cells = 0;
    for (int v = 0; v < 8; ++v) {
        const int32_t nodes = svi[15 + v], elems = svi[23 + v];
        cells += elems;
        char base[64];
        std::snprintf(base, sizeof base, "out/case_%07d_0000008", v + 1);
        EXPECT_EQ(zt::read_file(dir / (std::string(base) + "_coord.dat")).size(), 12u * static_cast<size_t>(nodes));
        std::vector<int32_t> connect = zt::ints_of(zt::read_file(dir / (std::string(base) + "_connect.dat")));
        EXPECT_EQ(connect.size(), 8u * static_cast<size_t>(elems));
        for (int32_t index : connect) ASSERT_TRUE(index >= 0 && index < nodes);
    }
    EXPECT_EQ(cells, svi[1]);
    // Skips the 79 words before the value ranges, 316 bytes. The ranges are minimum and maximum
    // per kind, so entries 0 and 1 belong to kind 0 and entries 2 and 3 to kind 1.
    std::vector<float> ranges = zt::floats_of(zt::read_file(dir / "out/case.svi").substr(4 * (9 + 6 + 16 + 48)));
    EXPECT_FLOAT_EQ(ranges[0], 0.19781309366226196f);  // density
    EXPECT_FLOAT_EQ(ranges[1], 0.710419237613678f);
    EXPECT_FLOAT_EQ(ranges[2], -368.5411682128906f);   // x momentum
    EXPECT_FLOAT_EQ(ranges[3], 368.3779602050781f);
}

}  // namespace
