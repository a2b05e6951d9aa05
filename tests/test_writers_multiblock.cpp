// PLOT3D data sets converted block by block: the merged output must be
// exactly that of one data set whose sub-volume v holds every block's cells
// and nodes of v.
#include "test_writers_fixture.h"

using namespace zt;

namespace {

// Block A: 2 x 2 x 2 nodes, one cell in sub-volume 0.  Block B: 3 x 2 x 2
// nodes, its first cell in sub-volume 0 and its second in sub-volume 1.
DataSet block_a() {
    DataSet ds;
    ds.structured = true;
    ds.dims[0] = ds.dims[1] = ds.dims[2] = 2;
    ds.nnodes = 8;
    ds.coords = line_coords(8);
    ds.cell_first_node = {1};
    ds.element_type = ELEM_HEXA;
    ds.subvolume_elems = {{0}, {}, {}, {}, {}, {}, {}, {}};
    ds.nkinds = 3;
    ds.veclen = {2, 1};
    return ds;
}

DataSet block_b() {
    DataSet ds = block_a();
    ds.dims[0] = 3;
    ds.nnodes = 12;
    ds.coords = line_coords(12, 50);
    ds.cell_first_node = {1, 2};
    ds.subvolume_elems = {{0}, {1}, {}, {}, {}, {}, {}, {}};
    // Node n of block B is node n + 8 of the merged data set.
    ds.value = [](int64_t n, int k, int s) { return 1000.0f * s + 10.0f * (n + 8) + k + 0.5f; };
    return ds;
}

// Both blocks as one unstructured hexahedral data set: block A's nodes first.
DataSet merged() {
    const DataSet a = block_a(), b = block_b();
    DataSet ds;
    ds.nnodes = a.nnodes + b.nnodes;
    ds.coords = a.coords;
    ds.coords.insert(ds.coords.end(), b.coords.begin(), b.coords.end());
    ds.elemcoms = 8;
    ds.element_type = ELEM_HEXA;
    for (int64_t g : a.nodes_of(0)) ds.connections.push_back(static_cast<int32_t>(g));
    for (int e = 0; e < 2; ++e)
        for (int64_t g : b.nodes_of(e)) ds.connections.push_back(static_cast<int32_t>(g + a.nnodes));
    ds.subvolume_elems = {{0, 1}, {2}, {}, {}, {}, {}, {}, {}};
    ds.nkinds = a.nkinds;
    ds.veclen = a.veclen;
    ds.value = [](int64_t n, int k, int s) { return 1000.0f * s + 10.0f * n + k + (n >= 8 ? 0.5f : 0.0f); };
    return ds;
}

class MultiBlockTest : public WriterTest, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    void set_layout() {
        param.file_type = static_cast<uint8_t>(GetParam().first);
        param.component = GetParam().second;
        param.out_num = param.file_type == 1 ? 3 : 0;
        param.start_step = 2;
        param.end_step = 3;
        conv().reset_pass();  // the pass takes out_num from the parameters
    }
    void convert_blocks() {
        set_blocks(0, 2);
        convert(block_a());
        set_blocks(1, 2);
        convert(block_b());
    }
};

// Before a test's second conversion (followed by SetUp()): fresh
// parameters, a fresh state and a conversion that is not blocked and has
// merged nothing, as a new run would start.
void start_over(FilterParam& param, ConvertState& state, Conversion& c) {
    param = FilterParam{};
    state = ConvertState{};
    c.traits = ReaderTraits{};
    c.output.merge = BlockMerge{};
    c.first_pass = true;
    c.nodesearch = param.nodesearch;
}

}  // namespace

TEST_P(MultiBlockTest, MergedBlocksEqualOneDataSet) {
    set_layout();
    convert_blocks();
    if (HasFatalFailure()) return;
    const auto blocks = output_files(dir);
    const std::string part_names = [&] {
        std::string names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().extension() == ".tmp") names += entry.path().filename().string() + " ";
        return names;
    }();

    TempDir single;
    start_over(param, state, conv());
    SetUp();
    param.out_dir = single.str();
    set_layout();
    convert(merged());
    if (HasFatalFailure()) return;
    const auto expected = output_files(single);

    ASSERT_EQ(blocks.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        auto it = blocks.find(name);
        ASSERT_NE(it, blocks.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name;
    }
    // Layout 0 keeps its value parts; the parts of layouts 1 and 2 are removed.
    if (param.file_type == 0)
        EXPECT_NE(part_names.find("case_00003_0000001_0000008_value.000.tmp"), std::string::npos);
    else
        EXPECT_EQ(part_names, "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, MultiBlockTest,
                         ::testing::Values(std::pair{0, -1}, std::pair{0, 0}, std::pair{1, -1}, std::pair{1, 1},
                                           std::pair{2, -1}, std::pair{2, 0}),
                         [](const auto& info) {
                             return "layout" + std::to_string(info.param.first) + "_component" +
                                    (info.param.second < 0 ? std::string("All") : std::to_string(info.param.second));
                         });

TEST_F(WriterTest, SecondBlockContinuesTheNodeNumbering) {
    param.file_type = 2;
    set_blocks(0, 2);
    convert(block_a());
    set_blocks(1, 2);
    convert(block_b());
    // Sub-volume 0: block A's cell, then block B's first cell after A's 8 nodes.
    const std::vector<int32_t> connect = ints("case_connect.dat");
    ASSERT_EQ(connect.size(), 24u);
    EXPECT_EQ(std::vector<int32_t>(connect.begin(), connect.begin() + 16),
              (std::vector<int32_t>{0, 1, 3, 2, 4, 5, 7, 6, 8, 9, 11, 10, 12, 13, 15, 14}));
    EXPECT_EQ(std::vector<int32_t>(connect.begin() + 16, connect.end()),
              (std::vector<int32_t>{0, 1, 3, 2, 4, 5, 7, 6}));

    // Summed counts, combined boxes and ranges in the summary.
    const std::string svi = out("case.svi.part");
    const std::vector<int32_t> head = ints_of(svi.substr(0, 36));
    EXPECT_EQ(head, (std::vector<int32_t>{20, 3, ELEM_HEXA, 2, 0, 3, 1, 1, 8}));
    EXPECT_EQ(floats_of(svi.substr(36, 24)), (std::vector<float>{0, 0, 0, 61, 160, 1150}));
    EXPECT_EQ(ints_of(svi.substr(60, 8)), (std::vector<int32_t>{16, 8}));
    EXPECT_EQ(ints_of(svi.substr(92, 8)), (std::vector<int32_t>{2, 1}));
    // Sub-volume 0's box covers block A's nodes and block B's first cell.
    EXPECT_EQ(floats_of(svi.substr(124, 24)), (std::vector<float>{0, 0, 0, 60, 150, 1050}));
    const std::vector<float> ranges = floats_of(svi.substr(svi.size() - 24));
    EXPECT_EQ(ranges, (std::vector<float>{1000, 1190.5f, 1001, 1191.5f, 1002, 1192.5f}));
}

TEST_F(WriterTest, BlocksDividedDifferentlyFail) {
    param.file_type = 0;
    set_blocks(0, 2);
    convert(block_a());
    set_blocks(1, 2);
    DataSet b = block_b();
    b.subvolume_elems = {{0, 1}};  // one sub-volume instead of 8
    apply(b);
    EXPECT_FALSE(write_svi_multi(conv(), conv().output, state.m_min, state.m_max));
    EXPECT_NE(err().find("divided differently"), std::string::npos);
}

TEST_F(WriterTest, ValuePartThatLostABlockFailsTheJoin) {
    param.file_type = 0;
    set_blocks(0, 2);
    convert(block_a());
    write_file(dir / "case_00001_0000001_0000008_value.000.tmp", "");  // block A's values gone

    set_blocks(1, 2);
    const DataSet b = block_b();
    apply(b);
    ASSERT_TRUE(output_geometry(conv(), conv().output)) << err();
    state.m_nsteps = 1;
    fill_step(b, 1);
    EXPECT_FALSE(output_step_values(conv(), conv().output, 1));
    EXPECT_NE(err().find("case_00001_0000001_0000008_value.000.tmp holds 32 bytes, the blocks wrote 64.\n"),
              std::string::npos);
}

TEST_F(WriterTest, OneBlockIsWrittenLikeAnyStructuredGrid) {
    for (int file_type : {0, 1, 2}) {
        start_over(param, state, conv());
        SetUp();
        param.file_type = static_cast<uint8_t>(file_type);
        param.out_num = 2;
        set_blocks(0, 1);
        TempDir plot3d;
        param.out_dir = plot3d.str();
        conv().reset_pass();
        convert(block_b());
        if (HasFatalFailure()) return;

        start_over(param, state, conv());
        SetUp();
        param.file_type = static_cast<uint8_t>(file_type);
        param.out_num = 2;
        TempDir field;
        param.out_dir = field.str();
        conv().reset_pass();
        convert(block_b());
        if (HasFatalFailure()) return;
        EXPECT_TRUE(output_files(plot3d) == output_files(field)) << file_type;
        for (const auto& entry : fs::directory_iterator(plot3d.path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}
