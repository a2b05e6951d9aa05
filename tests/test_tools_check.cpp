// zolk_filter --check on whole conversions: complete trees pass in every
// layout, value selection and input family; a tree with one fault gives a
// line naming the faulty file and status 1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "test_tools_support.h"

namespace {

using tt::contains;
using tt::run_tool;

// Changes the first match only, so a caller whose text occurs more than once damages a single
// place. The assertion returns from this helper alone: when the text is not found the file stays
// as it was and the calling test runs on.
void replace_in(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = zt::read_file(path);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << path << " holds no " << from;
    text.replace(at, from.size(), to);
    zt::write_file(path, text);
}

TEST(ToolCheck, PassesInEveryLayoutAndValueSelection) {
    // One conversion of the same hexahedral mesh (8 sub-volumes, 3 steps, 5 value kinds per node)
    // and what the check must say about it.
    struct Case {
        int file_type;
        std::string extra;
        // In layout 0 each of the 8 sub-volumes has a coordinate and a connectivity file, and a
        // value file and a KVSML file per step: 8 * (2 + 2 * 3) + 1 = 65. Layout 1 has file_number
        // group files, or one per sub-volume for 0 (8 + 1 = 9). Layout 2 has a coordinate file, a
        // connectivity file and a value file per step: 2 + 3 + 1 = 6.
        int files;          // as the ok line counts them, the summary included
        std::string note;   // how the values were read (--verbose)
    };
    // The five kinds belong to three components: kind 0, kinds 1 to 3 and kind 4. A component
    // number beyond them, here 9, selects nothing, and in layout 0 the check reports all 5 values
    // per node as it does without a selection. The notes ending in "found by their ranges" are for
    // trees where the check settles the order or choice of kinds by comparing the values with the
    // summary's ranges.
    const std::vector<Case> cases = {
        {0, "", 65, "value blocks of 5 values per node"},
        {0, "component=1\n", 65, "the value files hold kinds 1 .. 3 (found by their ranges)"},
        {0, "component=2\n", 65, "the value files hold kinds 4 .. 4"},
        {0, "component=9\n", 65, "value blocks of 5 values per node"},
        {1, "file_number=3\n", 4, "kind after kind (found by their ranges)"},
        {1, "file_number=0\ncomponent=0\n", 9, "the value files hold kinds 0 .. 0"},
        {1, "file_number=12\ncomponent=9\n", 13, "node after node (found by their ranges)"},
        {2, "", 6, "value blocks of 5 values per node"},
        {2, "component=1\n", 6, "rows of zeros stand for kinds that were not written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.file_type) + " " + c.extra);
        zt::TempDir dir;
        const std::string svi = tt::convert_hex(dir, "out", c.file_type, c.extra);
        // The notes looked for below on the reading of the values and on the boxes are asked for
        // with --verbose.
        tt::ToolRun r = run_tool({"--check", "--verbose", svi});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // A passing check writes its report to the standard output and leaves the error stream
        // empty.
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(contains(r.out, svi + ": ok: 8 sub-volumes, 3 steps, layout " + std::to_string(c.file_type) + ", " +
                                        std::to_string(c.files) + " files\n"))
            << r.out;
        EXPECT_TRUE(contains(r.out, c.note)) << r.out;
        EXPECT_TRUE(contains(r.out, "the sub-volume boxes are octree cells")) << r.out;
    }
}

// Every parameter file of every bundled example: all input families, a
// mixed mesh converted type by type, PLOT3D blocks merged, structured grids.
TEST(ToolCheck, PassesOnEveryBundledExample) {
    zt::TempDir dir;
    // Counts the summaries checked, so that the test cannot pass by finding no example or no
    // output.
    int summaries = 0;
    for (const auto& entry : zt::fs::directory_iterator(ZOLK_EXAMPLES_DIR)) {
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        for (const auto& file : zt::fs::directory_iterator(entry.path())) {
            const std::string p = file.path().filename().string();
            // rfind from position 0 can match at the start of the name only, which makes this a
            // prefix test: "params.txt" is taken, "my_param.txt" is not.
            if (p.rfind("param", 0) != 0 || file.path().extension() != ".txt") continue;
            SCOPED_TRACE(name + "/" + p);
            // Named after both the example and its parameter file, because one example may hold
            // several parameter files and their outputs must not mix.
            const std::string out = dir / (name + "_" + p);
            tt::convert_example(dir, out, name, p);
            for (const auto& f : zt::fs::directory_iterator(out)) {
                // One conversion may leave several summaries, since a mixed mesh gets one per
                // element type; every one of them is checked by itself.
                if (f.path().extension() != ".svi") continue;
                ++summaries;
                tt::ToolRun r = run_tool({"--check", f.path().string()});
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_TRUE(contains(r.out, f.path().string() + ": ok: ")) << r.out;
            }
        }
    }
    // ucd_ascii, field_uniform, ucd_binary, four element types of
    // ucd_mixed, plot3d, two STL, two VTK and two VTK XML data sets, two
    // element types of two Exodus II conversions, one OpenFOAM case.
    EXPECT_EQ(summaries, 19);
}

// An irregular 3-D field is divided by grid index.  Its sub-volume boxes are
// the extents of their nodes; a summary that gives the index box (0 .. dim
// - 1) as the bounding box, which the coordinates need not lie in, is no
// fault for such a grid.
TEST(ToolCheck, GridDividedInIndexSpaceMayKeepItsIndexBox) {
    zt::TempDir dir;
    zt::write_file(dir / "h.fld", "# AVS field file\nndim=3\ndim1=3\ndim2=2\ndim3=2\nnspace=3\nveclen=1\ndata=float\n"
                                  "field=irregular\ncoord 1 file=xyz.dat filetype=binary skip=0 stride=3\n"
                                  "coord 2 file=xyz.dat filetype=binary skip=4 stride=3\n"
                                  "coord 3 file=xyz.dat filetype=binary skip=8 stride=3\n"
                                  "variable 1 file=v.dat filetype=binary\n");
    zt::Bytes xyz, v;
    // Twelve nodes of a 3 x 2 x 2 grid, the first index running fastest. x is 0, -10, -20, y is 0
    // or 0.5 and z is 100 or 101, so the nodes lie far from the index box in z. Node 5, for
    // example, has n % 3 = 2, (5 / 3) % 2 = 1 and 5 / 6 = 0 and lies at (-20, 0.5, 100). The three
    // floats of a node are stored together, which is what the skips of 0, 4 and 8 bytes and the
    // stride of 3 in the field file describe.
    for (int n = 0; n < 12; ++n) {
        xyz.f32(-10.0f * static_cast<float>(n % 3)).f32(0.5f * static_cast<float>((n / 3) % 2));
        xyz.f32(100.0f + static_cast<float>(n / 6));
        v.f32(static_cast<float>(n));
    }
    zt::write_file(dir / "xyz.dat", xyz.bytes());
    zt::write_file(dir / "v.dat", v.bytes());
    zt::fs::create_directories(dir / "out");
    // One layer of division gives the 8 sub-volumes that appear in the file names below.
    zt::RunResult conv = zt::run_params(dir, "field_file=h.fld\nin_dir=" + dir.str() + "\nout_dir=" + (dir / "out") +
                                                 "\nout_prefix=case\nn_layer=1\nfile_type=0\n");
    ASSERT_EQ(conv.status, 0) << conv.err;
    const std::string svi = dir / "out/case.svi";
    tt::ToolRun r = run_tool({"--check", "--verbose", svi});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "every sub-volume box is the extent of its nodes")) << r.out;
    // The summary as converted passes without the index space note, so the same note further down
    // is due to the poked box alone.
    EXPECT_FALSE(contains(r.out, "divided in index space")) << r.out;

    // The three minima, then the three maxima: 0 and dim - 1 for the dimensions 3, 2 and 2.
    const float index_box[6] = {0, 0, 0, 2, 1, 1};
    // The bounding box is six consecutive floats that start at byte 36 of the summary, after nine
    // words of 4 bytes.
    for (int i = 0; i < 6; ++i) tt::poke(svi, 36 + 4 * i, index_box[i]);
    r = run_tool({"--check", "--verbose", svi});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "the nodes do not lie in the bounding box (0, 0, 0) .. (2, 1, 1): a structured grid "
                                "divided in index space"))
        << r.out;

    // A node moved out of its sub-volume's box is still found.
    tt::poke(dir / "out/case_0000001_0000008_coord.dat", 0, 55.0f);
    // The summary still holds the index box here. Accepting that box does not loosen the test of
    // elements against their own sub-volume's box. The upper x bound is printed as -0 because -10
    // times 0 is a negative zero in floating point.
    r = run_tool({"--check", svi});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, dir / "out/case_0000001_0000008_coord.dat: the first node (0) of element 1 lies at "
                                      "(55, 0, 100), outside the sub-volume's box (-20, 0, 100) .. (-0, 0.5, 101)"))
        << r.out;
}

// A VTK mesh of two element types is converted one type per pass, and each
// pass's summary takes its ranges over every point and cell of the file, so
// they are wider than its value files': no fault.  A value outside them is.
TEST(ToolCheck, SummaryRangesWiderThanTheValueFilesAreAccepted) {
    zt::TempDir dir;
    // A hexahedron (VTK type 12) on points 0 to 7 and a tetrahedron (type 10) on points 1, 8, 9
    // and 5. The point value p equals the point's number, so the hexahedron sees 0 .. 7 and the
    // tetrahedron 1 .. 9, while p over the file spans 0 .. 9.
    zt::write_file(dir / "m.vtk",
                   "# vtk DataFile Version 3.0\nmixed\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 10 float\n"
                   "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n2 0 0\n2 1 0\n"
                   "CELLS 2 14\n8 0 1 2 3 4 5 6 7\n4 1 8 9 5\nCELL_TYPES 2\n12\n10\n"
                   "POINT_DATA 10\nSCALARS p float 1\nLOOKUP_TABLE default\n0 1 2 3 4 5 6 7 8 9\n"
                   "CELL_DATA 2\nSCALARS c float 1\nLOOKUP_TABLE default\n100 200\n");
    zt::fs::create_directories(dir / "out");
    zt::RunResult conv = zt::run_params(dir, "vtk_file=m.vtk\nin_dir=" + dir.str() + "\nout_dir=" + (dir / "out") +
                                                 "\nout_prefix=m\nn_layer=0\nfile_type=0\n");
    ASSERT_EQ(conv.status, 0) << conv.err;
    // 04 is the tetrahedron's pass and 07 the hexahedron's. Each range of p is narrower than the
    // summary's 0 .. 9, at the lower end for the first and at the upper end for the second.
    for (const char* name : {"04-m.svi", "07-m.svi"}) {
        tt::ToolRun r = run_tool({"--check", "--verbose", dir / ("out/" + std::string(name))});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "the summary's ranges are wider than the value files'")) << r.out;
    }
    // The tetrahedron's pass holds points 1, 8, 9, 5 (p = 1 .. 9) of the
    // summary's 0 .. 9; a p of 10 lies outside.
    tt::poke(dir / "out/04-m_00000_0000001_0000001_value.dat", 0, 10.0f);
    tt::ToolRun r = run_tool({"--check", dir / "out/04-m.svi"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, dir / "out/04-m.svi: step 0 kind 0: the value files hold ")) << r.out;
    EXPECT_TRUE(contains(r.out, " .. 10, outside the summary's range 0 .. 9")) << r.out;
}

// A way to break a tree that passes, and the line the check must then print. The function gets the
// output directory without a trailing slash and changes the files in place.
struct Damage {
    const char* what;
    int file_type;
    std::string extra;
    std::function<void(const std::string& out)> apply;
    // Not always the file that was damaged: a value out of range is reported against the summary,
    // hex.svi, whose range it breaks.
    std::string file;      // the file the line must name, in the output directory
    std::string message;   // what the line says about it
};

TEST(ToolCheck, OneFaultGivesALineNamingTheFile) {
    // The sizes follow from 4-byte words. Sub-volume 5 has 12 nodes of 3 coordinates, 12 * 3 * 4 =
    // 144 bytes, and 4 cut off leave 140. A layout 2 value file holds 125 nodes of 5 values, 125 *
    // 5 * 4 = 2500 bytes, and 8 cut off leave 2492. Byte 8 of a layout 0 connectivity file is
    // entry 2, whereas in a layout 1 group file it is entry 0, as two header words come first.
    const std::vector<Damage> cases = {
        {"layout 0 value file missing", 0, "",
         [](const std::string& o) { zt::fs::remove(o + "/hex_00002_0000003_0000008_value.dat"); },
         "hex_00002_0000003_0000008_value.dat", "is missing"},
        {"layout 0 coordinates cut short", 0, "", [](const std::string& o) { tt::cut(o + "/hex_0000005_0000008_coord.dat", 4); },
         "hex_0000005_0000008_coord.dat", "holds 140 bytes, sub-volume 5's 12 nodes need 144"},
        {"layout 0 connectivity index", 0, "",
         [](const std::string& o) { tt::poke(o + "/hex_0000002_0000008_connect.dat", 8, int32_t{99}); },
         "hex_0000002_0000008_connect.dat",
         "entry 2 (element 1) gives node 99, outside the sub-volume's 18 nodes (0 .. 17); 1 entry is outside"},
        {"layout 0 KVSML not XML", 0, "",
         [](const std::string& o) { replace_in(o + "/hex_00003_0000001_0000008.kvsml", "</Node>", "</Nod>"); },
         "hex_00003_0000001_0000008.kvsml", "is not well-formed XML: line 12: mismatched tag"},
        {"layout 0 KVSML node count", 0, "",
         [](const std::string& o) { replace_in(o + "/hex_00001_0000001_0000008.kvsml", "nnodes=\"27\"", "nnodes=\"26\""); },
         "hex_00001_0000001_0000008.kvsml", "gives nnodes 26, the summary gives sub-volume 1 27 nodes"},
        {"layout 0 KVSML names another file", 0, "",
         [](const std::string& o) {
             // The new name is that of a coordinate file which does exist in the tree, so a test
             // for missing files would not notice it; the name has to be compared with the
             // sub-volume's own number.
             replace_in(o + "/hex_00002_0000004_0000008.kvsml", "0000004_0000008_coord", "0000003_0000008_coord");
         },
         "hex_00002_0000004_0000008.kvsml",
         "names hex_0000003_0000008_coord.dat as its coordinate file, the sub-volume's is hex_0000004_0000008_coord.dat"},
        {"layout 0 KVSML of all kinds over a selected component's values", 0, "component=1\n",
         [](const std::string& o) {
             // With component 1 selected the value files hold 3 values per node. The converted
             // veclen of 1 passes the check made before the damage; 5 would promise a reader all
             // kinds where only three are stored.
             replace_in(o + "/hex_00002_0000005_0000008.kvsml", "veclen=\"1\"", "veclen=\"5\"");
         },
         "hex_00002_0000005_0000008.kvsml", "gives veclen 5 (all kinds), but the value files hold 3 values per node"},
        {"layout 0 element outside its sub-volume", 0, "",
         [](const std::string& o) { tt::poke(o + "/hex_0000001_0000008_coord.dat", 0, 2.5f); },
         "hex_0000001_0000008_coord.dat",
         "the first node (0) of element 1 lies at (2.5, 0, 0), outside the sub-volume's box (0, 0, 0) .. (1.5, 1.5, 1.5)"},
        {"layout 0 value outside the summary's range", 0, "",
         [](const std::string& o) { tt::poke(o + "/hex_00001_0000001_0000008_value.dat", 0, 1000.0f); }, "hex.svi",
         "step 1 kind 0: the value files hold 110.25 .. 1000, outside the summary's range 110 .. 115.25"},
        {"layout 1 group file cut short", 1, "file_number=3\n",
         [](const std::string& o) { tt::cut(o + "/hex_0000002_0000003.dat", 4); }, "hex_0000002_0000003.dat",
         "holds 2964 bytes, but 3 steps of 5 values per node (as the other files give) need 2968"},
        {"layout 1 group file missing", 1, "file_number=3\n",
         [](const std::string& o) { zt::fs::remove(o + "/hex_0000003_0000003.dat"); }, "hex_0000003_0000003.dat",
         "is missing"},
        {"layout 1 group header", 1, "file_number=3\n",
         [](const std::string& o) { tt::poke(o + "/hex_0000002_0000003.dat", 0, int32_t{5}); }, "hex_0000002_0000003.dat",
         "its header starts at sub-volume 5 (from 0), but the file before it ends at 2"},
        {"layout 1 connectivity index", 1, "file_number=3\n",
         [](const std::string& o) { tt::poke(o + "/hex_0000001_0000003.dat", 8, int32_t{-1}); }, "hex_0000001_0000003.dat",
         "sub-volume 1: entry 0 (element 1) gives node -1, outside the sub-volume's 27 nodes"},
        {"layout 2 connectivity missing", 2, "", [](const std::string& o) { zt::fs::remove(o + "/hex_connect.dat"); },
         "hex_connect.dat", "is missing"},
        {"layout 2 value file cut short", 2, "", [](const std::string& o) { tt::cut(o + "/hex_00003_value.dat", 8); },
         "hex_00003_value.dat", "holds 2492 bytes, the summary's nodes with 5 values each need 2500"},
        {"layout 2 connectivity index", 2, "",
         // Sub-volume 2's records follow sub-volume 1's 8 elements of 8 nodes.
         [](const std::string& o) { tt::poke(o + "/hex_connect.dat", 4 * 64, int32_t{18}); }, "hex_connect.dat",
         "sub-volume 2: entry 0 (element 1) gives node 18, outside the sub-volume's 18 nodes (0 .. 17)"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        zt::TempDir dir;
        const std::string svi = tt::convert_hex(dir, "out", c.file_type, c.extra);
        // The tree must pass before it is damaged, otherwise the fault found afterwards could not
        // be put down to the damage.
        ASSERT_EQ(run_tool({"--check", svi}).status, 0);
        c.apply(dir / "out");
        tt::ToolRun r = run_tool({"--check", svi});
        EXPECT_EQ(r.status, 1);
        // One damage may lead to further lines, so the expected line is looked for anywhere in the
        // output.
        EXPECT_TRUE(contains(r.out, (dir / "out/") + c.file + ": " + c.message)) << r.out;
        // Whatever else is printed, every line has to begin with a path inside the output
        // directory.
        for (const std::string& line : r.lines()) EXPECT_EQ(line.rfind(dir / "out/", 0), 0u) << line;
        // The closing count of problems goes to the error stream, apart from the lines that name
        // files.
        EXPECT_TRUE(contains(r.err, "zolk_filter --check: ")) << r.err;
        EXPECT_TRUE(contains(r.err, " found\n")) << r.err;
    }
}

// A tree broken everywhere stops at the problem limit instead of listing
// every file.
TEST(ToolCheck, StopsAfterAHundredProblems) {
    zt::TempDir dir;
    // Two layers give 64 sub-volumes. With 3 steps that is 64 * 3 = 192 KVSML files, and removing
    // them leaves well over 100 problems to report.
    const std::string svi = tt::convert_hex(dir, "out", 0, "n_layer=2\n");
    for (const auto& f : zt::fs::directory_iterator(dir / "out"))
        if (f.path().extension() == ".kvsml") zt::fs::remove(f.path());
    tt::ToolRun r = run_tool({"--check", svi});
    EXPECT_EQ(r.status, 1);
    // The 100 problems and the line that says the check stopped.
    ASSERT_EQ(r.lines().size(), 101u);
    EXPECT_EQ(r.lines().back(), svi + ": stopped after 100 problems");
}

// Random damage -- words overwritten, files cut short or removed, counts of
// the summary shifted -- never crashes a tool or reads outside a file (the
// sanitizer build would stop): each ends with 0 or 1, and 0 only with "ok".
TEST(ToolCheck, RandomlyDamagedTreesNeverCrashTheTools) {
    for (int layout = 0; layout <= 2; ++layout) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        zt::TempDir dir;
        const std::string pristine = dir / "pristine";
        tt::convert_hex(dir, "pristine", layout, layout == 1 ? "file_number=3\n" : "");
        std::vector<std::string> names;
        for (const auto& f : zt::fs::directory_iterator(pristine)) names.push_back(f.path().filename().string());
        // A directory is listed in no fixed order. Sorting makes a random index mean the same file
        // in each run, so a failing round can be repeated from the fixed seed.
        std::sort(names.begin(), names.end());
        std::mt19937 rng(20240 + layout);
        // A number from 0 to n - 1. n must be at least 1, since n - 1 would wrap round for 0; the
        // size test in the loop keeps this for the picks that depend on a file's length.
        auto pick = [&](size_t n) { return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
        // Values at and next to the number of sub-volumes, a negative index, and the two extremes
        // of the type, where sizes computed from a count grow largest.
        const int32_t words[] = {-1, 0, 1, 7, 8, 1000, INT_MAX, INT_MIN};
        for (int round = 0; round < 80; ++round) {
            const std::string work = dir / "work";
            // Each round starts from an undamaged copy, so damages add up within a round but not
            // from one round to the next.
            zt::fs::remove_all(work);
            zt::fs::copy(pristine, work);
            std::string done;
            // One to three damages, all applied to the same tree.
            for (int d = 0, n = 1 + static_cast<int>(pick(3)); d < n; ++d) {
                const int kind = static_cast<int>(pick(4));
                const std::string name = kind == 3 ? "hex.svi" : names[pick(names.size())];
                const std::string path = work + "/" + name;
                const std::string bytes = zt::read_file(path);
                // An earlier damage of this round may have removed the file or left less than one
                // word of it. Such a file is passed over, which also keeps the word count picked
                // from below above zero.
                if (!zt::exists(path) || bytes.size() < 4) continue;
                done += std::to_string(kind) + ":" + name + " ";
                if (kind == 0) {
                    // Any whole word of the file, at a multiple of 4 bytes.
                    tt::poke(path, static_cast<int64_t>(4 * pick(bytes.size() / 4)), words[pick(8)]);
                } else if (kind == 1) {
                    // The new length is between 0 and one byte less than the old, so the file does
                    // get shorter and may end up empty or in the middle of a word.
                    zt::write_file(path, bytes.substr(0, pick(bytes.size())));
                } else if (kind == 2) {
                    zt::fs::remove(path);
                } else {  // a count of the summary: the header or a sub-volume's
                    // Words 0 to 8 are the header. The six words of the bounding box, 9 to 14, are
                    // skipped, so a pick of 9 becomes word 15 at byte 60 and the largest pick, 24,
                    // becomes word 30 at byte 120.
                    const size_t word = pick(9 + 16), at = 4 * (word < 9 ? word : word + 6);
                    if (at + 4 > bytes.size()) continue;  // cut short by an earlier damage
                    int32_t v;
                    std::memcpy(&v, bytes.data() + at, 4);
                    // Shifts the count by -2 to 2. Small errors stay plausible and get further
                    // into a tool than a wild number does; a shift of 0 leaves the file unchanged.
                    tt::poke(path, static_cast<int64_t>(at), v + static_cast<int32_t>(pick(5)) - 2);
                }
            }
            SCOPED_TRACE(done);
            const std::string svi = work + "/hex.svi";
            tt::ToolRun check = run_tool({"--check", svi});
            ASSERT_TRUE(check.status == 0 || check.status == 1) << check.out << check.err;
            // A round may pass, as an overwritten word can get the value it already had or one
            // that is just as valid. The check must then have said so with its ok line.
            if (check.status == 0) {
                EXPECT_TRUE(contains(check.out, ": ok: ")) << check.out;
            }
            // The other tools read the same damaged tree without a check before them, so they have
            // to cope with it by themselves.
            tt::ToolRun exported = run_tool({"--export", svi, dir / "x.vtm"});
            ASSERT_TRUE(exported.status == 0 || exported.status == 1) << exported.err;
            tt::ToolRun info = run_tool({"--info", "--json", svi});
            ASSERT_TRUE(info.status == 0 || info.status == 1) << info.err;
        }
    }
}

TEST(ToolCheck, ExecutableExitStatus) {
    zt::TempDir dir;
    const std::string svi = tt::convert_hex(dir, "out", 2);
    // Runs the built program itself through the shell. The paths are in single quotes, and both
    // streams go to one file that each run overwrites. The result is -1 when the command did not
    // exit normally, which equals neither status expected below.
    auto run = [&](const std::string& args) {
        const std::string cmd = std::string("'") + ZOLK_FILTER_EXE + "' " + args + " > '" + (dir / "stdout") + "' 2>&1";
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    EXPECT_EQ(run("--check '" + svi + "'"), 0);
    zt::fs::remove(dir / "out/hex_00001_value.dat");
    EXPECT_EQ(run("--check '" + svi + "'"), 1);
    // Reads what the second run wrote, the one made after the value file of step 1 was removed.
    EXPECT_TRUE(contains(zt::read_file(dir / "stdout"), dir / "out/hex_00001_value.dat: is missing"));
}

}  // namespace
