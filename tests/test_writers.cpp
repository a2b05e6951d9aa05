// Writers of one data set: element and node records, value blocks, KVSML
// text, the .svi summary and failing writes.
#include <unistd.h>

#include "driver/validate.h"
#include "test_writers_fixture.h"
#include "write/filter_writers_private.h"

using namespace zt;

namespace {

// A data set whose single sub-volume is given by its node list, for the
// value writers, which read only the node list and the values.
void use_node_list(ConvertState& state, std::vector<int32_t> list) {
    // The member is filled before its size is read, because `list` is empty-handed after the move.
    // One count in the second vector makes the data set a single sub-volume.
    state.m_subvolume_nodes = std::move(list);
    state.m_nodes_per_subvolume = {static_cast<int32_t>(state.m_subvolume_nodes.size())};
}

// Expected values with all nodes of one kind together, then the next kind. Each number encodes its
// origin as 1000 * step + 10 * node + kind, with nodes counted from 0: step 1, node 3, kind 1
// gives 1031. The digits stay readable while there are fewer than ten kinds, so a misplaced value
// shows where it came from.
std::vector<float> kind_major(const std::vector<int32_t>& nodes, int first, int count, int step) {
    std::vector<float> v;
    for (int k = first; k < first + count; ++k)
        for (int32_t n : nodes) v.push_back(1000.0f * step + 10.0f * n + k);
    return v;
}

// The same numbers with the loops exchanged: all requested kinds of one node are adjacent. For a
// single kind both helpers give the same sequence.
std::vector<float> node_major(const std::vector<int32_t>& nodes, int first, int count, int step) {
    std::vector<float> v;
    for (int32_t n : nodes)
        for (int k = first; k < first + count; ++k) v.push_back(1000.0f * step + 10.0f * n + k);
    return v;
}

}  // namespace

// The connection is deliberately unsorted and skips nodes, so that global numbers, connection
// order and local indices all differ. A writer that confused any two of them would give another
// record.
TEST_F(WriterTest, ElementRecordsUseLocalIndicesInNodeListOrder) {
    DataSet ds;
    ds.nnodes = 12;
    ds.coords = line_coords(12);
    ds.connections = {7, 3, 9, 12};
    ds.subvolume_elems = {{0}};
    apply(ds);
    map_nodes(0);
    ASSERT_TRUE(write_geom(conv(), conv().output, records(), 1, 1, 0, 1, 4, 0, 0)) << err();
    // Connections count nodes from 1, records count from 0 within the sub-volume's list. Node 7 is
    // second in the ascending list and becomes 1, node 3 is first and becomes 0, and 9 and 12
    // become 2 and 3.
    EXPECT_EQ(ints("case_0000001_0000001_connect.dat"), (std::vector<int32_t>{1, 0, 2, 3}));
    // The node records follow the ascending node list: nodes 3, 7, 9, 12.
    EXPECT_EQ(floats("case_0000001_0000001_coord.dat"),
              (std::vector<float>{2, 20, 200, 6, 60, 600, 8, 80, 800, 11, 110, 1100}));
}

TEST_F(WriterTest, StructuredCellsListTheirCornersInGridOrder) {
    struct Case {
        int64_t dims[3];
        std::vector<int32_t> record;
    } cases[] = {
        // 3 x 2 x 2 nodes: corners o, o+1, o+d1+1, o+d1, then one layer (d1 d2 = 6) up.
        {{3, 2, 2}, {0, 1, 4, 3, 6, 7, 10, 9, /**/ 1, 2, 5, 4, 7, 8, 11, 10}},
        {{3, 2, 1}, {0, 1, 4, 3, /**/ 1, 2, 5, 4}},
    };
    for (const Case& c : cases) {
        DataSet ds;
        ds.structured = true;
        std::copy(c.dims, c.dims + 3, ds.dims);
        ds.nnodes = c.dims[0] * c.dims[1] * c.dims[2];
        ds.coords = line_coords(ds.nnodes);
        // First nodes count from 1, so the two cells start at o = 0 and o = 1. In the 3 x 2 x 2
        // grid the second cell is 1, 2, 5, 4 and, 6 higher, 7, 8, 11, 10. The two cells touch all
        // nodes of the grid, so local indices equal grid indices here.
        ds.cell_first_node = {1, 2};
        ds.element_type = c.dims[2] > 1 ? ELEM_HEXA : ELEM_QUAD;
        ds.subvolume_elems = {{0, 1}};
        apply(ds);
        map_nodes(0);
        ASSERT_TRUE(write_geom(conv(), conv().output, records(), 1, 1, 0, 2, ds.nnodes, 0, 0)) << err();
        EXPECT_EQ(ints("case_0000001_0000001_connect.dat"), c.record) << c.dims[2];
    }
    // Little-endian floats: node 2's x is 1.0.
    EXPECT_EQ(out("case_0000001_0000001_coord.dat").substr(12, 4), std::string("\x00\x00\x80\x3f", 4));
}

TEST_F(WriterTest, SeveralElementTypesUseEachTypesNodeCount) {
    DataSet ds;
    ds.nnodes = 8;
    ds.coords = line_coords(8);
    ds.elemtypes = {ELEM_TETRA, ELEM_PRISM, ELEM_TETRA};
    ds.connections = {1, 2, 3, 4, /**/ 2, 3, 4, 5, 6, 7, /**/ 5, 6, 7, 8};
    // Sub-volume 1 holds the two tetrahedra on either side of the prism in the connection array.
    // Their corners start at 0 and 10, since the prism takes the six entries from 4, so a fixed
    // stride of four would read the prism's corners for the last element.
    ds.subvolume_elems = {{1}, {0, 2}, {}, {}, {}, {}, {}, {}};
    apply(ds);
    ConvertState& s = state;
    s.m_several_types = 1;

    map_nodes(1);
    OutputContext& out = conv().output;
    // The buffers get their size before set_geom fills them: three coordinates for each of 8
    // nodes, and four corners for each of 2 tetrahedra.
    out.m_subvolume_coord.resize(3 * 8);
    out.m_subvolume_connect.resize(8);
    // Here the node count comes before the element count, the reverse of write_geom. The 6 and 1
    // that follow match the nodes and elements of sub-volume 0, which lie ahead of this one's.
    ASSERT_TRUE(set_geom(conv(), conv().output, records(), writers::leaf_of(state, 1), 8, 2, 6, 1)) << err();
    EXPECT_EQ(out.m_subvolume_connect, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(out.m_subvolume_coord, line_coords(8));

    // The node map belongs to one sub-volume at a time, so it is rebuilt before the prism is
    // written. Its nodes 2 to 7 then become 0 to 5.
    map_nodes(0);
    out.m_subvolume_connect.resize(6);
    ASSERT_TRUE(set_geom(conv(), conv().output, records(), writers::leaf_of(state, 0), 6, 1, 0, 0)) << err();
    EXPECT_EQ(out.m_subvolume_connect, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));

    // One KVSML file names one cell type, so file_type 0 refuses the mix.
    param.file_type = 0;
    EXPECT_FALSE(output_geometry(conv(), conv().output));
    EXPECT_NE(err().find("one cell type"), std::string::npos);
}

TEST_F(WriterTest, ValueBlockArrangementFollowsTheComponent) {
    DataSet ds;
    ds.nnodes = 12;
    ds.coords = line_coords(12);
    ds.connections = {1, 2, 3, 4};
    ds.subvolume_elems = {{0}};
    ds.nkinds = 4;
    ds.veclen = {3, 1};
    apply(ds);
    conv().pass.out_num = 1;
    // Ten of the twelve nodes, leaving out 2 and 7, so that values picked by position instead of
    // through the node list would not match.
    const std::vector<int32_t> nodes = {0, 1, 3, 4, 5, 6, 8, 9, 10, 11};
    use_node_list(state, nodes);
    state.m_nsteps = 1;
    // One range per kind and step: 4 kinds x 1 step.
    state.m_value_min.assign(4, 0);
    state.m_value_max.assign(4, 0);
    fill_step(ds, 1);

    struct Case {
        int component;
        std::vector<float> block;      // value file and group-file block
        std::vector<float> rows;       // the layout-2 buffer
    } cases[] = {
        {-1, kind_major(nodes, 0, 4, 1), kind_major(nodes, 0, 4, 1)},
        {0, node_major(nodes, 0, 3, 1), {}},
        {1, node_major(nodes, 3, 1, 1), {}},
        {5, node_major(nodes, 0, 4, 1), kind_major(nodes, 0, 4, 1)},
    };
    // Only the selected component's rows are filled; the others are zeros.
    cases[1].rows = kind_major(nodes, 0, 3, 1);
    // Three rows of ten nodes fill 30 places, and the resize adds ten zeros for kind 3. The next
    // case is the mirror image: 30 zeros, then the row of kind 3 from index 30.
    cases[1].rows.resize(40, 0.0f);
    cases[2].rows.assign(30, 0.0f);
    for (float v : kind_major(nodes, 3, 1, 1)) cases[2].rows.push_back(v);

    for (const Case& c : cases) {
        param.component = c.component;
        ASSERT_TRUE(write_kvsml_value(conv(), conv().output, 1, 1, 1, 10, 0)) << err();
        EXPECT_EQ(floats("case_00001_0000001_0000001_value.dat"), c.block) << c.component;

        // write_value_per_vol appends, which the two calls below check by expecting the block
        // twice. Without this removal the blocks of the previous case would still stand at the
        // front of the file.
        std::remove((dir / "case_0000001_0000001.dat").c_str());
        ASSERT_TRUE(write_value_per_vol(conv(), 0, 10, 0)) << err();
        ASSERT_TRUE(write_value_per_vol(conv(), 0, 10, 0)) << err();
        std::vector<float> twice = c.block;
        twice.insert(twice.end(), c.block.begin(), c.block.end());
        EXPECT_EQ(floats("case_0000001_0000001.dat"), twice) << c.component;

        // The fill value of -1 occurs in no expected row, so a place that set_value skips instead
        // of zeroing is noticed.
        conv().output.m_subvolume_values.assign(40, -1.0f);
        ASSERT_TRUE(set_value(conv(), conv().output, 10, 0)) << err();
        EXPECT_EQ(conv().output.m_subvolume_values, c.rows) << c.component;
    }
    // Spot checks of the kind-major block: node 1, node 2, node 4, then kind 1.
    param.component = -1;
    ASSERT_TRUE(write_kvsml_value(conv(), conv().output, 1, 1, 1, 10, 0));
    const std::vector<float> block = floats("case_00001_0000001_0000001_value.dat");
    // Stops the test before the subscripts below could run past a short block. Ten nodes of 4
    // kinds make 40 values, so kind 1 starts at index 10.
    ASSERT_EQ(block.size(), 40u);
    EXPECT_EQ(block[0], 1000.0f);
    EXPECT_EQ(block[1], 1010.0f);
    EXPECT_EQ(block[2], 1030.0f);
    EXPECT_EQ(block[10], 1001.0f);
}

// A component table that does not add up to the kinds would select values
// beyond each node's: it is refused before anything is written.
TEST_F(WriterTest, ComponentsBeyondTheKindsAreRefusedBeforeWriting) {
    DataSet ds;
    ds.nnodes = 4;
    ds.coords = line_coords(4);
    ds.connections = {1, 2, 3, 4};
    ds.subvolume_elems = {{0}};
    ds.nkinds = 4;
    ds.veclen = {3, 3};
    apply(ds);
    // The other tables agree with the mesh: one type for the one element, and a name and a unit
    // for both components. What remains wrong is the sum 3 + 3 = 6 against 4 kinds.
    state.m_elemtypes = {ELEM_TETRA};
    state.m_component_name.resize(2);
    state.m_component_unit.resize(2);
    EXPECT_FALSE(validate_unstructured_mesh(conv()));
    EXPECT_NE(err().find("the vector lengths of the 2 components add up to 6 kinds, the data set has 4"),
              std::string::npos)
        << err();
}

TEST_F(WriterTest, KvsmlTextNamesTheFilesBesideIt) {
    state.m_nvolumes = 8;
    state.m_nkinds = 4;
    state.m_element_type = ELEM_TETRA;
    param.component = -1;
    // The arguments are step 10, sub-volume 3 of 8, 5 cells and 12 nodes. The value file's name
    // carries the step, while the coordinate and connection names do not, so the texts of
    // different steps can refer to the same geometry files.
    ASSERT_TRUE(write_kvsml_xmls(conv(), 10, 3, 8, 5, 12)) << err();
    const std::string expected =
        "<?xml version=\"1.0\" ?>\n"
        "<KVSML>\n"
        "    <Object type=\"UnstructuredVolumeObject\">\n"
        "        <UnstructuredVolumeObject cell_type=\"tetrahedra\">\n"
        "            <Node nnodes=\"12\">\n"
        "                <Value veclen=\"4\">\n"
        "                    <DataArray type=\"float\" file=\"case_00010_0000003_0000008_value.dat\" "
        "format=\"binary\" />\n"
        "                </Value>\n"
        "                <Coord>\n"
        "                    <DataArray type=\"float\" file=\"case_0000003_0000008_coord.dat\" format=\"binary\" />\n"
        "                </Coord>\n"
        "            </Node>\n"
        "            <Cell ncells=\"5\">\n"
        "                <Connection>\n"
        "                    <DataArray type=\"uint\"  file=\"case_0000003_0000008_connect.dat\" "
        "format=\"binary\" />\n"
        "                </Connection>\n"
        "            </Cell>\n"
        "        </UnstructuredVolumeObject>\n"
        "    </Object>\n"
        "</KVSML>\n";
    EXPECT_EQ(out("case_00010_0000003_0000008.kvsml"), expected);
}

TEST_F(WriterTest, KvsmlCellTypeAndVeclen) {
    state.m_nvolumes = 1;
    state.m_nkinds = 4;
    // Codes without a word of their own, here 0, 12 and 13, must give "unknown" rather than fail
    // the write.
    const std::pair<int, const char*> types[] = {
        {4, "tetrahedra"}, {11, "quadratic tetrahedra"}, {7, "hexahedra"}, {14, "quadratic hexahedra"},
        {5, "pyramid"},    {6, "prism"},                 {2, "triangle"},  {3, "quadratic"},
        {9, "triangle2"},  {10, "quadratic2"},           {12, "unknown"},  {13, "unknown"},
        {0, "unknown"}};
    for (const auto& [code, word] : types) {
        state.m_element_type = static_cast<int8_t>(code);
        ASSERT_TRUE(write_kvsml_xmls(conv(), 1, 1, 1, 0, 0));
        const std::string text = out("case_00001_0000001_0000001.kvsml");
        EXPECT_NE(text.find(std::string("<UnstructuredVolumeObject cell_type=\"") + word + "\">\n"),
                  std::string::npos)
            << code;
        // A sub-volume without nodes or cells still gets a complete text with zero counts.
        EXPECT_NE(text.find("<Node nnodes=\"0\">"), std::string::npos);
        EXPECT_NE(text.find("<Cell ncells=\"0\">"), std::string::npos);
    }
    for (const auto& [component, veclen] : {std::pair{-1, "4"}, {2, "1"}, {0, "1"}}) {
        param.component = component;
        ASSERT_TRUE(write_kvsml_xmls(conv(), 1, 1, 1, 0, 0));
        EXPECT_NE(out("case_00001_0000001_0000001.kvsml").find(std::string("<Value veclen=\"") + veclen + "\">"),
                  std::string::npos)
            << component;
    }
}

TEST_F(WriterTest, SviHoldsSizesBoxesAndRanges) {
    DataSet ds;
    ds.nnodes = 4;
    ds.coords = line_coords(4);
    ds.connections = {1, 2, 3, 4};
    ds.subvolume_elems = {{0}};
    ds.nkinds = 2;
    ds.veclen = {2};
    param.start_step = 5;
    param.end_step = 7;
    param.file_type = 2;
    conv().pass.out_num = 1;
    ds.elemtypes = {ELEM_TETRA};
    apply(ds);
    ConvertState& s = state;
    OctreeNode& leaf = s.m_tree[0];
    // The leaf's box differs from the box of the whole mesh in all six numbers, so writing one in
    // place of the other would be caught.
    const float leaf_min[3] = {-1, -2, -3}, leaf_max[3] = {4, 5, 6};
    std::copy(leaf_min, leaf_min + 3, leaf.min);
    std::copy(leaf_max, leaf_max + 3, leaf.max);
    const float box_min[3] = {0, 0, 0}, box_max[3] = {3, 30, 300};
    // The sizes and boxes must be written first, because write_svi_value adds the ranges behind
    // them in the same file.
    ASSERT_TRUE(write_svi(conv(), box_min, box_max)) << err();

    s.m_nsteps = 3;
    // Steps 5 to 7 with 2 kinds need six ranges. The file holds them as pairs of minimum and
    // maximum, 1, 11, 2, 12 and so on, not as the two separate arrays kept here.
    s.m_value_min = {1, 2, 3, 4, 5, 6};
    s.m_value_max = {11, 12, 13, 14, 15, 16};
    s.mt_nullflag.assign(6, 0);
    s.mt_nulldata.assign(6, 0);
    ASSERT_TRUE(write_svi_value(conv())) << err();

    Bytes expected;
    expected.i32s({4, 1, ELEM_TETRA, 2, 1, 2, 5, 7, 1})
        .f32s({0, 0, 0, 3, 30, 300})
        .i32s({4, 1})
        .f32s({-1, -2, -3, 4, 5, 6})
        .f32s({1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16});
    // Checks the hand-built record itself: 9 integers, 6 floats, 2 integers, 6 floats and 12
    // floats are 35 fields of 4 bytes, which makes 140.
    ASSERT_EQ(expected.size(), 140u);
    // The writers leave the summary under its unfinished name; the driver
    // gives it the ".svi" name when the conversion has succeeded.
    EXPECT_EQ(out("case.svi.part"), expected.bytes());
    // The log shows the larger value after maxv.
    EXPECT_NE(log().find("[5] maxv :      16.000000000000, minv :       6.000000000000\n"), std::string::npos);
}

TEST_F(WriterTest, SviElementTypeAndLayoutFields) {
    struct Case {
        bool structured;
        std::vector<int8_t> elemtypes;
        int file_type;
        int32_t element_field, layout_field;
    } cases[] = {
        {false, {ELEM_PRISM}, 0, ELEM_PRISM, 0},
        {false, {}, 1, ELEM_TETRA, 1},  // no per-element types: the mesh's type
        {true, {}, 2, ELEM_HEXA, 2},
        {true, {ELEM_PRISM}, 3, ELEM_HEXA, 2},  // structured grids report their own type
    };
    for (const Case& c : cases) {
        // The state is set by hand to one empty sub-volume, which is enough because the test looks
        // at two header fields and no geometry.
        state.m_nvolumes = 1;
        state.m_tree_size = 1;
        state.m_tree.assign(1, OctreeNode{});
        state.m_nodes_per_subvolume = {0};
        state.m_elems_per_subvolume = {0};
        state.m_conns_per_subvolume = {0};
        state.m_elemtypes = c.elemtypes;
        state.m_element_type = c.structured ? ELEM_HEXA : ELEM_TETRA;
        conv().traits.structured = c.structured;
        // Layouts 0, 1 and 2 are recorded as they are, while file type 3 is recorded as layout 2.
        param.file_type = static_cast<uint8_t>(c.file_type);
        const float box[3] = {0, 0, 0};
        ASSERT_TRUE(write_svi(conv(), box, box)) << err();
        // The whole file is read as integers, including the boxes, whose float bits mean nothing
        // in this form. Since the expected fields change from case to case, write_svi has to start
        // the file afresh on each call.
        const std::vector<int32_t> head = ints("case.svi.part");
        ASSERT_GE(head.size(), 4u);
        EXPECT_EQ(head[2], c.element_field) << c.file_type;
        EXPECT_EQ(head[3], c.layout_field) << c.file_type;
    }
}

TEST_F(WriterTest, FullDiskFailsTheWrite) {
    // The device exists on Linux but not on all systems, and without it the test has no way to
    // provoke the failure.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    DataSet ds;
    ds.nnodes = 4;
    ds.coords = line_coords(4);
    ds.connections = {1, 2, 3, 4};
    ds.subvolume_elems = {{0}};
    apply(ds);
    map_nodes(0);
    fill_step(ds, 1);
    struct Case {
        const char* file;
        std::function<Status()> write;
    } cases[] = {
        {"case_0000001_0000001_coord.dat",
         [this] { return write_geom(conv(), conv().output, records(), 1, 1, 0, 1, 4, 0, 0); }},
        {"case_00001_0000001_0000001.kvsml", [this] { return write_kvsml_xmls(conv(), 1, 1, 1, 1, 4); }},
        {"case_00001_0000001_0000001_value.dat",
         [this] { return write_kvsml_value(conv(), conv().output, 1, 1, 1, 4, 0); }},
    };
    for (const Case& c : cases) {
        // Opening the output through the link succeeds, but writing to the device fails as if no
        // space were left. The records are small enough to sit in an output buffer, so a writer
        // may learn of the error only when it flushes or closes the file, and must check there as
        // well.
        ASSERT_EQ(symlink("/dev/full", (dir / c.file).c_str()), 0);
        EXPECT_FALSE(c.write()) << c.file;
        EXPECT_NE(err().find(std::string("can not write ") + (dir / c.file) + ".\n"), std::string::npos) << c.file;
    }
}
