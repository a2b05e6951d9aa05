// The geometry and per-step output of whole data sets in the three layouts.
#include "test_writers_fixture.h"

using namespace zt;

namespace {

// A triangle mesh of 10 nodes spread over 8 sub-volumes: sub-volume 0 holds
// nodes 1-4, sub-volume 1 nodes 3-10 (shared nodes are copied), sub-volume
// 4 nodes 2, 5, 8 and 10; the others are empty.
DataSet scattered_triangles() {
    // Node numbers in the connections count from 1, while element numbers in subvolume_elems count
    // from 0. The eight entries of subvolume_elems, empty ones included, make the 0000008 in the
    // file names.
    DataSet ds;
    ds.nnodes = 10;
    ds.coords = line_coords(10);
    ds.elemcoms = 3;
    ds.element_type = ELEM_TRIANGLE;
    ds.connections = {1, 2, 3, /**/ 2, 3, 4, /**/ 3, 4, 5, /**/ 10, 9, 8, /**/ 6, 7, 3, /**/ 2, 5, 8, /**/ 10, 8, 5};
    ds.subvolume_elems = {{0, 1}, {2, 3, 4}, {}, {}, {5, 6}, {}, {}, {}};
    ds.nkinds = 2;
    ds.veclen = {1, 1};
    return ds;
}

// Takes node numbers from 0 and repeats the formula of line_coords with base 0, so the result
// compares equal to the written floats without a tolerance.
std::vector<float> coords_of(const std::vector<int32_t>& nodes) {
    std::vector<float> c;
    for (int32_t g : nodes) {
        c.push_back(static_cast<float>(g));
        c.push_back(10.0f * g);
        c.push_back(100.0f * g);
    }
    return c;
}

// Lists kind 0 of all nodes, then kind 1, and so on, using the default value formula of DataSet.
// For kNodes4 with 2 kinds at step 4 this gives 4010, 4040, 4070, 4090, 4011, 4041, 4071, 4091.
std::vector<float> kind_major(const std::vector<int32_t>& nodes, int kinds, int step) {
    std::vector<float> v;
    for (int k = 0; k < kinds; ++k)
        for (int32_t n : nodes) v.push_back(1000.0f * step + 10.0f * n + k);
    return v;
}

// Global node numbers from 0, ascending. A node's position in its list is the index the connect
// data uses for it: global node 9 is index 7 in kNodes1 but 3 in kNodes4.
const std::vector<int32_t> kNodes0 = {0, 1, 2, 3};
const std::vector<int32_t> kNodes1 = {2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<int32_t> kNodes4 = {1, 4, 7, 9};

// The two overloads choose the element type from the vector, so a bare braced list would be
// ambiguous; callers spell out std::vector<int32_t> for that reason.
void append(Bytes& b, const std::vector<int32_t>& v) {
    for (int32_t x : v) b.i32(x);
}
void append(Bytes& b, const std::vector<float>& v) {
    for (float x : v) b.f32(x);
}

}  // namespace

TEST_F(WriterTest, Layout0WritesEverySubvolumeAndStep) {
    param.file_type = 0;
    param.start_step = 3;
    param.end_step = 4;
    convert(scattered_triangles());
    // These tables are empty once a conversion has ended, so another conversion on the same state
    // has to go through apply again.
    EXPECT_TRUE(state.m_nodes_trans.empty() && state.m_subvolume_trans.empty() &&
                state.m_subvolume_elems.empty());

    // File numbers are the sub-volume index plus 1, so this is sub-volume 1. Its triangle 10, 9, 8
    // is global 9, 8, 7 from 0, which sits at 7, 6, 5 in kNodes1; the vertex order of the mesh is
    // kept.
    EXPECT_EQ(ints("case_0000002_0000008_connect.dat"),
              (std::vector<int32_t>{0, 1, 2, /**/ 7, 6, 5, /**/ 3, 4, 0}));
    EXPECT_EQ(floats("case_0000002_0000008_coord.dat"), coords_of(kNodes1));
    // The sub-volumes without elements (2, 3, 5, 6 and 7) still get their geometry files, with no
    // bytes in them.
    for (int n : {3, 4, 6, 7, 8}) {
        char base[64];
        std::snprintf(base, sizeof base, "case_%07d_0000008", n);
        for (const char* kind : {"_coord.dat", "_connect.dat"}) {
            const std::string name = std::string(base) + kind;
            EXPECT_TRUE(exists(dir / name) && out(name).empty()) << name;
        }
    }
    int kvsml = 0, values = 0;
    for (const auto& [name, bytes] : output_files(dir)) {
        // The length test comes first because size() - 6 is unsigned and would wrap around for a
        // shorter name, making substr throw.
        kvsml += name.size() > 6 && name.substr(name.size() - 6) == ".kvsml";
        values += name.size() > 10 && name.substr(name.size() - 10) == "_value.dat";
    }
    // 8 sub-volumes times 2 steps; the empty sub-volumes count too.
    EXPECT_EQ(kvsml, 16);
    EXPECT_EQ(values, 16);
    EXPECT_EQ(floats("case_00004_0000005_0000008_value.dat"), kind_major(kNodes4, 2, 4));
    EXPECT_TRUE(out("case_00003_0000003_0000008_value.dat").empty());
    EXPECT_NE(out("case_00004_0000002_0000008.kvsml").find("<Node nnodes=\"8\">"), std::string::npos);
    EXPECT_NE(out("case_00004_0000002_0000008.kvsml").find("<Cell ncells=\"3\">"), std::string::npos);
    const std::string log_text = log();
    EXPECT_NE(log_text.find("|||| output (file_type=0) start.\n"), std::string::npos);
    // The loop counter in the log starts at 0 and the id at 1, so both lines mean sub-volume 4:
    // two triangles, hence 6 connection entries, over 4 distinct nodes.
    EXPECT_NE(log_text.find(" ||| volm_loop    : 4\n  ||| subvolume_id : 5\n  |||  subvolume_elems : 2\n"
                            "  |||  subvolume_nodes : 4\n  |||  subvolume_conns : 6\n"),
              std::string::npos);
}

TEST_F(WriterTest, Layout1GroupsHoldHeaderGeometryThenValuesPerStep) {
    param.file_type = 1;
    // Must be set before convert, because apply groups the sub-volumes from it and takes 0 as one
    // file per sub-volume. Eight sub-volumes over 3 files give runs of 3, 3 and 2: 0-2, 3-5 and
    // 6-7.
    conv().pass.out_num = 3;
    param.start_step = 3;
    param.end_step = 4;
    convert(scattered_triangles());

    Bytes group1;
    // The header is the first and last sub-volume of the run, counted from 0 and inclusive.
    // Sub-volume 2 is in this run but empty, so nothing follows for it.
    group1.i32s({0, 2});
    append(group1, std::vector<int32_t>{0, 1, 2, 1, 2, 3});
    append(group1, coords_of(kNodes0));
    append(group1, std::vector<int32_t>{0, 1, 2, 7, 6, 5, 3, 4, 0});
    append(group1, coords_of(kNodes1));
    // Values come after the geometry of the whole run, and a step is complete for all its
    // sub-volumes before the next one begins.
    for (int step : {3, 4}) {
        append(group1, kind_major(kNodes0, 2, step));
        append(group1, kind_major(kNodes1, 2, step));
    }
    EXPECT_EQ(out("case_0000001_0000003.dat"), group1.bytes());

    Bytes group2;
    group2.i32s({3, 5});
    // Only sub-volume 4 has elements in this run. Its second triangle 10, 8, 5 is global 9, 7, 4
    // from 0, at positions 3, 2, 1 of kNodes4.
    append(group2, std::vector<int32_t>{0, 1, 2, 3, 2, 1});
    append(group2, coords_of(kNodes4));
    for (int step : {3, 4}) append(group2, kind_major(kNodes4, 2, step));
    EXPECT_EQ(out("case_0000002_0000003.dat"), group2.bytes());
    EXPECT_EQ(ints("case_0000003_0000003.dat"), (std::vector<int32_t>{6, 7}));
}

TEST_F(WriterTest, Layout1FilesBeyondTheSubvolumesHoldOnlyTheirHeader) {
    param.file_type = 1;
    conv().pass.out_num = 10;
    convert(scattered_triangles());
    // With 10 files for 8 sub-volumes the last two runs have length 0. Each start is the previous
    // end plus 1, so file 9 gets start 7 + 1 = 8 and end 8 + 0 - 1 = 7; file 10 again starts at 8
    // and ends at 7. An end below the start marks an empty run.
    for (const char* name : {"case_0000009_0000010.dat", "case_0000010_0000010.dat"})
        EXPECT_EQ(ints(name), (std::vector<int32_t>{8, 7})) << name;
    EXPECT_EQ(ints("case_0000003_0000010.dat"), (std::vector<int32_t>{2, 2}));
    // Four bytes each for 2 header entries, 6 indices, 4 nodes times 3 coordinates, and 4 nodes
    // times 2 kinds for the single step: 112 bytes.
    EXPECT_EQ(out("case_0000001_0000010.dat").size(), 4u * (2 + 6 + 12 + 8));
}

TEST_F(WriterTest, Layout2ConcatenatesSubvolumes) {
    // Sub-volumes of 5 and 3 nodes with 2 kinds.
    DataSet ds;
    ds.nnodes = 8;
    ds.coords = line_coords(8);
    ds.elemcoms = 3;
    ds.element_type = ELEM_TRIANGLE;
    ds.connections = {1, 2, 3, /**/ 2, 3, 4, /**/ 3, 4, 5, /**/ 8, 7, 6};
    // An empty first sub-volume: its buffers are empty and add nothing.
    ds.subvolume_elems = {{}, {0, 1, 2}, {}, {3}, {}, {}, {}, {}};
    ds.nkinds = 2;
    ds.veclen = {1, 1};
    param.file_type = 2;
    param.start_step = 7;
    param.end_step = 7;
    convert(ds);

    EXPECT_EQ(floats("case_coord.dat"), coords_of({0, 1, 2, 3, 4, 5, 6, 7}));
    // Indices restart at 0 in every sub-volume.
    EXPECT_EQ(ints("case_connect.dat"), (std::vector<int32_t>{0, 1, 2, 1, 2, 3, 2, 3, 4, /**/ 2, 1, 0}));
    // The kinds are grouped within a sub-volume, not across the file: 5 values of kind 0 and 5 of
    // kind 1, then 3 and 3 for the second sub-volume.
    std::vector<float> values = kind_major({0, 1, 2, 3, 4}, 2, 7);
    for (float v : kind_major({5, 6, 7}, 2, 7)) values.push_back(v);
    EXPECT_EQ(floats("case_00007_value.dat"), values);
}

TEST_F(WriterTest, OtherFileTypesWriteOnlyTheSummary) {
    param.file_type = 3;
    convert(scattered_triangles());
    const auto files = output_files(dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "case.svi.part");  // renamed by the driver at the end
    EXPECT_EQ(log().find("output (file_type"), std::string::npos);
}

TEST_F(WriterTest, UnopenableOutputFailsWithItsPath) {
    const std::string missing = dir / "missing";
    struct Case {
        int file_type;
        const char* file;
        const char* summary;
    } cases[] = {
        {0, "case_0000001_0000008_coord.dat", " write_geom error.\n"},
        {1, "case_0000001_0000003.dat", ""},
        {2, "case_coord.dat", ""},
    };
    for (const Case& c : cases) {
        param.file_type = static_cast<uint8_t>(c.file_type);
        // Set before apply, whose grouping for file type 1 reads it; it also gives the 0000003 in
        // the expected name of that case.
        conv().pass.out_num = 3;
        apply(scattered_triangles());
        param.out_dir = missing;
        EXPECT_FALSE(output_geometry(conv(), conv().output)) << c.file_type;
        const std::string text = err();
        EXPECT_NE(text.find("can not open " + missing + "/" + c.file + ".\n" + c.summary), std::string::npos)
            << c.file_type << text;
        param.out_dir = dir.str();
    }
    // The step output names the writer that failed.
    param.file_type = 0;
    // The geometry has to succeed in the real directory first, so that the failure below comes
    // from the step output alone.
    apply(scattered_triangles());
    ASSERT_TRUE(output_geometry(conv(), conv().output)) << err();
    fill_step(scattered_triangles(), 1);
    param.out_dir = missing;
    EXPECT_FALSE(output_step_values(conv(), conv().output, 1));
    EXPECT_NE(err().find("can not open " + missing + "/case_00001_0000001_0000008.kvsml.\n write_kvsml_xmls error.\n"),
              std::string::npos);
}

// Sub-volumes far larger than a writer's stage, six kinds (two passes of
// rows) and blocks that start at offsets no write boundary falls on: every
// layout and value arrangement gives the bytes worked out from the mesh.
// The writers stage these runs and cut their writes at aligned offsets of
// the file, so a piece written to the wrong offset or dropped at a cut
// shows here.
TEST_F(WriterTest, LargeSubvolumesComeOutWholeInEveryLayoutAndArrangement) {
    constexpr int32_t kNodes = 50003;
    DataSet ds;
    ds.nnodes = kNodes;
    ds.coords = line_coords(kNodes);
    ds.elemcoms = 3;
    ds.element_type = ELEM_TRIANGLE;
    // A strip in which element e uses nodes e to e + 2 from 0. 50003 nodes give 50001 elements,
    // and half becomes 25007.
    for (int32_t e = 0; e + 3 <= kNodes; ++e) ds.connections.insert(ds.connections.end(), {e + 1, e + 2, e + 3});
    const int32_t elements = kNodes - 2, half = elements / 2 + 7;
    ds.subvolume_elems.assign(8, {});
    // One triangle ahead of the large sub-volumes shifts what follows by a small amount: in layout
    // 2 the next coordinates start at byte 36 and the next values at byte 72.
    ds.subvolume_elems[0] = {0};
    for (int32_t e = 0; e < half; ++e) ds.subvolume_elems[1].push_back(e);
    for (int32_t e = half; e < elements; ++e) ds.subvolume_elems[3].push_back(e);
    ds.nkinds = 6;
    // Component 0 covers kinds 0-2, component 1 kind 3 and component 2 kinds 4-5; the sum must
    // equal nkinds.
    ds.veclen = {3, 1, 2};
    // The sub-volumes' nodes (ascending) and records, as the format has them.
    std::vector<std::vector<int32_t>> nodes(8);
    nodes[0] = {0, 1, 2};
    for (int32_t g = 0; g < half + 2; ++g) nodes[1].push_back(g);
    for (int32_t g = half; g < kNodes; ++g) nodes[3].push_back(g);
    auto connect_of = [&](int v) {
        std::vector<int32_t> c;
        for (int32_t e : ds.subvolume_elems[v])
            for (int k = 0; k < 3; ++k) c.push_back(e + k - nodes[v][0]);
        return c;
    };
    // Every intermediate result stays far below 2^24, so this float arithmetic is exact and
    // matches the integer formula in DataSet.
    auto value = [](int32_t n, int k, int step) { return 1000.0f * step + 10.0f * n + k; };
    struct Arrangement {
        int64_t component;
        bool kind_major;
        int first, count;
    };
    // Component -1 selects all kinds in kind-major order. The others are node-major: 0 and 2
    // select their own kinds, and 9, beyond the three components, gives all six.
    const Arrangement arrangements[] = {{-1, true, 0, 6}, {0, false, 0, 3}, {2, false, 4, 2}, {9, false, 0, 6}};
    // With rows set, as layout 2 needs, the block keeps all six kind rows and fills the unselected
    // ones with zeros: component 2 has four zero rows before kinds 4 and 5. Otherwise only the
    // selected kinds are present.
    auto block_of = [&](int v, const Arrangement& a, int step, bool rows) {
        std::vector<float> b;
        if (rows) {
            for (int k = 0; k < 6; ++k)
                for (int32_t n : nodes[v])
                    b.push_back(k >= a.first && k < a.first + a.count ? value(n, k, step) : 0.0f);
        } else if (a.kind_major) {
            for (int k = 0; k < 6; ++k)
                for (int32_t n : nodes[v]) b.push_back(value(n, k, step));
        } else {
            for (int32_t n : nodes[v])
                for (int k = a.first; k < a.first + a.count; ++k) b.push_back(value(n, k, step));
        }
        return b;
    };
    const std::string top = param.out_dir;
    int run = 0;
    for (int layout : {0, 1, 2})
        for (const Arrangement& a : arrangements) {
            SCOPED_TRACE("file_type " + std::to_string(layout) + ", component " + std::to_string(a.component));
            // A directory per run keeps files of an earlier arrangement, which have the same
            // names, from satisfying a check.
            param.out_dir = top + "/run" + std::to_string(run++);
            fs::create_directories(param.out_dir);
            param.file_type = layout;
            param.component = a.component;
            param.start_step = 1;
            param.end_step = 2;
            conv().reset_pass();
            conv().pass.out_num = 1;
            convert(ds);
            // A failed ASSERT inside convert only returns from convert, so the test has to stop
            // itself here.
            if (HasFatalFailure()) return;
            auto file = [&](const std::string& name) { return read_file(param.out_dir + "/" + name); };
            const std::vector<int> used = {0, 1, 3};
            if (layout == 0) {
                for (int v : used) {
                    char base[64];
                    std::snprintf(base, sizeof base, "case_%07d_0000008", v + 1);
                    EXPECT_EQ(ints_of(file(std::string(base) + "_connect.dat")), connect_of(v)) << v;
                    EXPECT_EQ(floats_of(file(std::string(base) + "_coord.dat")), coords_of(nodes[v])) << v;
                    for (int step : {1, 2}) {
                        std::snprintf(base, sizeof base, "case_%05d_%07d_0000008_value.dat", step, v + 1);
                        EXPECT_EQ(floats_of(file(base)), block_of(v, a, step, false)) << base;
                    }
                }
            } else if (layout == 1) {
                Bytes group;
                group.i32s({0, 7});
                for (int v : used) {
                    append(group, connect_of(v));
                    append(group, coords_of(nodes[v]));
                }
                for (int step : {1, 2})
                    for (int v : used) append(group, block_of(v, a, step, false));
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing both large byte
                // strings.
                EXPECT_TRUE(file("case_0000001_0000001.dat") == group.bytes());
            } else {
                std::vector<int32_t> connect;
                std::vector<float> coords;
                for (int v : used) {
                    const std::vector<int32_t> c = connect_of(v);
                    connect.insert(connect.end(), c.begin(), c.end());
                    const std::vector<float> x = coords_of(nodes[v]);
                    coords.insert(coords.end(), x.begin(), x.end());
                }
                EXPECT_EQ(ints_of(file("case_connect.dat")), connect);
                EXPECT_EQ(floats_of(file("case_coord.dat")), coords);
                for (int step : {1, 2}) {
                    std::vector<float> values;
                    for (int v : used) {
                        const std::vector<float> b = block_of(v, a, step, true);
                        values.insert(values.end(), b.begin(), b.end());
                    }
                    char name[32];
                    std::snprintf(name, sizeof name, "case_%05d_value.dat", step);
                    EXPECT_EQ(floats_of(file(name)), values) << name;
                }
            }
        }
}
