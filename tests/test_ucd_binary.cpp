// AVS UCD binary step files: framing, node and value layouts, null values,
// the node search, the per-step geometry test, and the failures of
// truncated or inconsistent files.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "driver/validate.h"
#include "filter_io_avs/filter_io_ucd.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "test_support.h"
#include "ucd_binary_builder.h"

namespace {

using zt::UcdBinaryBuilder;
using zt::UcdComponent;
using zt::UcdMesh;

// Calls the readers directly, as the driver does, with the log and error
// files in a temporary directory.
class UcdBinaryReader : public zt::FilterStateTest {
protected:
    void SetUp() override {
        FilterStateTest::SetUp();
        param.in_dir = dir.str();
        param.in_prefix = "case";
        param.in_suffix = ".bin";
        param.start_step = 1;
        param.end_step = 1;
    }

    void write_step(int step, const std::string& bytes) {
        char name[32];
        std::snprintf(name, sizeof name, "case%05d.bin", step);
        zt::write_file(dir / name, bytes);
    }

    // What the driver sets up before the step loop: the per-step tables
    // and, for element components, the node-to-element lists.  The reader
    // sizes the values itself, or uses them where they lie in the file.
    void prepare_steps() {
        allocate_step_tables(false);
        if (state.m_nelemcomponents > 0) build_adjacency();
    }
    void build_adjacency() {
        ConvertState& g = state;
        g.m_node_elem_count.assign(g.m_nnodes, 0);
        g.m_node_elem_start.assign(g.m_nnodes, 0);
        std::vector<std::vector<int32_t>> lists(g.m_nnodes);
        int64_t entry = 0;
        for (int64_t e = 0; e < g.m_nelements; ++e)
            for (int j = 0; j < ucd_node_counts[g.m_elemtypes[e]]; ++j)
                lists[g.m_connections[entry++] - 1].push_back(static_cast<int32_t>(e + 1));
        g.m_node_elems.clear();
        for (int64_t n = 0; n < g.m_nnodes; ++n) {
            g.m_node_elem_start[n] = static_cast<int32_t>(g.m_node_elems.size());
            g.m_node_elem_count[n] = static_cast<int32_t>(lists[n].size());
            g.m_node_elems.insert(g.m_node_elems.end(), lists[n].begin(), lists[n].end());
        }
    }
    // The first step file's geometry as the driver reads it: the reader
    // (which turns node ids into node numbers itself), then the validation
    // of the mesh, the one check that every corner names a node.
    Status geometry() { return read_ucdbin_geom(conv(), first_file) && validate_unstructured_mesh(conv()); }
    // What the geometry read keeps for the step reads.
    UcdBinaryFirstFile first_file;
    float value(int64_t node, int kind) { return state.m_values[node * state.m_nkinds + kind]; }
};

// The two-hexahedron mesh with one scalar node component in layout 1.
std::string two_hex_file(bool framed, int32_t desctype, float shift = 0) {
    UcdMesh m = zt::two_hex_mesh();
    for (auto& p : m.xyz) p[0] += shift;
    UcdBinaryBuilder b(framed);
    b.header().geometry(m, desctype).components(1, {{"temp", "K"}});
    for (int n = 0; n < 12; ++n) b.f32s({static_cast<float>(n)});
    b.no_components();
    return b.bytes();
}

TEST_F(UcdBinaryReader, ReadsGeometryInEveryFramingAndNodeLayout) {
    struct Case {
        bool framed;
        int32_t desctype;
    };
    for (Case c : {Case{true, 1}, Case{false, 1}, Case{true, 2}, Case{false, 2}}) {
        SCOPED_TRACE(testing::Message() << "framed " << c.framed << " desctype " << c.desctype);
        reset_convert_state(state);
        const std::string bytes = two_hex_file(c.framed, c.desctype);
        write_step(1, bytes);
        ASSERT_TRUE(geometry()) << err();
        const ConvertState& g = state;
        EXPECT_EQ(g.m_headfoot, c.framed ? 1 : 0);
        EXPECT_EQ(g.m_desctype, c.desctype);
        EXPECT_EQ(g.m_nnodes, 12);
        EXPECT_EQ(g.m_nelements, 2);
        EXPECT_EQ(g.m_connectsize, 16);
        EXPECT_EQ(g.m_element_type, 7);
        EXPECT_EQ(g.m_elemcoms, 8);
        EXPECT_EQ(g.m_several_types, 0);
        EXPECT_EQ(g.m_coords[3 * 5 + 0], 2.0f);  // node 6 at (2, 1, 0)
        EXPECT_EQ(g.m_coords[3 * 5 + 1], 1.0f);
        EXPECT_EQ(g.m_coords[3 * 11 + 2], 1.0f);
        EXPECT_EQ(g.m_max[0], 2.0f);
        EXPECT_EQ(g.m_min[2], 0.0f);
        EXPECT_EQ(g.m_connections, (std::vector<int32_t>{1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 5, 8, 9, 12, 11}));
        // Used where it lies in the file, although that is no multiple of 4
        // (the one-byte header and the two type bytes come before it).
        EXPECT_TRUE(g.m_connections.mapped());
        EXPECT_EQ(g.m_ncomponents, 1);
        EXPECT_EQ(g.m_nkinds, 1);
        EXPECT_EQ(std::string(g.m_component_name[0].data(), 4), "temp");
        EXPECT_EQ(g.m_filesize, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(std::string(g.m_title, 10), "test title");
    }
    EXPECT_NE(log().find("|||| m_headfoot        :          1\n"), std::string::npos);
    EXPECT_NE(log().find("|||| Hexa    (type 7)  :          2\n"), std::string::npos);
}

TEST_F(UcdBinaryReader, NodeSearchMapsIdsAndTheLastNodeWithAnIdWins) {
    struct Case {
        std::vector<int32_t> ids;
        std::vector<int32_t> conn;      // one hexahedron
        std::vector<int32_t> expected;  // node numbers
    };
    const Case cases[] = {
        // shuffled ids
        {{50, 90, 70, 10, 20, 30, 40, 60}, {90, 70, 50, 10, 20, 30, 40, 60}, {2, 3, 1, 4, 5, 6, 7, 8}},
        // id 4 at positions 2 and 5: the last one wins
        {{1, 4, 3, 2, 4, 6, 7, 8}, {4, 1, 3, 2, 4, 6, 7, 8}, {5, 1, 3, 4, 5, 6, 7, 8}},
        // ids far beyond the node count (the hashed table)
        {{2000000000, 7, 1999999999, 5, 6, 1, 2, 3}, {2000000000, 1999999999, 7, 5, 6, 1, 2, 3}, {1, 3, 2, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        reset_convert_state(state);
        UcdMesh m;
        m.ids = c.ids;
        for (size_t i = 0; i < c.ids.size(); ++i) m.xyz.push_back({float(i), 0, 0});
        m.elemids = {1};
        m.materials = {1};
        m.types = {7};
        m.conn = c.conn;
        const std::string bytes = UcdBinaryBuilder(true).header().geometry(m).no_components().no_components().bytes();
        write_step(1, bytes);
        ASSERT_TRUE(geometry()) << err();
        EXPECT_EQ(state.m_connections, c.expected);
        // The ids were replaced in the process's own copy of the record.
        EXPECT_EQ(zt::read_file(dir / "case00001.bin"), bytes);
        EXPECT_EQ(conv().nodesearch, 0);  // the driver's own node search must not run again
    }
    EXPECT_NE(log().find("     mids[         0]        : 50\n"), std::string::npos);
}

TEST_F(UcdBinaryReader, MixedTypesSetTheFlagAndTheFirstElementDecides) {
    write_step(1, UcdBinaryBuilder(false).header().geometry(zt::tet_tet_hex_mesh()).no_components().no_components().bytes());
    ASSERT_TRUE(geometry()) << err();
    EXPECT_EQ(state.m_several_types, 1);
    EXPECT_EQ(state.m_element_type, 4);
    EXPECT_EQ(state.m_elemcoms, 4);
    EXPECT_EQ(state.m_types[4], 2);
    EXPECT_EQ(state.m_types[7], 1);
    EXPECT_EQ(state.m_connectsize, 16);
}

// Each malformed file fails with its own message and without a crash.
TEST_F(UcdBinaryReader, MalformedGeometryFilesFailClearly) {
    const UcdMesh hex = zt::two_hex_mesh();
    const std::string good = two_hex_file(true, 1);
    auto with_mesh = [](UcdMesh m) {
        return UcdBinaryBuilder(true).header().geometry(m).no_components().no_components().bytes();
    };
    UcdMesh quad_pyramid = hex;
    quad_pyramid.types = {7, 12};
    quad_pyramid.conn.resize(8 + 13, 1);
    UcdMesh negative_id = hex;
    negative_id.ids[3] = -4;
    negative_id.conn[0] = 99;  // forces the node search
    UcdMesh missing_node = hex;
    missing_node.ids[0] = 100;
    UcdMesh out_of_range = hex;
    out_of_range.conn[9] = 13;
    std::string bad_code =
        UcdBinaryBuilder(false).header().geometry(hex).components(5, {{"a", "b"}}).bytes();
    std::string bad_marker = good;
    bad_marker[0] = 8;  // first word 8: read unframed; the counts are garbage
    std::string wrong_marker = good;
    // the length word before record 6 (the node count) says 5 bytes;
    // records 1 to 5 take 15 + 12 + 78 + 12 + 12 bytes framed
    wrong_marker[129] = 5;
    std::string big_endian = good;
    std::swap(big_endian[0], big_endian[3]);
    std::string huge_count = UcdBinaryBuilder(false).header().i32(2147483647).i32(1).bytes() + std::string(64, '\0');
    // a sparse component of the largest vector length with the largest
    // entry count: the entries' size overflows 64 bits unless saturated
    std::string huge_sparse =
        UcdBinaryBuilder(true).header().geometry(hex).components(3, {{"v", "", 2147483647}}).i32(2147483647).bytes();

    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", "ends early in the first word"},
        {"cut in the header", good.substr(0, 40), "ends early in record 3 (title)"},
        {"cut in the nodes", good.substr(0, 200), "record 8 (nodes) does not fit in the file"},
        {"cut in the connectivity", good.substr(0, good.size() - 262), "record 13 (connectivity)"},
        {"cut in the values", good.substr(0, good.size() - 20), "record 17 (node values) does not fit"},
        {"quadratic pyramid", with_mesh(quad_pyramid), "Unkown element type : 12\n"},
        {"negative node id", with_mesh(negative_id), "node 4 has the negative id -4"},
        {"no node with the id", with_mesh(missing_node), "element 1 (id 1) names the node id 1, which no node carries"},
        // read as it stands; the validation of the mesh refuses it
        {"node number out of range", with_mesh(out_of_range),
         "element 2 (id 2) names node 13, which does not exist (the mesh has 12 nodes).\n"},
        {"layout code 5", bad_code, "the node value layout code is 5; only the codes 1, 2, 3 and 4 are known"},
        {"wrong framing", wrong_marker, "the record length word of record 6 (number of nodes) says 5 bytes"},
        {"absurd node count", huge_count, "record 8 (nodes) does not fit in the file: 34359738352 bytes needed"},
        {"absurd sparse entries", huge_sparse, "the node components have more than 4096 value kinds"},
        {"unframed garbage", bad_marker, ""},
        {"big-endian framing", big_endian, "framed in big-endian byte order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_convert_state(state);
        conv().nodesearch = 0;
        messages.clear_err();
        write_step(1, c.bytes);
        EXPECT_FALSE(geometry());
        EXPECT_FALSE(err().empty());
        EXPECT_NE(err().find(c.message), std::string::npos) << err();
    }
}

TEST_F(UcdBinaryReader, MissingFileFails) {
    EXPECT_FALSE(geometry());
    EXPECT_NE(err().find("can not open " + (dir / "case00001.bin") + " .\n"), std::string::npos);
}

// The public binary UCD samples use a single-file layout that starts with a
// version byte: refused with a clear message instead of converted garbage.
TEST_F(UcdBinaryReader, SamplesOfAnotherBinaryLayoutAreRefused) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no samples";
    for (const char* name : {"cellsnd_avsbinary.inp", "ucd2d_avsbinary_00000.inp", "ucd2d_avsbinary_00001.inp"}) {
        SCOPED_TRACE(name);
        const std::string path = samples + "/ucd/" + name;
        if (!zt::exists(path)) continue;
        reset_convert_state(state);
        messages.clear_err();
        write_step(1, zt::read_file(path));
        EXPECT_FALSE(geometry());
        EXPECT_NE(err().find("not an AVS UCD binary step file of the record layout read here"), std::string::npos)
            << err();
    }
}

// Node values in the four layouts give the same node-major table; the
// sparse layouts fill null values (-1e8) first, and ranges skip them.
TEST_F(UcdBinaryReader, NodeValueLayoutsOneToFour) {
    // Components: a (veclen 1), v (veclen 2). Node n carries a = n, v = (10n, -n).
    const UcdMesh m = zt::two_hex_mesh();
    const std::vector<UcdComponent> comps = {{"a", "u"}, {"v", "w", 2}};
    for (int code = 1; code <= 4; ++code) {
        for (bool framed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "code " << code << " framed " << framed);
            reset_convert_state(state);
            UcdBinaryBuilder b(framed);
            b.header().geometry(m).components(code, comps);
            if (code == 1) {
                for (int n = 0; n < 12; ++n) b.f32s({float(n), 10.0f * n, -float(n)});
            } else if (code == 2) {
                std::vector<float> k0, k1, k2;
                for (int n = 0; n < 12; ++n) k0.push_back(n), k1.push_back(10.0f * n), k2.push_back(-float(n));
                b.f32s(k0).f32s(k1).f32s(k2);
            } else if (code == 3) {
                b.i32(2).sparse_entry(4, {3}).sparse_entry(7, {6});  // a at nodes 4 and 7
                b.i32(1).sparse_entry(12, {110, -11});
            } else {
                b.i32(2).i32s({4, 7}).f32s({3, 6});
                b.i32(1).i32s({12}).f32s({110}).f32s({-11});
            }
            b.no_components();
            write_step(1, b.bytes());
            ASSERT_TRUE(geometry()) << err();
            ASSERT_EQ(state.m_nkinds, 3);
            prepare_steps();
            ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 1)) << err();
            if (code <= 2) {
                for (int n = 0; n < 12; ++n) {
                    EXPECT_EQ(value(n, 0), float(n));
                    EXPECT_EQ(value(n, 1), 10.0f * n);
                    EXPECT_EQ(value(n, 2), -float(n));
                }
                EXPECT_EQ(state.m_value_min[0], 0);
                EXPECT_EQ(state.m_value_max[1], 110);
                EXPECT_EQ(state.m_value_max[2], 0);
                EXPECT_EQ(state.mt_nullflag[0], 0);
            } else {
                for (int n = 0; n < 12; ++n) {
                    const float a = n == 3 ? 3 : n == 6 ? 6 : -1.0e8f;
                    EXPECT_EQ(value(n, 0), a) << n;
                    EXPECT_EQ(value(n, 1), n == 11 ? 110 : -1.0e8f);
                    EXPECT_EQ(value(n, 2), n == 11 ? -11 : -1.0e8f);
                }
                EXPECT_EQ(state.m_value_min[0], 3);
                EXPECT_EQ(state.m_value_max[0], 6);
                EXPECT_EQ(state.m_value_max[2], -11);  // all non-null values negative
                EXPECT_EQ(state.mt_nullflag[2], 1);
                EXPECT_EQ(state.mt_nulldata[2], -1.0e8f);
            }
        }
    }
}

TEST_F(UcdBinaryReader, NullFlagOfLayoutOneAndAllNullKinds) {
    const UcdMesh m = zt::two_hex_mesh();
    UcdBinaryBuilder b(true);
    b.header().geometry(m).components(1, {{"p", "", 1, 1, -9.0f}, {"q", "", 1, 1, 5.0f}});
    for (int n = 0; n < 12; ++n) b.f32s({n % 2 ? -9.0f : float(n), 5.0f});
    write_step(1, b.no_components().bytes());
    ASSERT_TRUE(geometry()) << err();
    prepare_steps();
    ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 1)) << err();
    EXPECT_EQ(state.m_value_min[0], 0);
    EXPECT_EQ(state.m_value_max[0], 10);
    EXPECT_EQ(state.m_value_min[1], FLT_MAX);  // every value of q is null
    EXPECT_EQ(state.m_value_max[1], -FLT_MAX);
    EXPECT_EQ(state.mt_nulldata[0], -9.0f);
    EXPECT_EQ(state.mt_nullflag[1], 1);
}

// Node values in layout 1 in a file without record markers are used where
// they lie in the file, at an odd offset (the one-byte header comes first),
// on one or two threads, unless room was made for them; otherwise they are
// read.  Either way the values and the ranges are the same, null values
// passed over.
TEST_F(UcdBinaryReader, LayoutOneValuesAreUsedInPlaceOrRead) {
    const UcdMesh m = zt::two_hex_mesh();
    struct Case {
        bool framed;
        int threads;
        bool room_made;
        bool in_place;
    };
    for (Case c : {Case{false, 1, false, true}, Case{false, 2, false, true}, Case{false, 4, false, false},
                   Case{true, 1, false, false}, Case{false, 1, true, false}}) {
        SCOPED_TRACE(testing::Message() << "framed " << c.framed << ", " << c.threads << " threads, room made "
                                        << c.room_made);
        zt::ParallelLoops loops;
        loops.threads(c.threads);
        reset_convert_state(state);
        UcdBinaryBuilder b(c.framed);
        b.header().geometry(m).components(1, {{"p", "", 1, 1, -9.0f}, {"v", "", 2}});
        for (int n = 0; n < 12; ++n) b.f32s({n % 5 == 0 ? -9.0f : float(n), 10.0f * n, -float(n)});
        write_step(1, b.no_components().bytes());
        ASSERT_TRUE(geometry()) << err();
        allocate_step_tables(c.room_made);
        ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 1)) << err();
        EXPECT_EQ(state.m_values.mapped(), c.in_place);
        ASSERT_EQ(state.m_values.size(), 36u);
        for (int n = 0; n < 12; ++n) {
            EXPECT_EQ(value(n, 0), n % 5 == 0 ? -9.0f : float(n)) << n;
            EXPECT_EQ(value(n, 1), 10.0f * n) << n;
            EXPECT_EQ(value(n, 2), -float(n)) << n;
        }
        EXPECT_EQ(state.m_value_min[0], 1);  // nodes 0, 5 and 10 hold the null value
        EXPECT_EQ(state.m_value_max[0], 11);
        EXPECT_EQ(state.m_value_max[1], 110);
        EXPECT_EQ(state.m_value_min[2], -11);
    }
}

// Element values by layout code, averaged onto the nodes; sparse element
// entries name element ids.
TEST_F(UcdBinaryReader, ElementValuesAreAveragedOntoNodes) {
    UcdMesh m = zt::two_hex_mesh();
    m.elemids = {20, 10};
    for (int code = 1; code <= 4; ++code) {
        SCOPED_TRACE(code);
        reset_convert_state(state);
        UcdBinaryBuilder b(false);
        b.header().geometry(m).no_components();
        // element 1 (id 20): e = 2; element 2 (id 10): e = 4
        b.components(code, {{"e", "", 1, 0, 0}});
        if (code == 1) b.f32s({2}).f32s({4});
        if (code == 2) b.f32s({2, 4});
        if (code == 3) b.i32(2).sparse_entry(10, {4}).sparse_entry(20, {2});
        if (code == 4) b.i32(2).i32s({10, 20}).f32s({4, 2});
        write_step(1, b.bytes());
        ASSERT_TRUE(geometry()) << err();
        prepare_steps();
        ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 1)) << err();
        EXPECT_EQ(value(0, 0), 2);   // node 1: element 1 only
        EXPECT_EQ(value(1, 0), 3);   // node 2: both elements
        EXPECT_EQ(value(2, 0), 4);   // node 3: element 2 only
        EXPECT_EQ(state.m_value_min[0], 2);
        EXPECT_EQ(state.m_value_max[0], 4);
    }
}

TEST_F(UcdBinaryReader, AveragingSkipsNullValuesAndUnusedNodesGetTheNullValue) {
    UcdMesh m = zt::two_hex_mesh();
    m.ids.push_back(13);  // a node no element uses
    m.xyz.push_back({9, 9, 9});
    UcdBinaryBuilder b(true);
    b.header().geometry(m).no_components().components(1, {{"e", "", 1, 1, 4.0f}});
    b.f32s({2}).f32s({4});  // element 2 holds the null value
    write_step(1, b.bytes());
    ASSERT_TRUE(geometry()) << err();
    prepare_steps();
    ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 1)) << err();
    EXPECT_EQ(value(1, 0), 2);   // shared node: the null value is passed over
    EXPECT_EQ(value(2, 0), 4);   // only the null value: the null value
    EXPECT_EQ(value(12, 0), 4);  // unused node
    EXPECT_EQ(state.m_value_max[0], 2);
}

// Element ids 2, 3, 1 with sparse layout 4 naming id 1: only the third
// element receives both vector elements.
TEST_F(UcdBinaryReader, SparseElementIdsAreLookedUp) {
    UcdMesh m;
    for (int i = 0; i < 6; ++i) {
        m.ids.push_back(i + 1);
        m.xyz.push_back({float(i), float(i % 2), 0});
    }
    m.elemids = {2, 3, 1};
    m.materials = {1, 1, 1};
    m.types = {2, 2, 2};
    m.conn = {1, 2, 3, 2, 3, 4, 4, 5, 6};
    UcdBinaryBuilder b(false);
    b.header().geometry(m).no_components().components(4, {{"w", "", 2}});
    b.i32(1).i32s({1}).f32s({7}).f32s({8});
    write_step(1, b.bytes());
    ASSERT_TRUE(geometry()) << err();
    prepare_steps();
    ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 1)) << err();
    EXPECT_EQ(value(5, 0), 7);  // node 6 belongs to the third element only
    EXPECT_EQ(value(5, 1), 8);
    EXPECT_EQ(value(0, 0), -1.0e8f);  // node 1: the first element, null
    EXPECT_EQ(value(3, 0), 7);        // node 4: elements 2 (null) and 3
}

TEST_F(UcdBinaryReader, BadStepFilesFailClearly) {
    const UcdMesh m = zt::two_hex_mesh();
    auto sparse_nodes = [&](int32_t node) {
        return UcdBinaryBuilder(false).header().geometry(m).components(3, {{"a", ""}}).i32(1)
            .sparse_entry(node, {1}).no_components().bytes();
    };
    auto sparse_elems = [&](int32_t id) {
        return UcdBinaryBuilder(false).header().geometry(m).no_components().components(3, {{"a", ""}}).i32(1)
            .sparse_entry(id, {1}).bytes();
    };
    const std::string first = sparse_nodes(1);
    UcdBinaryBuilder two_comps(false);
    two_comps.header(2).geometry(m).components(1, {{"a", ""}, {"b", ""}});
    for (int n = 0; n < 12; ++n) two_comps.f32s({1, 2});
    two_comps.no_components();
    UcdMesh more = m;
    more.ids.push_back(13);
    more.xyz.push_back({0, 0, 0});

    struct Case {
        const char* what;
        std::string first_file, step_file;
        const char* message;
    };
    const Case cases[] = {
        {"node number 0", first, sparse_nodes(0), "names the node 0, outside 1..12"},
        {"node number 13", first, sparse_nodes(13), "names the node 13, outside 1..12"},
        {"unknown element id", sparse_elems(1), sparse_elems(7), "names the element id 7, which no element carries"},
        {"other components", two_hex_file(false, 1), two_comps.bytes(), "the node components of this step file"},
        {"other node count", two_hex_file(false, 1),
         UcdBinaryBuilder(false).header().geometry(more).no_components().no_components().bytes(),
         "the step file has 13 nodes in layout 1 where the first file has 12"},
        {"truncated", two_hex_file(true, 1), two_hex_file(true, 1).substr(0, 700), "does not fit in the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_convert_state(state);
        messages.clear_err();
        write_step(1, c.first_file);
        ASSERT_TRUE(geometry()) << err();
        prepare_steps();
        write_step(1, c.step_file);
        EXPECT_FALSE(read_ucdbin_data(conv(), first_file, 1));
        EXPECT_NE(err().find(c.message), std::string::npos) << err();
    }
}

// Later steps: a smaller file of the same framing holds no geometry; a file
// of the first file's size, or of the other framing, repeats it and its
// box replaces the stored one.
TEST_F(UcdBinaryReader, GeometryTestOfLaterSteps) {
    param.end_step = 3;
    write_step(1, two_hex_file(false, 1));
    UcdBinaryBuilder values_only(false);
    values_only.header(2, 2.5f).components(1, {{"temp", "K"}});
    for (int n = 0; n < 12; ++n) values_only.f32s({100.0f + n});
    write_step(2, values_only.no_components().bytes());
    write_step(3, two_hex_file(true, 2, 10.0f));  // framed, node layout 2 like... the first file's is 1
    ASSERT_TRUE(geometry()) << err();
    prepare_steps();
    ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 1)) << err();
    ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 2)) << err();
    EXPECT_EQ(value(11, 0), 111.0f);
    EXPECT_EQ(state.m_step_time, 2.5f);
    EXPECT_EQ(state.m_value_min[1], 100.0f);
    EXPECT_EQ(state.m_max[0], 2.0f);
    // Step 3 has another node layout than the first file: refused.
    EXPECT_FALSE(read_ucdbin_data(conv(), first_file, 3));
    write_step(3, two_hex_file(true, 1, 10.0f));
    ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 3)) << err();
    EXPECT_EQ(state.m_max[0], 12.0f);
    EXPECT_EQ(state.m_min[0], 10.0f);
    EXPECT_EQ(value(11, 0), 11.0f);
    EXPECT_NE(log().find("|||+ headfoot          :          1\n"), std::string::npos);
}

// A later step's box is found piece by piece as the threads read its node
// records, without the coordinates being kept: it must be the very floats a
// scan of the coordinates in order gives (the first of two equal zeros, a
// NaN only where the first node holds it), in both framings and node
// layouts and on any thread count.  70,000 nodes: several pieces of the
// file and many stretches of the scan.  Ids out of order are still seen.
TEST_F(UcdBinaryReader, LaterStepBoxIsTheScanOfItsCoordinates) {
    constexpr int kNodes = 70000;
    const UcdMesh hexes = zt::two_hex_mesh();
    auto file = [&](bool framed, int32_t desctype, const std::vector<std::array<float, 3>>& xyz,
                    const std::vector<int32_t>& ids) {
        UcdMesh m = hexes;  // the two hexahedra use nodes 1 to 12; the others no element
        m.xyz = xyz;
        m.ids = ids;
        UcdBinaryBuilder b(framed);
        b.header().geometry(m, desctype).components(1, {{"temp", "K"}});
        for (int n = 0; n < kNodes; ++n) b.f32s({static_cast<float>(n)});
        return b.no_components().bytes();
    };
    std::vector<int32_t> ids(kNodes);
    for (int i = 0; i < kNodes; ++i) ids[i] = i + 1;
    std::vector<std::array<float, 3>> first_xyz(kNodes, std::array<float, 3>{1, 1, 1});
    for (int i = 0; i < 12; ++i) first_xyz[i] = hexes.xyz[i];
    // Step 2: x anywhere in [-50, 50]; y in [0, 50] with +0.0 met before
    // -0.0, and its maximum 50 met twice; z NaN at the first node and at
    // others.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-50, 50), upper(0.5f, 49);
    std::vector<std::array<float, 3>> xyz(kNodes);
    for (auto& p : xyz) p = {any(rng), upper(rng), any(rng)};
    xyz[100][1] = 0.0f;
    xyz[40000][1] = -0.0f;
    xyz[60000][1] = -0.0f;
    xyz[3][1] = 50.0f;
    xyz[50000][1] = 50.0f;
    xyz[0][2] = NAN;
    xyz[20000][2] = NAN;
    std::vector<float> flat;
    for (auto& p : xyz) flat.insert(flat.end(), p.begin(), p.end());
    float want_min[3], want_max[3];
    box_of_nodes(flat.data(), kNodes, want_min, want_max);
    ASSERT_EQ(want_min[1], 0.0f);
    ASSERT_FALSE(std::signbit(want_min[1]));
    ASSERT_TRUE(std::isnan(want_min[2]) && std::isnan(want_max[2]));
    std::vector<int32_t> swapped = ids;
    std::swap(swapped[65000], swapped[65001]);

    zt::ParallelLoops loops;
    for (bool framed : {false, true})
        for (int32_t desctype : {1, 2})
            for (int threads : {1, 4})
                for (bool in_order : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "framed " << framed << " node layout " << desctype
                                                    << " threads " << threads << " ids in order " << in_order);
                    loops.threads(threads);
                    conv().nodesearch = 0;
                    param.end_step = 2;
                    write_step(1, file(framed, desctype, first_xyz, ids));
                    write_step(2, file(framed, desctype, xyz, in_order ? ids : swapped));
                    first_file = UcdBinaryFirstFile();
                    ASSERT_TRUE(geometry()) << err();
                    prepare_steps();
                    ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 1)) << err();
                    ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 2)) << err();
                    EXPECT_EQ(std::memcmp(state.m_min, want_min, sizeof want_min), 0);
                    EXPECT_EQ(std::memcmp(state.m_max, want_max, sizeof want_max), 0);
                    EXPECT_EQ(conv().nodesearch, in_order ? 0 : 1);
                    EXPECT_EQ(value(kNodes - 1, 0), static_cast<float>(kNodes - 1));
                }
}

// In the geometry pass the value area is passed over exactly: node layout 2
// with vector lengths 1 and 3, then the element section is found.
TEST_F(UcdBinaryReader, GeometryPassSkipsValueAreasExactly) {
    const UcdMesh m = zt::two_hex_mesh();
    for (int code = 1; code <= 4; ++code) {
        SCOPED_TRACE(code);
        reset_convert_state(state);
        UcdBinaryBuilder b(true);
        b.header().geometry(m).components(code, {{"s", ""}, {"v", "", 3}});
        if (code == 1)
            for (int n = 0; n < 12; ++n) b.f32s({1, 2, 3, 4});
        if (code == 2)
            for (int k = 0; k < 4; ++k) b.f32s(std::vector<float>(12, 1.0f));
        if (code == 3) b.i32(1).sparse_entry(1, {1}).i32(2).sparse_entry(1, {1, 2, 3}).sparse_entry(2, {1, 2, 3});
        if (code == 4) b.i32(1).i32s({1}).f32s({1}).i32(1).i32s({2}).f32s({1}).f32s({2}).f32s({3});
        b.components(1, {{"e", "", 2}}).f32s({1, 2}).f32s({3, 4});
        write_step(1, b.bytes());
        ASSERT_TRUE(geometry()) << err();
        EXPECT_EQ(state.m_nnodekinds, 4);
        EXPECT_EQ(state.m_nelemkinds, 2);
        EXPECT_EQ(state.m_ncomponents, 3);
        EXPECT_EQ(state.m_veclen, (std::vector<int32_t>{1, 3, 2}));
        EXPECT_EQ(state.m_datatype, 1);
        const int32_t null_flag = code >= 3 ? 1 : 0;
        EXPECT_EQ(state.m_nullflag, (std::vector<int32_t>{null_flag, null_flag, null_flag, null_flag, 0, 0}));
    }
}

// A record split into sub-records (a negative length word announces that
// another sub-record follows, as compilers write records over 2 GiB) is read
// as one record.
TEST_F(UcdBinaryReader, SubRecordsOfOneRecordAreJoined) {
    UcdMesh m = zt::two_hex_mesh();
    UcdBinaryBuilder b(true);
    b.header().i32(12).i32(1);
    for (int i = 0; i < 12; ++i) b.record(zt::Bytes().i32(m.ids[i]).f32(m.xyz[i][0]).f32(m.xyz[i][1]).f32(m.xyz[i][2]));
    b.i32(2).i32s(m.elemids).i32s(m.materials).record(zt::Bytes().u8(7).u8(7));
    zt::Bytes first, second;
    first.i32(-40);
    for (int j = 0; j < 10; ++j) first.i32(m.conn[j]);
    first.i32(40);
    second.i32(24);
    for (int j = 10; j < 16; ++j) second.i32(m.conn[j]);
    second.i32(-24);
    b.raw(first).raw(second).no_components().no_components();
    write_step(1, b.bytes());
    ASSERT_TRUE(geometry()) << err();
    EXPECT_EQ(state.m_connections, m.conn);
    EXPECT_FALSE(state.m_connections.mapped());  // read, since it is in two pieces
}

// Writers split records of 2 GiB or more into sub-records whose lengths
// need not be multiples of 4, so a sub-record's end may cut a number in two.
// Node layout 2's ids and coordinates, the connectivity and a kind-major
// value record, each split that way, read as if whole.
TEST_F(UcdBinaryReader, NumbersCutBySubRecordEndsAreJoined) {
    const UcdMesh m = zt::two_hex_mesh();
    // The payload as sub-records of the given lengths, the last one taking
    // the rest; a leading length word is negative when another sub-record
    // follows, a trailing one when a sub-record came before.
    auto split = [](const zt::Bytes& payload, std::vector<int32_t> lengths) {
        const std::string& p = payload.bytes();
        int32_t used = 0;
        for (int32_t l : lengths) used += l;
        lengths.push_back(static_cast<int32_t>(p.size()) - used);
        zt::Bytes out;
        size_t at = 0;
        for (size_t i = 0; i < lengths.size(); ++i) {
            const int32_t l = lengths[i];
            out.i32(i + 1 < lengths.size() ? -l : l).raw(p.data() + at, static_cast<size_t>(l)).i32(i > 0 ? -l : l);
            at += static_cast<size_t>(l);
        }
        return out;
    };
    auto ints = [](const std::vector<int32_t>& v) {
        zt::Bytes b;
        for (int32_t x : v) b.i32(x);
        return b;
    };
    zt::Bytes xs, ys, zs, temps;
    for (int i = 0; i < 12; ++i) {
        xs.f32(m.xyz[i][0]);
        ys.f32(m.xyz[i][1]);
        zs.f32(m.xyz[i][2]);
        temps.f32(0.5f + i);
    }
    UcdBinaryBuilder b(true);
    b.header().i32(12).i32(2);
    b.raw(split(ints(m.ids), {5, 22})).raw(split(xs, {3, 10})).raw(split(ys, {1})).raw(split(zs, {47}));
    b.i32(2).i32s(m.elemids).i32s(m.materials).record(zt::Bytes().u8(7).u8(7));
    b.raw(split(ints(m.conn), {7, 13, 2}));
    b.components(2, {{"temp", "K"}}).raw(split(temps, {6})).no_components();
    write_step(1, b.bytes());
    ASSERT_TRUE(geometry()) << err();
    EXPECT_EQ(state.m_connections, m.conn);
    for (int i = 0; i < 12; ++i)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(state.m_coords[3 * i + a], m.xyz[i][a]) << i << " " << a;
    EXPECT_EQ(conv().nodesearch, 0);
    prepare_steps();
    ASSERT_TRUE(read_ucdbin_data(conv(), first_file, 1)) << err();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(value(i, 0), 0.5f + i) << i;
}

// Bytes damaged anywhere in a file with shuffled ids, sparse node values and
// element values: the readers fail, or leave a mesh and values the writers
// can use (every corner a node number, every value slot filled).
TEST_F(UcdBinaryReader, DamagedFilesFailOrGiveAConsistentMesh) {
    UcdMesh m = zt::tet_tet_hex_mesh();
    for (int i = 0; i < 13; ++i) m.ids[i] = 40 - 3 * i;
    for (auto& c : m.conn) c = 43 - 3 * c;
    std::mt19937 random(11);
    for (bool framed : {true, false}) {
        UcdBinaryBuilder b(framed);
        b.header().geometry(m).components(3, {{"p", ""}, {"v", "", 2}});
        b.i32(2).sparse_entry(1, {5}).sparse_entry(13, {6}).i32(1).sparse_entry(2, {1, 2});
        b.components(4, {{"e", "", 1}}).i32(2).i32s({3, 1}).f32s({7, 8});
        const std::string good = b.bytes();
        for (int round = 0; round < 400; ++round) {
            std::string damaged = good;
            for (int k = 0; k < 2; ++k) damaged[random() % damaged.size()] = static_cast<char>(random() % 256);
            reset_convert_state(state);
            for (auto& t : state.m_types) t = 0;
            conv().nodesearch = 0;
            write_step(1, damaged);
            if (!geometry()) continue;
            const ConvertState& g = state;
            ASSERT_EQ(static_cast<int64_t>(g.m_connections.size()), g.m_connectsize);
            for (int32_t c : g.m_connections) ASSERT_TRUE(c >= 1 && c <= g.m_nnodes) << round;
            prepare_steps();
            if (!read_ucdbin_data(conv(), first_file, 1)) continue;
            ASSERT_EQ(g.m_values.size(), static_cast<size_t>(g.m_nnodes * g.m_nkinds));
        }
    }
}

// Integer records are read in pieces of `blocksize` values.
TEST_F(UcdBinaryReader, SmallBlocksizeReadsTheSameConnectivity) {
    param.blocksize = 3;
    write_step(1, two_hex_file(true, 1));
    ASSERT_TRUE(geometry()) << err();
    EXPECT_EQ(state.m_connections, (std::vector<int32_t>{1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 5, 8, 9, 12, 11}));
}

}  // namespace

namespace {

// End to end: a binary data set with shuffled node ids, a sparse node
// component and an element component with a null value, steps 1 (framed)
// and 2 (unframed, so it repeats the mesh), converted in layout 0.
std::string e2e_step(int step) {
    UcdMesh m = zt::two_hex_mesh();
    for (int i = 0; i < 12; ++i) m.ids[i] = 1011 - i;  // node number k has the id 1012 - k
    for (auto& c : m.conn) c = 1012 - c;
    UcdBinaryBuilder b(step == 1);
    b.header(step, float(step)).geometry(m);
    b.components(3, {{"p", "Pa"}}).i32(2).sparse_entry(1, {5.0f * step}).sparse_entry(12, {-3.0f * step});
    b.components(1, {{"e", "", 1, 1, 0.0f}}).f32s({2.0f * step}).f32s({0.0f});
    return b.bytes();
}

TEST(UcdBinaryConversion, ConvertsValuesRangesAndSummary) {
    zt::TempDir dir;
    std::filesystem::create_directories(dir / "out");
    zt::write_file(dir / "case00001.bin", e2e_step(1));
    zt::write_file(dir / "case00002.bin", e2e_step(2));
    const zt::RunResult r = zt::run_params(dir, "in_dir=" + dir.str() + "\nin_prefix=case\nin_suffix=.bin\nout_dir=" +
                                                    (dir / "out") + "\nout_prefix=bin\nstart_step=1\nend_step=2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        const float s = float(step);
        std::vector<float> expected(24, -1.0e8f);  // kind p of the 12 nodes, then kind e
        expected[0] = 5 * s;
        expected[11] = -3 * s;
        for (int n = 1; n <= 12; ++n) expected[12 + n - 1] = (n % 3 == 0) ? 0.0f : 2 * s;  // x = 2: element 2 only
        EXPECT_EQ(zt::floats_of(zt::read_file(dir / strprintf("out/bin_%05d_0000001_0000001_value.dat", step))),
                  expected);
    }
    // The connectivity names node positions, not ids.
    EXPECT_EQ(zt::ints_of(zt::read_file(dir / "out/bin_0000001_0000001_connect.dat")),
              (std::vector<int32_t>{0, 1, 4, 3, 6, 7, 10, 9, 1, 2, 5, 4, 7, 8, 11, 10}));
    const std::string svi = zt::read_file(dir / "out/bin.svi");
    ASSERT_EQ(svi.size(), 124u);
    EXPECT_EQ(zt::ints_of(svi.substr(0, 36)), (std::vector<int32_t>{12, 2, 7, 0, 0, 2, 1, 2, 1}));
    EXPECT_EQ(zt::floats_of(svi.substr(92)), (std::vector<float>{-3, 5, 2, 2, -6, 10, 4, 4}));
}

// Steps whose values are used in place (one thread, no record markers:
// steps 1 and 2) and steps read (record markers: step 3; or more threads)
// give the same files, and the values are the file's.
TEST(UcdBinaryConversion, ValuesUsedInPlaceGiveTheFilesOfValuesRead) {
    zt::TempDir dir;
    UcdMesh m = zt::two_hex_mesh();
    for (int step = 1; step <= 3; ++step) {
        UcdBinaryBuilder b(step == 3);
        b.header(step, float(step)).geometry(m).components(1, {{"p", "Pa"}, {"v", "m/s", 3}});
        for (int n = 0; n < 12; ++n) b.f32s({float(step * n), float(n), -float(n), 0.5f * step});
        zt::write_file(dir / strprintf("case%05d.bin", step), b.no_components().bytes());
    }
    auto convert = [&](int threads) {
        zt::ParallelLoops loops;
        loops.threads(threads);
        const std::string out = dir / strprintf("out%d", threads);
        std::filesystem::create_directories(out);
        const zt::RunResult r =
            zt::run_params(dir, "in_dir=" + dir.str() + "\nin_prefix=case\nin_suffix=.bin\nout_dir=" + out +
                                    "\nout_prefix=bin\nstart_step=1\nend_step=3\n");
        EXPECT_EQ(r.status, 0) << r.err;
        return zt::file_tree(out);
    };
    const auto in_place = convert(1), read = convert(4);
    ASSERT_FALSE(in_place.empty());
    EXPECT_TRUE(in_place == read);
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        std::vector<float> expected;  // kind after kind, node after node
        for (int k = 0; k < 4; ++k)
            for (int n = 0; n < 12; ++n)
                expected.push_back(k == 0 ? float(step * n) : k == 1 ? float(n) : k == 2 ? -float(n) : 0.5f * step);
        EXPECT_EQ(zt::floats_of(in_place.at(strprintf("bin_%05d_0000001_0000001_value.dat", step))), expected);
    }
}

TEST(UcdBinaryConversion, TruncatedStepFileFailsTheConversion) {
    zt::TempDir dir;
    std::filesystem::create_directories(dir / "out");
    zt::write_file(dir / "case00001.bin", e2e_step(1));
    zt::write_file(dir / "case00002.bin", e2e_step(2).substr(0, 300));
    const zt::RunResult r = zt::run_params(dir, "in_dir=" + dir.str() + "\nin_prefix=case\nin_suffix=.bin\nout_dir=" +
                                                    (dir / "out") + "\nout_prefix=bin\nstart_step=1\nend_step=2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("case00002.bin: the file ends early in record 10 (element ids): 8 bytes expected, 7 bytes available"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("read_ucdbin_data error.\n"), std::string::npos);
}

}  // namespace
