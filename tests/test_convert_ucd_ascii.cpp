// End-to-end conversions of small AVS UCD ascii data sets built here, the
// output checked byte by byte against values worked out by hand.
//
// The mesh: six nodes with ids 10 ... 60 in the box (0,0,0)-(2,2,2) and three
// tetrahedra.  Node 60 lies at (1,1,1), on all three midplanes of the box.
//
//   index id  position        element  corners (ids)   first node's octant
//   0     10  (0,0,0)         1        10 20 30 40     0 (straddles 1, 3, 7)
//   1     20  (2,0,0)         2        50 20 30 60     5
//   2     30  (0,2,0)         3        60 50 40 20     0 (on the midplanes)
//   3     40  (0,0,2)
//   4     50  (2,2,2)
//   5     60  (1,1,1)
//
// Values of step s: node component "pressure" = 10 s + (index + 1); element
// component "temp" = 100 s + element number, averaged onto the nodes.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Indexed by node index from 0, not by the ids of the file. The rows must agree with the node
// lines of geometry_section; all coordinates are small integers, so the floats compare exactly.
const float kCoords[6][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {2, 2, 2}, {1, 1, 1}};

// The node argument is an index from 0: step 2 at index 5 (id 60) gives 20 + 5 + 1 = 26.
// data_section writes the same numbers as text, so the two formulas must change together.
float pressure(int step, int node) { return static_cast<float>(10 * step + node + 1); }

// The element temperatures averaged over the elements at each node.
float temp(int step, int node) {
    // The offsets follow from the connectivity: index 2 (id 30) is a corner of elements 1 and 2,
    // hence (1 + 2) / 2 = 1.5, and index 4 (id 50) of elements 2 and 3, hence 2.5. Changing an
    // element's corners means working them out again. Halves are exact in single precision.
    const float base = 100.0f * static_cast<float>(step);
    const float offset[6] = {1, 2, 1.5f, 2, 2.5f, 2.5f};
    return base + offset[node];
}

// The corners are given as ids, which differ from the indices that the outputs hold: element 2,
// written 50 20 30 60, stands for the indices 4 1 2 5.
std::string geometry_section() {
    return "6 3\n"
           "10 0 0 0\n20 2 0 0\n30 0 2 0\n40 0 0 2\n50 2 2 2\n60 1 1 1\n"
           "1 1 tet 10 20 30 40\n"
           "2 1 tet 50 20 30 60\n"
           "3 1 tet 60 50 40 20\n";
}

// The first line announces one value per node and one per element. Each of the two blocks then
// gives its component count and length, a line with label and unit, and one row per id.
std::string data_section(int step) {
    std::string text = "1 1\n1 1\npressure,Pa\n";
    const int ids[6] = {10, 20, 30, 40, 50, 60};
    // Node rows are keyed by the ids 10 to 60, while the values follow the index; step 2 begins
    // with "10 21".
    for (int i = 0; i < 6; ++i) text += std::to_string(ids[i]) + " " + std::to_string(10 * step + i + 1) + "\n";
    text += "1 1\ntemp,K\n";
    for (int e = 1; e <= 3; ++e) text += std::to_string(e) + " " + std::to_string(100 * step + e) + "\n";
    return text;
}

// Mode "data": only block 1 holds the geometry.
std::string step_list(int steps) {
    std::string text = "# three tetrahedra\n" + std::to_string(steps) + "\ndata\n";
    for (int s = 1; s <= steps; ++s) {
        text += "step" + std::to_string(s) + " time=" + std::to_string(s) + ".0\n";
        // Later blocks hold data alone, so a conversion that starts at step 2 still depends on the
        // block of step 1 for its mesh.
        if (s == 1) text += geometry_section();
        text += data_section(s);
    }
    return text;
}

class ConvertUcdAscii : public zt::ConversionTest {
protected:
    // Runs one conversion and hands back its status and messages without checking them. The
    // settings are appended as they are, so each one needs its own line end. Output of an earlier
    // call in the same test is not removed here.
    zt::RunResult convert(const std::string& inp, const std::string& settings) {
        zt::write_file(dir / "mesh.inp", inp);
        return zt::run_params(dir, "in_dir=" + dir.str() + "\nucd_inp=mesh.inp\nout_dir=" + (dir / "out") +
                                       "\nout_prefix=case\n" + settings);
    }
};

// Writes x, y, z per node in the order listed, 12 bytes a node: six nodes make 72 bytes and four
// make 48, the sizes the layout tests pass to raw().
zt::Bytes coords_of(std::initializer_list<int> nodes) {
    zt::Bytes b;
    for (int n : nodes) b.f32(kCoords[n][0]).f32(kCoords[n][1]).f32(kCoords[n][2]);
    return b;
}

// All kinds, kind after kind, over the listed nodes.
zt::Bytes kind_major(int step, std::initializer_list<int> nodes) {
    // For step 2 and nodes 1, 2, 4, 5 this gives 22 23 25 26 and then 202 201.5 202.5 202.5. Two
    // kinds take 8 bytes a node, so six nodes make 48 bytes and four make 32.
    zt::Bytes b;
    for (int n : nodes) b.f32(pressure(step, n));
    for (int n : nodes) b.f32(temp(step, n));
    return b;
}

// The sub-volume number counts from 1 here. The value file's name carries the step, the coordinate
// and connection files' names do not, because the steps share one geometry. The text is compared
// byte by byte, so even the two spaces after type="uint" matter.
std::string kvsml(int step, int subvol, int nvolumes, int nnodes, int veclen, int ncells) {
    char value[64], geom[64];
    std::snprintf(value, sizeof value, "case_%05d_%07d_%07d", step, subvol, nvolumes);
    std::snprintf(geom, sizeof geom, "case_%07d_%07d", subvol, nvolumes);
    return std::string("<?xml version=\"1.0\" ?>\n<KVSML>\n    <Object type=\"UnstructuredVolumeObject\">\n") +
           "        <UnstructuredVolumeObject cell_type=\"tetrahedra\">\n" + "            <Node nnodes=\"" +
           std::to_string(nnodes) + "\">\n" + "                <Value veclen=\"" + std::to_string(veclen) + "\">\n" +
           "                    <DataArray type=\"float\" file=\"" + value + "_value.dat\" format=\"binary\" />\n" +
           "                </Value>\n                <Coord>\n" +
           "                    <DataArray type=\"float\" file=\"" + geom + "_coord.dat\" format=\"binary\" />\n" +
           "                </Coord>\n            </Node>\n" + "            <Cell ncells=\"" +
           std::to_string(ncells) + "\">\n                <Connection>\n" +
           "                    <DataArray type=\"uint\"  file=\"" + geom + "_connect.dat\" format=\"binary\" />\n" +
           "                </Connection>\n            </Cell>\n        </UnstructuredVolumeObject>\n" +
           "    </Object>\n</KVSML>\n";
}

// The octree boxes of the eight children of (0,0,0)-(2,2,2).
zt::Bytes child_boxes() {
    // A 1 selects the upper half on that axis, in the order x, y, z. Row 5 is upper on all three
    // and so gives the box (1,1,1)-(2,2,2); the row order is the sub-volume order.
    const int upper[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}};
    zt::Bytes b;
    for (const auto& u : upper) {
        // The minimum corner goes first, then the maximum: 24 bytes a box and 192 for all eight.
        for (int a = 0; a < 3; ++a) b.f32(u[a] ? 1.0f : 0.0f);
        for (int a = 0; a < 3; ++a) b.f32(u[a] ? 2.0f : 1.0f);
    }
    return b;
}

// Minimum and maximum of each kind, step after step, 16 bytes a step. Pressure rises with the node
// index, so its extremes sit at nodes 0 and 5; temp is lowest at node 0 and highest at node 4,
// which ties with node 5. Step 2 gives 21 26 201 202.5.
zt::Bytes value_ranges(std::initializer_list<int> steps) {
    zt::Bytes b;
    for (int s : steps) b.f32(pressure(s, 0)).f32(pressure(s, 5)).f32(temp(s, 0)).f32(temp(s, 4));
    return b;
}

TEST_F(ConvertUcdAscii, LayoutZeroWritesEverySubvolumeAndStep) {
    const zt::RunResult r = convert(step_list(3), "start_step=2\nend_step=3\nn_layer=1\nfile_type=0\n");
    ASSERT_EQ(r.status, 0) << r.err;

    // Sub-volume 1 holds elements 1 and 3 and all six nodes; sub-volume 6
    // holds element 2 with nodes 1, 2, 4, 5 (global indices from 0).
    EXPECT_EQ(out("case_0000001_0000008_coord.dat"), coords_of({0, 1, 2, 3, 4, 5}).bytes());
    // Connections hold positions in the sub-volume's own node list. This list has all six nodes,
    // so here they equal the global indices.
    EXPECT_EQ(out("case_0000001_0000008_connect.dat"), zt::Bytes().i32s({0, 1, 2, 3, 5, 4, 3, 1}).bytes());
    EXPECT_EQ(out("case_0000006_0000008_coord.dat"), coords_of({1, 2, 4, 5}).bytes());
    // Element 2 has the global indices 4 1 2 5; in the list 1, 2, 4, 5 these stand at positions 2
    // 0 1 3.
    EXPECT_EQ(out("case_0000006_0000008_connect.dat"), zt::Bytes().i32s({2, 0, 1, 3}).bytes());
    for (int step : {2, 3}) {
        char name[64];
        std::snprintf(name, sizeof name, "case_%05d_0000001_0000008", step);
        EXPECT_EQ(out(std::string(name) + ".kvsml"), kvsml(step, 1, 8, 6, 2, 2));
        EXPECT_EQ(out(std::string(name) + "_value.dat"), kind_major(step, {0, 1, 2, 3, 4, 5}).bytes());
        std::snprintf(name, sizeof name, "case_%05d_0000006_0000008", step);
        EXPECT_EQ(out(std::string(name) + "_value.dat"), kind_major(step, {1, 2, 4, 5}).bytes());
        // An empty sub-volume still gets its files.
        std::snprintf(name, sizeof name, "case_%05d_0000002_0000008", step);
        EXPECT_EQ(out(std::string(name) + ".kvsml"), kvsml(step, 2, 8, 0, 2, 0));
        // Existence is checked separately from the contents, so that the empty result below
        // belongs to a file that was really written.
        EXPECT_TRUE(has(std::string(name) + "_value.dat"));
        EXPECT_EQ(out(std::string(name) + "_value.dat"), "");
    }
    // Step 1 supplies the geometry but lies before start_step, so it gets no output of its own.
    EXPECT_FALSE(has("case_00001_0000001_0000008.kvsml"));
    EXPECT_EQ(out("case_0000002_0000008_coord.dat"), "");

    zt::Bytes svi;
    // Nine integers: nodes, elements, element type, file_type, number of group files (0 in this
    // layout), kinds, first step, last step, sub-volumes. The six floats of the overall box fill
    // words 9 to 14, so the counts start at word 15.
    svi.i32s({6, 3, 4, 0, 0, 2, 2, 3, 8}).f32s({0, 0, 0, 2, 2, 2});
    // Node counts of all sub-volumes come first, then element counts. The nodes add up to 10
    // although the mesh has 6, because nodes 1, 2, 4 and 5 are listed in both occupied
    // sub-volumes.
    svi.i32s({6, 0, 0, 0, 0, 4, 0, 0}).i32s({2, 0, 0, 0, 0, 1, 0, 0});
    // The temporaries live until the end of the full expression, so the pointer from data() stays
    // valid during the call. Keeping it in a variable for a later statement would leave it
    // dangling.
    svi.raw(child_boxes().bytes().data(), child_boxes().size());
    svi.raw(value_ranges({2, 3}).bytes().data(), value_ranges({2, 3}).size());
    EXPECT_EQ(out("case.svi"), svi.bytes());

    // The phases in their order.
    const char* order[] = {"#### m_nsteps         = 2, m_nvolumes  = 8\n", "  total number of elements    :          3\n",
                           "|||| set sub-volume informations start.\n", "     rank_nodes  : 10, rank_elems  : 3\n",
                           "|||| output (file_type=0) start.\n",        "|||| output svi file end.\n",
                           ":::: time_step 2 start.\n",                  ":::: time_step 3 end.\n",
                           "Fparam.file_type 0\n"};
    // Each search starts where the previous line was found, so a line that is present but comes
    // too early in the log fails the test.
    size_t at = 0;
    for (const char* line : order) {
        const size_t found = r.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
}

TEST_F(ConvertUcdAscii, DepthTwoAndDepthZero) {
    // Depth 2: element 1 in sub-volume 0, element 3 (first node on every
    // midplane of the root, inside child 0's upper octant) in 0*8+5, element
    // 2 in 5*8+5.
    zt::RunResult r = convert(step_list(2), "start_step=1\nend_step=2\nn_layer=2\nfile_type=0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // File numbers are the sub-volume numbers plus one: 0, 5 and 45 become 0000001, 0000006 and
    // 0000046 of 8 * 8 = 64.
    EXPECT_EQ(out("case_0000001_0000064_coord.dat"), coords_of({0, 1, 2, 3}).bytes());
    // Element 3 has the global indices 5 4 3 1, which in the list 1, 3, 4, 5 stand at positions 3
    // 2 1 0.
    EXPECT_EQ(out("case_0000006_0000064_connect.dat"), zt::Bytes().i32s({3, 2, 1, 0}).bytes());
    EXPECT_EQ(out("case_0000006_0000064_coord.dat"), coords_of({1, 3, 4, 5}).bytes());
    EXPECT_EQ(out("case_0000046_0000064_coord.dat"), coords_of({1, 2, 4, 5}).bytes());
    EXPECT_EQ(out("case_00002_0000046_0000064_value.dat"), kind_major(2, {1, 2, 4, 5}).bytes());
    const std::vector<int32_t> svi = zt::ints_of(out("case.svi"));
    ASSERT_GE(svi.size(), 15u + 128u);
    // The 15 header words and 64 node counts come before the element counts. Three sub-volumes
    // hold one element each and the other 61 hold none.
    for (int v = 0; v < 64; ++v) EXPECT_EQ(svi[15 + 64 + v], v == 0 || v == 5 || v == 45 ? 1 : 0) << v;

    // Depth 0: one sub-volume with the mesh's own connectivity.
    empty_out_dir();
    r = convert(step_list(2), "start_step=1\nend_step=2\nn_layer=0\nfile_type=0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // All six nodes are in the one list, so the local positions are the global indices and the
    // elements keep their file order.
    EXPECT_EQ(out("case_0000001_0000001_connect.dat"), zt::Bytes().i32s({0, 1, 2, 3, 4, 1, 2, 5, 5, 4, 3, 1}).bytes());
    EXPECT_EQ(out("case_00001_0000001_0000001_value.dat"), kind_major(1, {0, 1, 2, 3, 4, 5}).bytes());
}

TEST_F(ConvertUcdAscii, ComponentSelectsTheValueBlock) {
    struct Case {
        int component;
        int veclen;
        zt::Bytes expected;
    } cases[] = {
        // Component 1 (temp): its one kind, node after node.
        {1, 1, zt::Bytes().f32s({temp(2, 1), temp(2, 2), temp(2, 4), temp(2, 5)})},
        // A component number beyond the components: every kind, node after node.
        {7, 1,
         zt::Bytes().f32s({pressure(2, 1), temp(2, 1), pressure(2, 2), temp(2, 2), pressure(2, 4), temp(2, 4),
                           pressure(2, 5), temp(2, 5)})},
    };
    // Both runs write the same file names and the directory is not emptied in between; the second
    // run's files replace those of the first.
    for (const Case& c : cases) {
        const zt::RunResult r = convert(step_list(2), "start_step=2\nend_step=2\nn_layer=1\nfile_type=0\ncomponent=" +
                                                          std::to_string(c.component) + "\n");
        ASSERT_EQ(r.status, 0) << r.err;
        // Sub-volume 6 holds nodes 1, 2, 4 and 5, so component 1 leaves four floats: 202 201.5
        // 202.5 202.5.
        EXPECT_EQ(out("case_00002_0000006_0000008_value.dat"), c.expected.bytes()) << "component " << c.component;
        EXPECT_EQ(out("case_00002_0000006_0000008.kvsml"), kvsml(2, 6, 8, 4, c.veclen, 1));
    }
}

// Eight sub-volumes in three files make runs of 3, 3 and 2. A file holds the first and last
// sub-volume number counted from 0, then connections, coordinates and the values of each step.
TEST_F(ConvertUcdAscii, LayoutOneGroupsSubvolumesIntoFiles) {
    const zt::RunResult r =
        convert(step_list(3), "start_step=2\nend_step=3\nn_layer=1\nfile_type=1\nfile_number=3\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Group 1: sub-volumes 0-2, of which only 0 has nodes.
    zt::Bytes g1;
    // The file comes to 8 bytes of header, 32 of connections, 72 of coordinates and 2 * 48 of
    // values, 208 in all.
    g1.i32s({0, 2}).i32s({0, 1, 2, 3, 5, 4, 3, 1});
    g1.raw(coords_of({0, 1, 2, 3, 4, 5}).bytes().data(), 72);
    for (int s : {2, 3}) g1.raw(kind_major(s, {0, 1, 2, 3, 4, 5}).bytes().data(), 48);
    EXPECT_EQ(out("case_0000001_0000003.dat"), g1.bytes());
    // Group 2: sub-volumes 3-5.
    zt::Bytes g2;
    // Of this group only sub-volume 5 has an element, and its connections count from the start of
    // its own node list.
    g2.i32s({3, 5}).i32s({2, 0, 1, 3});
    g2.raw(coords_of({1, 2, 4, 5}).bytes().data(), 48);
    for (int s : {2, 3}) g2.raw(kind_major(s, {1, 2, 4, 5}).bytes().data(), 32);
    EXPECT_EQ(out("case_0000002_0000003.dat"), g2.bytes());
    // Group 3: sub-volumes 6-7, no nodes: the header alone.
    EXPECT_EQ(out("case_0000003_0000003.dat"), zt::Bytes().i32s({6, 7}).bytes());
    const std::vector<int32_t> svi = zt::ints_of(out("case.svi"));
    ASSERT_GE(svi.size(), 9u);
    EXPECT_EQ(svi[3], 1);
    // Word 4 holds the number of group files, which is 0 in the summary of layout 0.
    EXPECT_EQ(svi[4], 3);
    EXPECT_FALSE(has("case_0000001_0000008_coord.dat"));
}

// Sub-volumes follow one another in ascending order within each file, and those without nodes add
// no bytes. Only the value files are separate for each step.
TEST_F(ConvertUcdAscii, LayoutTwoWritesOneFileOfEachKind) {
    const zt::RunResult r = convert(step_list(3), "start_step=2\nend_step=3\nn_layer=1\nfile_type=2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    zt::Bytes coord = coords_of({0, 1, 2, 3, 4, 5});
    coord.raw(coords_of({1, 2, 4, 5}).bytes().data(), 48);
    EXPECT_EQ(out("case_coord.dat"), coord.bytes());
    // The last four entries start again from the second sub-volume's own first node; they are not
    // shifted by the six nodes before them.
    EXPECT_EQ(out("case_connect.dat"), zt::Bytes().i32s({0, 1, 2, 3, 5, 4, 3, 1, 2, 0, 1, 3}).bytes());
    for (int s : {2, 3}) {
        // Kinds are grouped within a sub-volume, not across the file: both kinds of the first
        // sub-volume come before any value of the second.
        zt::Bytes values = kind_major(s, {0, 1, 2, 3, 4, 5});
        values.raw(kind_major(s, {1, 2, 4, 5}).bytes().data(), 32);
        // The four zeros give the five-digit step number for one-digit steps only.
        EXPECT_EQ(out("case_0000" + std::to_string(s) + "_value.dat"), values.bytes()) << s;
    }
    EXPECT_EQ(zt::ints_of(out("case.svi"))[3], 2);
}

TEST_F(ConvertUcdAscii, SummaryOfOneSubvolumeTwoKindsAndThreeStepsIs140Bytes) {
    const zt::RunResult r = convert(step_list(7), "start_step=5\nend_step=7\nn_layer=0\nfile_type=0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    zt::Bytes svi;
    // The header and overall box take 60 bytes, the two counts 8 and the single sub-volume's box
    // 24, which makes 92; three steps of 16 bytes bring it to 140.
    svi.i32s({6, 3, 4, 0, 0, 2, 5, 7, 1}).f32s({0, 0, 0, 2, 2, 2}).i32(6).i32(3).f32s({0, 0, 0, 2, 2, 2});
    svi.raw(value_ranges({5, 6, 7}).bytes().data(), 48);
    ASSERT_EQ(svi.size(), 140u);
    EXPECT_EQ(out("case.svi"), svi.bytes());
}

TEST_F(ConvertUcdAscii, MixedMeshIsConvertedPerElementType) {
    // A tetrahedron and a hexahedron without asking for per-type passes.
    const std::string inp =
        "1\ndata\nstep1\n12 2\n"
        "1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n"
        "5 2 0 0\n6 3 0 0\n7 3 1 0\n8 2 1 0\n9 2 0 1\n10 3 0 1\n11 3 1 1\n12 2 1 1\n"
        "1 1 tet 1 2 3 4\n2 1 hex 5 6 7 8 9 10 11 12\n"
        "1 0\n1 1\np,\n1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n8 8\n9 9\n10 10\n11 11\n12 12\n";
    const zt::RunResult r = convert(inp, "start_step=1\nend_step=1\nn_layer=0\nfile_type=0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.log.find("converting it per element type"), std::string::npos);
    EXPECT_EQ(out("04-case_0000001_0000001_connect.dat"), zt::Bytes().i32s({0, 1, 2, 3}).bytes());
    // Ids 5 to 12 become 0 to 7: each pass numbers the nodes its own elements use, starting from
    // 0.
    EXPECT_EQ(out("07-case_0000001_0000001_connect.dat"), zt::Bytes().i32s({0, 1, 2, 3, 4, 5, 6, 7}).bytes());
    // Each node's value equals its id, so 5 to 12 shows that the tetrahedron's four nodes are left
    // out of this pass.
    EXPECT_EQ(out("07-case_00001_0000001_0000001_value.dat"),
              zt::Bytes().f32s({5, 6, 7, 8, 9, 10, 11, 12}).bytes());
    EXPECT_NE(out("07-case_00001_0000001_0000001.kvsml").find("cell_type=\"hexahedra\""), std::string::npos);
    EXPECT_EQ(zt::ints_of(out("04-case.svi"))[2], 4);
    EXPECT_EQ(zt::ints_of(out("07-case.svi"))[2], 7);
    // The summaries exist per element type only, under the prefixes 04- and 07-.
    EXPECT_FALSE(has("case.svi"));
    // The per-type input files of the step are deleted after use.
    EXPECT_FALSE(has("04-case00001"));
    EXPECT_FALSE(has("07-case00001"));
}

TEST_F(ConvertUcdAscii, FailedConversionsExitWithStatusOne) {
    struct Case {
        std::string inp;
        const char* message;
    } cases[] = {
        // A corner naming a node id that no node carries.
        {"1\ndata\nstep1\n4 1\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n1 1 tet 1 2 3 99\n0 0\n", "99"},
        // No step list at all.
        {"", "read_ucd_inp_file error.\n"},
    };
    for (const Case& c : cases) {
        const zt::RunResult r = convert(c.inp, "start_step=1\nend_step=1\nn_layer=0\nfile_type=0\n");
        EXPECT_EQ(r.status, 1) << c.inp;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A failed conversion must leave no summary behind. Neither case writes one, so the cases
        // can share the output directory.
        EXPECT_FALSE(has("case.svi"));
    }
}

TEST_F(ConvertUcdAscii, ClassicSamplesConvertWithTheirCountsAndBox) {
    const std::string samples = zt::samples_dir();
    // The samples may be absent on a machine; the test is then reported as skipped, not as failed.
    if (samples.empty()) GTEST_SKIP() << "no samples";
    struct Case {
        const char* file;
        int nodes, elements, type;
        // Minimum corner, then maximum corner, in the order of the summary's words 9 to 14.
        std::vector<float> box;
    } cases[] = {
        {"lagrit_hex9_node_cell_data.inp", 32, 9, 7, {0, 0, -1, 3, 3, 1}},
        {"lagrit_prism200.inp", 242, 200, 6, {0, 0, 0, 1, 1, 0.1f}},
        {"lagrit_tet216_node_cell_data.inp", 83, 216, 4, {0, 0, -1, 3, 3, 1}},
        {"lagrit_tri64_padded_ids.inp", 41, 64, 2, {0, 0, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        // All samples write to the same prefix, so a summary left by the previous one could
        // otherwise be read as this one's.
        empty_out_dir();
        const zt::RunResult r = zt::run_params(dir, "in_dir=" + samples + "/ucd\nucd_inp=" + c.file + "\nout_dir=" +
                                                        (dir / "out") +
                                                        "\nout_prefix=case\nstart_step=1\nend_step=1\nn_layer=1\n");
        ASSERT_EQ(r.status, 0) << c.file << "\n" << r.err;
        const std::string svi_bytes = out("case.svi");
        const std::vector<int32_t> svi = zt::ints_of(svi_bytes);
        // With eight sub-volumes the counts end at 9 + 6 + 8 + 8 = 31 words, the last that this
        // test reads.
        ASSERT_GE(svi.size(), 31u) << c.file;
        EXPECT_EQ(svi[0], c.nodes) << c.file;
        EXPECT_EQ(svi[1], c.elements) << c.file;
        EXPECT_EQ(svi[2], c.type) << c.file;
        const std::vector<float> f = zt::floats_of(svi_bytes);
        EXPECT_EQ(std::vector<float>(f.begin() + 9, f.begin() + 15), c.box) << c.file;
        // An element belongs to exactly one sub-volume, so the counts from word 23 must add up to
        // the mesh's total. Node counts would not, since neighbouring sub-volumes both list a
        // shared node.
        int64_t elements = 0;
        for (int v = 0; v < 8; ++v) elements += svi[23 + v];
        EXPECT_EQ(elements, c.elements) << c.file;
    }
}

}  // namespace
