// Whole UCD conversions: ascii data sets in the grouped (1) and single-file
// (2) output layouts at octree depths 0 and 2, the per-type step files of a
// mixed ascii mesh kept when temp_delete is 0, and binary step files in every
// node and value layout.
//
// The mesh: six nodes with ids 10 ... 60 in the box (0,0,0)-(2,2,2) and three
// tetrahedra; node 60 at (1,1,1) lies on every midplane of the box.
//
//   index id  position   element  corners (ids)
//   0     10  (0,0,0)    1        10 20 30 40
//   1     20  (2,0,0)    2        50 20 30 60
//   2     30  (0,2,0)    3        60 50 40 20
//   3     40  (0,0,2)
//   4     50  (2,2,2)
//   5     60  (1,1,1)
//
// At depth 2 element 1 lies in sub-volume 0 (nodes 0 1 2 3), element 3 in
// 0*8+5 (nodes 1 3 4 5) and element 2 in 5*8+5 (nodes 1 2 4 5).  Values of
// step s: node kind "pressure" = 10 s + index + 1; element kind "temp" =
// 100 s + element number, averaged onto the nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "ucd_binary_builder.h"

namespace {

const float kCoords[6][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {2, 2, 2}, {1, 1, 1}};

float pressure(int step, int node) { return static_cast<float>(10 * step + node + 1); }

float temp(int step, int node) {
    const float offset[6] = {1, 2, 1.5f, 2, 2.5f, 2.5f};  // mean element number at each node
    return 100.0f * static_cast<float>(step) + offset[node];
}

std::string three_tetrahedra(int steps) {
    std::string text = "# three tetrahedra\n" + std::to_string(steps) + "\ndata\n";
    const int ids[6] = {10, 20, 30, 40, 50, 60};
    for (int s = 1; s <= steps; ++s) {
        text += "step" + std::to_string(s) + "\n";
        if (s == 1)
            text += "6 3\n10 0 0 0\n20 2 0 0\n30 0 2 0\n40 0 0 2\n50 2 2 2\n60 1 1 1\n"
                    "1 1 tet 10 20 30 40\n2 1 tet 50 20 30 60\n3 1 tet 60 50 40 20\n";
        text += "1 1\n1 1\npressure,Pa\n";
        for (int i = 0; i < 6; ++i) text += std::to_string(ids[i]) + " " + std::to_string(10 * s + i + 1) + "\n";
        text += "1 1\ntemp,K\n";
        for (int e = 1; e <= 3; ++e) text += std::to_string(e) + " " + std::to_string(100 * s + e) + "\n";
    }
    return text;
}

// One sub-volume's records: local connectivity, nodes (global indices).
struct Part {
    std::vector<int32_t> connect;
    std::vector<int> nodes;
};

void append_connect(zt::Bytes& b, const Part& p) {
    for (int32_t c : p.connect) b.i32(c);
}
void append_coords(zt::Bytes& b, const Part& p) {
    for (int n : p.nodes) b.f32(kCoords[n][0]).f32(kCoords[n][1]).f32(kCoords[n][2]);
}
void append_values(zt::Bytes& b, int step, const Part& p) {
    for (int n : p.nodes) b.f32(pressure(step, n));
    for (int n : p.nodes) b.f32(temp(step, n));
}

const Part kWhole{{0, 1, 2, 3, 4, 1, 2, 5, 5, 4, 3, 1}, {0, 1, 2, 3, 4, 5}};
const Part kSub0{{0, 1, 2, 3}, {0, 1, 2, 3}};
const Part kSub5{{3, 2, 1, 0}, {1, 3, 4, 5}};
const Part kSub45{{2, 0, 1, 3}, {1, 2, 4, 5}};

class AcceptanceUcd : public zt::ConversionTest {
protected:
    zt::RunResult convert(const std::string& inp, const std::string& settings) {
        empty_out_dir();
        zt::write_file(dir / "mesh.inp", inp);
        return zt::run_params(dir, "in_dir=" + dir.str() + "\nucd_inp=mesh.inp\nout_dir=" + out_dir() +
                                       "\nout_prefix=case\n" + settings);
    }
};

// A group file: its first and last sub-volume, then connectivity and node
// records of each sub-volume in order, then each step's value blocks.
std::string group_file(int first, int last, const std::vector<Part>& parts) {
    zt::Bytes b;
    b.i32(first).i32(last);
    for (const Part& p : parts) {
        append_connect(b, p);
        append_coords(b, p);
    }
    for (int step : {2, 3})
        for (const Part& p : parts) append_values(b, step, p);
    return b.bytes();
}

TEST_F(AcceptanceUcd, GroupedLayoutAtDepthsZeroAndTwo) {
    struct Case {
        int n_layer, file_number, nvolumes;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {0, 1, 1, {{"case_0000001_0000001.dat", group_file(0, 0, {kWhole})}}},
        {2, 4, 64,
         {{"case_0000001_0000004.dat", group_file(0, 15, {kSub0, kSub5})},
          {"case_0000002_0000004.dat", group_file(16, 31, {})},
          {"case_0000003_0000004.dat", group_file(32, 47, {kSub45})},
          {"case_0000004_0000004.dat", group_file(48, 63, {})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("n_layer " + std::to_string(c.n_layer));
        const zt::RunResult r =
            convert(three_tetrahedra(3), "start_step=2\nend_step=3\nfile_type=1\nn_layer=" + std::to_string(c.n_layer) +
                                             "\nfile_number=" + std::to_string(c.file_number) + "\n");
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [name, bytes] : c.files) EXPECT_EQ(out(name), bytes) << name;
        const std::vector<int32_t> svi = zt::ints_of(out("case.svi"));
        ASSERT_GE(svi.size(), 9u);
        EXPECT_EQ(std::vector<int32_t>(svi.begin(), svi.begin() + 9),
                  (std::vector<int32_t>{6, 3, 4, 1, c.file_number, 2, 2, 3, c.nvolumes}));
    }
}

TEST_F(AcceptanceUcd, SingleFileLayoutAtDepthsZeroAndTwo) {
    struct Case {
        int n_layer, nvolumes;
        std::vector<Part> parts;  // the sub-volumes that hold nodes, in order
    } cases[] = {
        {0, 1, {kWhole}},
        {2, 64, {kSub0, kSub5, kSub45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("n_layer " + std::to_string(c.n_layer));
        const zt::RunResult r = convert(three_tetrahedra(3),
                                        "start_step=2\nend_step=3\nfile_type=2\nn_layer=" + std::to_string(c.n_layer) + "\n");
        ASSERT_EQ(r.status, 0) << r.err;
        zt::Bytes coord, connect;
        for (const Part& p : c.parts) {
            append_coords(coord, p);
            append_connect(connect, p);
        }
        EXPECT_EQ(out("case_coord.dat"), coord.bytes());
        EXPECT_EQ(out("case_connect.dat"), connect.bytes());
        for (int step : {2, 3}) {
            zt::Bytes values;
            for (const Part& p : c.parts) append_values(values, step, p);
            EXPECT_EQ(out("case_0000" + std::to_string(step) + "_value.dat"), values.bytes()) << step;
        }
        EXPECT_FALSE(has("case_00001_value.dat"));
        const std::vector<int32_t> svi = zt::ints_of(out("case.svi"));
        ASSERT_GE(svi.size(), 9u);
        EXPECT_EQ(svi[3], 2);
        EXPECT_EQ(svi[8], c.nvolumes);
    }
}

// A tetrahedron and a hexahedron in an ascii file: with temp_delete=0 the
// per-type step files stay beside the output, and the output is the same
// as when they are deleted.
TEST_F(AcceptanceUcd, MixedAsciiMeshKeepsItsPerTypeFilesWhenAsked) {
    const std::string inp =
        "2\ndata\nstep1\n12 2\n"
        "1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n"
        "5 2 0 0\n6 3 0 0\n7 3 1 0\n8 2 1 0\n9 2 0 1\n10 3 0 1\n11 3 1 1\n12 2 1 1\n"
        "1 1 tet 1 2 3 4\n2 1 hex 5 6 7 8 9 10 11 12\n"
        "1 0\n1 1\np,\n1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n8 8\n9 9\n10 10\n11 11\n12 12\n"
        "step2\n"
        "1 0\n1 1\np,\n1 21\n2 22\n3 23\n4 24\n5 25\n6 26\n7 27\n8 28\n9 29\n10 30\n11 31\n12 32\n";
    std::string deleted_hex_values;
    for (const char* keep : {"1", "0"}) {
        SCOPED_TRACE(std::string("temp_delete=") + keep);
        const zt::RunResult r =
            convert(inp, std::string("start_step=1\nend_step=2\nn_layer=0\nfile_type=0\nmulti_element_type=1\n"
                                     "temp_delete=") + keep + "\n");
        ASSERT_EQ(r.status, 0) << r.err;
        const bool kept = keep[0] == '0';
        for (const char* name : {"04-case00001", "07-case00001", "04-case00002", "07-case00002"})
            EXPECT_EQ(has(name), kept) << name;
        EXPECT_EQ(out("07-case_00002_0000001_0000001_value.dat"),
                  zt::Bytes().f32s({25, 26, 27, 28, 29, 30, 31, 32}).bytes());
        EXPECT_EQ(out("04-case_00002_0000001_0000001_value.dat"), zt::Bytes().f32s({21, 22, 23, 24}).bytes());
        if (!kept) deleted_hex_values = out("07-case.svi");
        else EXPECT_EQ(out("07-case.svi"), deleted_hex_values);
    }
}

// Binary step files converted whole, for every node layout code (1: one
// record per node, 2: id and axis records), every value layout code of the
// node components, framed and unframed.  Node number k (1 ... 13) has the id
// 1012 - k, except node 13, which repeats node 1's id and position: the last
// node with an id wins, so node 1 is left out of the sub-volume and node 13
// takes its place at the end of the node list.
//
// Kinds: "a" (veclen 1, null value -9 in layouts 1 and 2) and "v" (veclen
// 2).  Layouts 1 and 2 give a = k (node 7: the null value), v = (10 k, -k),
// node 1 a copy of node 13.  Layouts 3 and 4 give a at nodes 5 and 13, v at
// node 2; every other value is the null value -1.0e8.
std::string binary_step(int32_t node_layout, int32_t value_layout, bool framed) {
    zt::UcdMesh m = zt::two_hex_mesh();
    for (int i = 0; i < 12; ++i) m.ids[i] = 1011 - i;
    m.ids.push_back(1011);
    m.xyz.push_back(m.xyz[0]);
    for (auto& c : m.conn) c = 1012 - c;
    const auto a = [](int k) { return k == 1 ? 13.0f : k == 7 ? -9.0f : float(k); };
    const auto v = [](int k) { return std::vector<float>{10.0f * (k == 1 ? 13 : k), -float(k == 1 ? 13 : k)}; };
    zt::UcdBinaryBuilder b(framed);
    b.header().geometry(m, node_layout).components(value_layout, {{"a", "u", 1, 1, -9.0f}, {"v", "w", 2}});
    if (value_layout == 1) {
        for (int k = 1; k <= 13; ++k) b.f32s({a(k), v(k)[0], v(k)[1]});
    } else if (value_layout == 2) {
        std::vector<float> k0, k1, k2;
        for (int k = 1; k <= 13; ++k) k0.push_back(a(k)), k1.push_back(v(k)[0]), k2.push_back(v(k)[1]);
        b.f32s(k0).f32s(k1).f32s(k2);
    } else if (value_layout == 3) {
        b.i32(2).sparse_entry(5, {5}).sparse_entry(13, {13});
        b.i32(1).sparse_entry(2, {20, -2});
    } else {
        b.i32(2).i32s({5, 13}).f32s({5, 13});
        b.i32(1).i32s({2}).f32s({20}).f32s({-2});
    }
    return b.no_components().bytes();
}

TEST_F(AcceptanceUcd, BinaryLayoutsConvertWithIdsValuesRangesAndSummary) {
    // The sub-volume's nodes: numbers 2 ... 13 (node 13 at node 1's place).
    zt::Bytes coords;
    const zt::UcdMesh hex = zt::two_hex_mesh();
    for (int k = 2; k <= 13; ++k) {
        const auto& p = hex.xyz[k == 13 ? 0 : k - 1];
        coords.f32(p[0]).f32(p[1]).f32(p[2]);
    }
    const std::string connect = zt::Bytes().i32s({11, 0, 3, 2, 5, 6, 9, 8, 0, 1, 4, 3, 6, 7, 10, 9}).bytes();
    constexpr float kNull = -1.0e8f;
    for (int32_t node_layout : {1, 2}) {
        for (int32_t value_layout = 1; value_layout <= 4; ++value_layout) {
            for (bool framed : {true, false}) {
                SCOPED_TRACE(testing::Message() << "node layout " << node_layout << ", value layout " << value_layout
                                                << (framed ? ", framed" : ", unframed"));
                empty_out_dir();
                zt::write_file(dir / "case00001.bin", binary_step(node_layout, value_layout, framed));
                const zt::RunResult r =
                    zt::run_params(dir, "in_dir=" + dir.str() + "\nin_prefix=case\nin_suffix=.bin\nout_dir=" + out_dir() +
                                            "\nout_prefix=bin\nstart_step=1\nend_step=1\nn_layer=0\nfile_type=0\n");
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(out("bin_0000001_0000001_coord.dat"), coords.bytes());
                EXPECT_EQ(out("bin_0000001_0000001_connect.dat"), connect);

                zt::Bytes values;
                std::vector<float> ranges;
                if (value_layout <= 2) {
                    for (int k = 2; k <= 13; ++k) values.f32(k == 7 ? -9.0f : float(k));
                    for (int k = 2; k <= 13; ++k) values.f32(10.0f * k);
                    for (int k = 2; k <= 13; ++k) values.f32(-float(k));
                    ranges = {2, 13, 20, 130, -13, -2};  // node 7's null a left out
                } else {
                    for (int k = 2; k <= 13; ++k) values.f32(k == 5 || k == 13 ? float(k) : kNull);
                    for (int k = 2; k <= 13; ++k) values.f32(k == 2 ? 20.0f : kNull);
                    for (int k = 2; k <= 13; ++k) values.f32(k == 2 ? -2.0f : kNull);
                    ranges = {5, 13, 20, 20, -2, -2};
                }
                EXPECT_EQ(out("bin_00001_0000001_0000001_value.dat"), values.bytes());

                // Header, box, sub-volume nodes and elements, its box, ranges.
                const std::string svi = out("bin.svi");
                ASSERT_EQ(svi.size(), 4u * (9 + 6 + 2 + 6 + 6));
                EXPECT_EQ(zt::ints_of(svi.substr(4, 32)), (std::vector<int32_t>{2, 7, 0, 0, 3, 1, 1, 1}));
                EXPECT_EQ(zt::floats_of(svi.substr(36, 24)), (std::vector<float>{0, 0, 0, 2, 1, 1}));
                EXPECT_EQ(zt::ints_of(svi.substr(60, 8)), (std::vector<int32_t>{12, 2}));
                EXPECT_EQ(zt::floats_of(svi.substr(68, 24)), (std::vector<float>{0, 0, 0, 2, 1, 1}));
                EXPECT_EQ(zt::floats_of(svi.substr(92)), ranges);
            }
        }
    }
}

}  // namespace
