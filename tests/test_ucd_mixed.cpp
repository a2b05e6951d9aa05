// Meshes that mix element types: the per-type binary files written by the
// split (byte by byte, from ascii and binary input) and the per-type
// conversions end to end.
#include <filesystem>
#include <memory>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_avs/filter_io_ucd.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "test_support.h"
#include "ucd_binary_builder.h"

namespace {

using zt::UcdBinaryBuilder;
using zt::UcdComponent;
using zt::UcdMesh;

std::string blank16(const std::string& s) { return s + std::string(16 - s.size(), ' '); }

// The tet-tet-hex mesh: node component a = node number, element component
// e = element number + step offset.
std::string mixed_binary_step(int step) {
    const UcdMesh m = zt::tet_tet_hex_mesh();
    UcdBinaryBuilder b(true);
    b.header(step, 0.5f + step);
    if (step == 1) b.geometry(m);  // later steps hold the values only
    b.components(1, {{"a", "u"}});
    for (int n = 0; n < 13; ++n) b.f32s({float(n + 1) * step});
    b.components(2, {{"e", "v", 1, 1, -7.0f}});
    b.f32s({1.0f + 10 * step, 2.0f + 10 * step, 3.0f + 10 * step});
    return b.bytes();
}

// The per-type file the split must write for one type of the tet-tet-hex
// mesh: unframed, nodes renumbered from 1, all components as node
// components in layout 1.
struct TypePart {
    int code;
    std::vector<int> nodes;     // global node numbers, ascending
    std::vector<int> elements;  // global element numbers of this type
};

std::string expected_type_file(const TypePart& part, int step, float time, const std::string& title,
                               const std::vector<UcdComponent>& comps, const std::vector<std::vector<float>>& values) {
    const UcdMesh m = zt::tet_tet_hex_mesh();
    UcdBinaryBuilder b(false);
    b.header(step, time, title);
    b.i32(static_cast<int32_t>(part.nodes.size())).i32(1);
    std::vector<int> local(14, 0);
    for (size_t i = 0; i < part.nodes.size(); ++i) {
        const auto& p = m.xyz[part.nodes[i] - 1];
        local[part.nodes[i]] = static_cast<int>(i + 1);
        b.record(zt::Bytes().i32(static_cast<int32_t>(i + 1)).f32(p[0]).f32(p[1]).f32(p[2]));
    }
    b.i32(static_cast<int32_t>(part.elements.size()));
    std::vector<int32_t> ids, materials, conn;
    zt::Bytes types;
    int64_t entry = 0;
    for (int e = 1; e <= 3; ++e) {
        const int corners = ucd_node_counts[m.types[e - 1]];
        if (m.types[e - 1] == part.code) {
            ids.push_back(static_cast<int32_t>(ids.size() + 1));
            materials.push_back(m.materials[e - 1]);
            types.u8(static_cast<uint8_t>(part.code));
            for (int j = 0; j < corners; ++j) conn.push_back(local[m.conn[entry + j]]);
        }
        entry += corners;
    }
    b.i32s(ids).i32s(materials).record(types).i32s(conn);
    b.components(1, comps);
    for (int n : part.nodes) b.f32s(values[n - 1]);
    return b.no_components().bytes();
}

class UcdMixedSplit : public zt::FilterStateTest {
protected:
    void SetUp() override {
        FilterStateTest::SetUp();
        param.in_dir = dir.str();
        param.in_prefix = "case";
        param.in_suffix = ".bin";
        param.out_dir = dir / "out";
        param.out_prefix = "case";
        param.start_step = 1;
        param.end_step = 2;
        param.mult_element_type = 1;
        std::filesystem::create_directories(dir / "out");
    }

    // The ascii step-list file of the conversion: the split reads the mesh
    // through it once it is open, else from the binary step files.
    UcdAsciiFile& ucd() {
        if (!ucd_) ucd_ = std::make_unique<UcdAsciiFile>(conv());
        return *ucd_;
    }
    Status split() { return split_element_types(conv(), ucd(), first_file_); }

private:
    std::unique_ptr<UcdAsciiFile> ucd_;
    UcdBinaryFirstFile first_file_;
};

const TypePart kTetPart = {4, {1, 2, 3, 4, 5}, {1, 3}};
const TypePart kHexPart = {7, {6, 7, 8, 9, 10, 11, 12, 13}, {2}};

// Node values per step: a, then e averaged over the elements at the node.
std::vector<std::vector<float>> mixed_values(int step) {
    const float e1 = 1.0f + 10 * step, e2 = 2.0f + 10 * step, e3 = 3.0f + 10 * step;
    std::vector<std::vector<float>> v;
    for (int n = 1; n <= 13; ++n) {
        float e = e2;  // the hexahedron's nodes
        if (n == 1) e = e1;
        if (n >= 2 && n <= 4) e = (e1 + e3) / 2;
        if (n == 5) e = e3;
        v.push_back({float(n) * step, e});
    }
    return v;
}

TEST_F(UcdMixedSplit, BinaryInputGivesOneUnframedFilePerTypeAndStep) {
    zt::write_file(dir / "case00001.bin", mixed_binary_step(1));
    zt::write_file(dir / "case00002.bin", mixed_binary_step(2));
    ASSERT_TRUE(split()) << err();

    const std::vector<UcdComponent> comps = {{"a", "u"}, {"e", "v", 1, 1, -7.0f}};
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        char name[16];
        std::snprintf(name, sizeof name, "%05d", step);
        EXPECT_EQ(zt::read_file(dir / ("out/04-case" + std::string(name) + ".bin")),
                  expected_type_file(kTetPart, step, 0.5f + step, "test title", comps, mixed_values(step)));
        EXPECT_EQ(zt::read_file(dir / ("out/07-case" + std::string(name) + ".bin")),
                  expected_type_file(kHexPart, step, 0.5f + step, "test title", comps, mixed_values(step)));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 4);
    // Only the element counts per type survive the split.
    EXPECT_EQ(state.m_types[4], 2);
    EXPECT_EQ(state.m_types[7], 1);
    EXPECT_EQ(state.m_nnodes, 0);
    const std::string l = log();
    EXPECT_NE(l.find("||<> elem_id      .:     4\n"), std::string::npos);
    EXPECT_NE(l.find("||<> nodes    / all nodes    :         5 /        13\n"), std::string::npos);
    EXPECT_NE(l.find("||<> subconnnum              :         8      \n"), std::string::npos);
    EXPECT_NE(l.find("|||   elem_loop :       7 , subvolume_elems :       1\n"), std::string::npos);
}

// A node used by both types goes into both files with its own local
// number; a node no element uses goes into none.
TEST_F(UcdMixedSplit, SharedNodesAreWrittenToEveryTypeThatUsesThem) {
    param.end_step = 1;
    UcdMesh m = zt::tet_tet_hex_mesh();
    m.conn[4] = 5;  // the hexahedron's first corner: node 5 (a tetrahedron node) instead of 6
    UcdBinaryBuilder b(false);
    b.header().geometry(m).no_components().no_components();
    zt::write_file(dir / "case00001.bin", b.bytes());
    ASSERT_TRUE(split()) << err();
    const std::string hex = zt::read_file(dir / "out/07-case00001.bin");
    // header 7 + 4 + 70 + 4 + 4, then the node count
    ASSERT_GE(hex.size(), 97u + 16);
    EXPECT_EQ(zt::ints_of(hex.substr(89, 4))[0], 8);
    EXPECT_EQ(zt::ints_of(hex.substr(97, 4))[0], 1);                     // local number 1 ...
    EXPECT_EQ(zt::floats_of(hex.substr(101, 12)), (std::vector<float>{1, 1, 1}));  // ... is node 5
    // no components: record 14 is 0 and record 18 follows at once
    EXPECT_EQ(zt::ints_of(hex.substr(hex.size() - 8)), (std::vector<int32_t>{0, 0}));
}

TEST_F(UcdMixedSplit, AsciiInputGivesTheSameFiles) {
    // The tet-tet-hex mesh as a two-step ascii step list: geometry in the
    // first block only.
    std::string text = "2\ndata\nstep1\n13 3\n";
    const UcdMesh m = zt::tet_tet_hex_mesh();
    for (int n = 0; n < 13; ++n)
        text += strprintf("%d %g %g %g\n", n + 1, m.xyz[n][0], m.xyz[n][1], m.xyz[n][2]);
    text += "1 10 tet 1 2 3 4\n2 11 hex 6 7 8 9 10 11 12 13\n3 12 tet 2 3 4 5\n";
    for (int step = 1; step <= 2; ++step) {
        if (step == 2) text += "step2\n";
        text += "1 1\n1 1\na,u\n";
        for (int n = 1; n <= 13; ++n) text += strprintf("%d %d\n", n, n * step);
        text += "1 1\ne,v\n";
        for (int e = 1; e <= 3; ++e) text += strprintf("%d %d\n", e, e + 10 * step);
    }
    zt::write_file(dir / "mesh.inp", text);
    param.ucd_inp = "mesh.inp";
    ASSERT_TRUE(read_ucd_inp_file(ucd())) << err();
    ASSERT_EQ(ucd().m_ucdbin, 0);
    ASSERT_TRUE(split()) << err();

    // Ascii data sets carry no null values; names are blank-padded.
    const std::vector<UcdComponent> comps = {{blank16("a"), blank16("u")}, {blank16("e"), blank16("v")}};
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        const std::string suffix = strprintf("%05d.bin", step);
        EXPECT_EQ(zt::read_file(dir / ("out/04-case" + suffix)),
                  expected_type_file(kTetPart, step, 0.0f, "", comps, mixed_values(step)));
        EXPECT_EQ(zt::read_file(dir / ("out/07-case" + suffix)),
                  expected_type_file(kHexPart, step, 0.0f, "", comps, mixed_values(step)));
    }
}

TEST_F(UcdMixedSplit, FailuresStopTheSplitWithAMessage) {
    // A missing step 2: step 1's files are written, then the split fails.
    zt::write_file(dir / "case00001.bin", mixed_binary_step(1));
    EXPECT_FALSE(split());
    EXPECT_TRUE(zt::exists(dir / "out/04-case00001.bin"));
    EXPECT_NE(err().find("read_ucdbin_data error.\n"), std::string::npos);
    // An unwritable output directory.
    reset_convert_state(state);
    param.out_dir = dir / "no/such/dir";
    zt::write_file(dir / "case00002.bin", mixed_binary_step(2));
    EXPECT_FALSE(split());
    EXPECT_NE(err().find("can not open " + (dir / "no/such/dir/04-case00001.bin") + ".\n"), std::string::npos);
    EXPECT_NE(err().find("write_ucdbin error.\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// End to end: the driver converts each per-type data set.
// ---------------------------------------------------------------------------

std::string params_for(const zt::TempDir& dir, const std::string& extra) {
    return "in_dir=" + dir.str() + "\nout_dir=" + (dir / "out") + "\nout_prefix=case\nformat=%05d\n" + extra;
}

int32_t svi_int(const std::string& svi, int index) { return zt::ints_of(svi.substr(4 * index, 4))[0]; }

class UcdMixedConversion : public zt::ConversionTest {};

// Asked for with multi_element_type=1, or found by the reader without it:
// either way one conversion per type, with the per-type files deleted or
// kept by temp_delete.
TEST_F(UcdMixedConversion, BinaryMeshConvertsPerTypeAndDeletesOrKeepsTheTypeFiles) {
    zt::write_file(dir / "case00001.bin", mixed_binary_step(1));
    zt::write_file(dir / "case00002.bin", mixed_binary_step(2));
    struct Case {
        const char* extra;
        bool kept;
    };
    for (Case c : {Case{"multi_element_type=1\n", false}, Case{"multi_element_type=1\ntemp_delete=0\n", true},
                   Case{"", false}}) {
        SCOPED_TRACE(c.extra);
        empty_out_dir();
        const zt::RunResult r = zt::run_params(
            dir, params_for(dir, std::string("in_prefix=case\nin_suffix=.bin\nstart_step=1\nend_step=2\n") + c.extra));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* type : {"04", "07"}) {
            const std::string svi = zt::read_file(dir / ("out/" + std::string(type) + "-case.svi"));
            ASSERT_GE(svi.size(), 40u) << type;
            EXPECT_EQ(svi_int(svi, 0), type[1] == '4' ? 5 : 8);   // nodes
            EXPECT_EQ(svi_int(svi, 1), type[1] == '4' ? 2 : 1);   // elements
            EXPECT_EQ(svi_int(svi, 2), type[1] - '0');            // element type
            EXPECT_EQ(svi_int(svi, 5), 2);                        // kinds: a and e
            for (int step = 1; step <= 2; ++step) {
                const std::string data = dir / strprintf("out/%s-case%05d.bin", type, step);
                EXPECT_EQ(zt::exists(data), c.kept) << data;
            }
        }
        EXPECT_FALSE(zt::exists(dir / "out/case.svi"));  // never one data set of mixed types
        // The hexahedron's value ranges: a over nodes 6..13, e = the hexahedron's value.
        const std::string hex = zt::read_file(dir / "out/07-case.svi");
        const std::vector<float> ranges = zt::floats_of(hex.substr(hex.size() - 2 * 2 * 2 * 4));
        EXPECT_EQ(ranges, (std::vector<float>{6, 13, 12, 12, 12, 26, 22, 22}));
    }
}

TEST_F(UcdMixedConversion, MixedSamplesConvertPerType) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no samples";
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, int>> types;  // prefix and element count
    };
    const Case cases[] = {{"lagrit_hex_tet_mixed.inp", {{"04", 1}, {"07", 1}}},
                          {"cellsnd_ascii.inp", {{"02", 8}, {"03", 4}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        empty_out_dir();
        std::filesystem::copy_file(samples + "/ucd/" + c.file, dir / c.file,
                                   std::filesystem::copy_options::overwrite_existing);
        const zt::RunResult r = zt::run_params(
            dir, params_for(dir, std::string("ucd_inp=") + c.file + "\nstart_step=1\nend_step=1\nmulti_element_type=1\n"));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [prefix, count] : c.types) {
            const std::string svi = zt::read_file(dir / ("out/" + prefix + "-case.svi"));
            ASSERT_GE(svi.size(), 40u) << prefix;
            EXPECT_EQ(svi_int(svi, 1), count) << prefix;
            EXPECT_EQ(svi_int(svi, 2), std::stoi(prefix)) << prefix;
            EXPECT_FALSE(zt::exists(dir / ("out/" + prefix + "-case00001"))) << "per-type file not deleted";
        }
    }
}

// Finite-element meshes carry boundary lines and points beside their
// cells: every type of a mixed mesh converts, as a mesh of that type alone
// does.
TEST_F(UcdMixedConversion, LinesAndPointsBesideCellsConvertLikeMeshesOfTheirOwn) {
    const std::string nodes = "1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 0 0 1\n6 1 0 1\n7 1 1 1\n8 0 1 1\n";
    auto mesh = [&](const std::string& cells, int count) {
        std::string text = "1\ndata\nstep1\n8 " + std::to_string(count) + "\n" + nodes + cells + "1 0\n1 1\np,Pa\n";
        for (int n = 1; n <= 8; ++n) text += std::to_string(n) + " " + std::to_string(n * 1.5) + "\n";
        return text;
    };
    const std::string hex = "1 1 hex 1 2 3 4 5 6 7 8\n";
    const std::string lines = "2 1 line 1 2\n3 1 line 2 3\n";
    const std::string point = "4 1 pt 7\n";
    zt::write_file(dir / "mixed.inp", mesh(hex + lines + point, 4));
    const zt::RunResult r = zt::run_params(dir, params_for(dir, "ucd_inp=mixed.inp\nstart_step=1\nend_step=1\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::pair<const char*, int> types[] = {{"00", 1}, {"01", 2}, {"07", 1}};
    for (const auto& [prefix, count] : types) {
        const std::string svi = zt::read_file(dir / ("out/" + std::string(prefix) + "-case.svi"));
        ASSERT_GE(svi.size(), 40u) << prefix;
        EXPECT_EQ(svi_int(svi, 1), count) << prefix;
        EXPECT_EQ(svi_int(svi, 2), std::stoi(prefix)) << prefix;
    }
    // The lines' pass writes what a mesh of the two lines alone gives.
    std::map<std::string, std::string> mixed_lines;
    for (const auto& e : zt::fs::directory_iterator(dir / "out")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("01-case_", 0) == 0) mixed_lines[name.substr(3)] = zt::read_file(e.path().string());
    }
    ASSERT_FALSE(mixed_lines.empty());
    empty_out_dir();
    zt::write_file(dir / "lines.inp", mesh(lines, 2));
    ASSERT_EQ(zt::run_params(dir, params_for(dir, "ucd_inp=lines.inp\nstart_step=1\nend_step=1\n")).status, 0);
    for (const auto& [name, bytes] : mixed_lines) {
        if (name.find("kvsml") != std::string::npos) continue;  // names its files with the prefix
        EXPECT_EQ(zt::read_file(dir / ("out/" + name)), bytes) << name;
    }
}

}  // namespace
