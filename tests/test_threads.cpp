// The output does not depend on the number of threads: the same inputs
// converted on 1, 2 and 4 threads -- every loop of the converter on the
// threads, however small the data set -- give the same files, the same log
// and the same error file, byte for byte; and a failure is reported for the
// first failing line, record or sub-volume, as one thread finds it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "ucd_binary_builder.h"

using namespace zt;

namespace {

// What a conversion leaves: every output file, the messages, the status.
struct Result {
    std::map<std::string, std::string> files;
    std::string log, err;
    int status = -1;
};

// Converts with `threads` threads into <dir>/out, which is emptied first,
// and takes what the run left.  The output directory is always the same
// path, so that the logs (which name it) can be compared.
Result convert_on(int threads, const TempDir& dir, const std::string& params) {
    ParallelLoops loops;
    loops.threads(threads);
    const fs::path out = fs::path(dir.path()) / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    for (const char* name : {"zolk.log.0000", "zolk.err.0000"}) fs::remove(fs::path(dir.path()) / name);
    const RunResult r = run_params(dir, params + "\nout_dir=" + out.string() + "\n");
    Result result;
    result.status = r.status;
    result.log = r.log;
    result.err = r.err;
    result.files = file_tree(out.string());
    return result;
}

void expect_same_on_every_thread_count(const TempDir& dir, const std::string& params, const std::string& what) {
    const Result one = convert_on(1, dir, params);
    EXPECT_EQ(one.status, 0) << what << "\n" << one.err;
    EXPECT_FALSE(one.files.empty()) << what;
    // Also every hardware thread of the machine, whatever their number.
    for (int threads : {2, 4, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))}) {
        const Result many = convert_on(threads, dir, params);
        EXPECT_EQ(many.status, one.status) << what << ", " << threads << " threads";
        EXPECT_EQ(many.log, one.log) << what << ", " << threads << " threads";
        EXPECT_EQ(many.err, one.err) << what << ", " << threads << " threads";
        ASSERT_EQ(many.files.size(), one.files.size()) << what << ", " << threads << " threads";
        for (const auto& [name, bytes] : one.files) {
            const auto found = many.files.find(name);
            ASSERT_NE(found, many.files.end()) << what << ": " << name;
            EXPECT_TRUE(found->second == bytes) << what << ", " << threads << " threads: " << name << " differs";
        }
    }
}

// A block of nx x ny x nz hexahedra whose nodes are listed in a shuffled
// order (so every sub-volume's nodes are scattered over the numbering) with
// shuffled ids (so the node search runs), and whose step files all repeat
// the mesh with moved nodes.
struct HexBlock {
    int nx, ny, nz;
    std::vector<int> order;  // file position of grid node g
    std::vector<int32_t> ids;  // id of the node at file position p

    HexBlock(int x, int y, int z, bool shuffled) : nx(x), ny(y), nz(z) {
        const int n = (nx + 1) * (ny + 1) * (nz + 1);
        order.resize(n);
        std::iota(order.begin(), order.end(), 0);
        ids.resize(n);
        std::iota(ids.begin(), ids.end(), 1);
        if (shuffled) {
            std::mt19937 rng(11);
            std::shuffle(order.begin(), order.end(), rng);
            std::shuffle(ids.begin(), ids.end(), rng);
        }
    }
    int nodes() const { return (nx + 1) * (ny + 1) * (nz + 1); }
    int cells() const { return nx * ny * nz; }
    // Grid node (i, j, k) at a step: jittered, and moved a little per step.
    std::array<float, 3> position(int g, int step) const {
        const int i = g % (nx + 1), j = (g / (nx + 1)) % (ny + 1), k = g / ((nx + 1) * (ny + 1));
        const float jitter = 0.01f * static_cast<float>((g * 37) % 11) + 0.001f * static_cast<float>(step);
        return {static_cast<float>(i) + jitter, static_cast<float>(j) - jitter, static_cast<float>(k) + jitter};
    }
    // The id of grid node g's file record.
    int32_t id_of(int g) const { return ids[static_cast<size_t>(order[static_cast<size_t>(g)])]; }
    std::vector<int32_t> corners(int c) const {
        const int i = c % nx, j = (c / nx) % ny, k = c / (nx * ny);
        const int dx = 1, dy = nx + 1, dz = (nx + 1) * (ny + 1);
        const int g0 = i + dy * j + dz * k;
        std::vector<int32_t> out;
        for (int g : {g0, g0 + dx, g0 + dx + dy, g0 + dy, g0 + dz, g0 + dx + dz, g0 + dx + dy + dz, g0 + dy + dz})
            out.push_back(id_of(g));
        return out;
    }
    UcdMesh mesh(int step) const {
        UcdMesh m;
        m.ids.resize(static_cast<size_t>(nodes()));
        m.xyz.resize(static_cast<size_t>(nodes()));
        for (int g = 0; g < nodes(); ++g) {
            m.ids[static_cast<size_t>(order[g])] = id_of(g);
            m.xyz[static_cast<size_t>(order[g])] = position(g, step);
        }
        for (int c = 0; c < cells(); ++c) {
            m.elemids.push_back(c + 1);
            m.materials.push_back(1 + c % 3);
            m.types.push_back(7);
            for (int32_t id : corners(c)) m.conn.push_back(id);
        }
        return m;
    }
    // A node value and an element value of a step.
    float node_value(int position_in_file, int kind, int step) const {
        return static_cast<float>(position_in_file) * 0.5f + static_cast<float>(kind) + 100.0f * static_cast<float>(step);
    }
    float cell_value(int c, int step) const { return static_cast<float>(c % 17) - 0.25f * static_cast<float>(step); }

    // A binary step file: the mesh, a node vector of 3 (layout 1), an element
    // scalar (layout 2).
    std::string binary_step(int step, bool framed) const {
        UcdBinaryBuilder b(framed);
        b.header(step).geometry(mesh(step));
        b.components(1, {{"velocity", "m/s", 3}});
        for (int p = 0; p < nodes(); ++p)
            b.f32s({node_value(p, 0, step), node_value(p, 1, step), node_value(p, 2, step)});
        b.components(2, {{"heat", "W", 1}});
        std::vector<float> cells_v;
        for (int c = 0; c < cells(); ++c) cells_v.push_back(cell_value(c, step));
        b.f32s(cells_v);
        return b.bytes();
    }
    // The ascii step list of `steps` steps with the geometry in the first
    // block, and comments and empty lines in the middle of every section.
    std::string ascii(int steps) const {
        std::string t = "# a block of hexahedra\n" + std::to_string(steps) + "\ndata\n";
        const UcdMesh m = mesh(1);
        auto real = [](float v) {
            char s[32];
            std::snprintf(s, sizeof s, "%.9g", static_cast<double>(v));
            return std::string(s);
        };
        for (int step = 1; step <= steps; ++step) {
            t += "step" + std::to_string(step) + "\n";
            if (step == 1) {
                t += std::to_string(nodes()) + " " + std::to_string(cells()) + "\n";
                for (int p = 0; p < nodes(); ++p) {
                    t += std::to_string(m.ids[p]) + " " + real(m.xyz[p][0]) + "\t" + real(m.xyz[p][1]) + " " +
                         real(m.xyz[p][2]) + "\n";
                    if (p % 97 == 5) t += "\n# among the nodes\n";
                }
                for (int c = 0; c < cells(); ++c) {
                    t += std::to_string(c + 1) + " 1 hex";
                    for (int32_t id : corners(c)) t += " " + std::to_string(id);
                    t += "\r\n";
                    if (c % 53 == 3) t += "#\n";
                }
            }
            t += "3 1\n1 3\nvelocity, m/s\n";
            for (int p = 0; p < nodes(); ++p) {
                t += std::to_string(m.ids[p]);
                for (int k = 0; k < 3; ++k) t += " " + real(node_value(p, k, step));
                t += "\n";
                if (p % 89 == 1) t += "\n";
            }
            t += "1 1\nheat, W\n";
            for (int c = 0; c < cells(); ++c) t += std::to_string(c + 1) + " " + real(cell_value(c, step)) + "\n";
        }
        return t;
    }
};

const char* const kLayouts[] = {"file_type=0\nn_layer=1", "file_type=0\nn_layer=2\ncomponent=0",
                                "file_type=1\nn_layer=2\nfile_number=3", "file_type=1\nn_layer=1\ncomponent=1",
                                "file_type=2\nn_layer=2", "file_type=2\nn_layer=1\ncomponent=0",
                                // One sub-volume: the threads share its value blocks.
                                "file_type=0\nn_layer=0", "file_type=1\nn_layer=0\ncomponent=1",
                                "file_type=2\nn_layer=0"};

std::string example_dir(const char* name) { return std::string(ZOLK_EXAMPLES_DIR) + "/" + name; }

}  // namespace

TEST(Threads, UcdBinaryAndAsciiMeshesGiveTheSameOutputOnAnyThreadCount) {
    TempDir dir;
    for (bool shuffled : {false, true}) {
        const HexBlock block(9, 7, 5, shuffled);
        for (int step = 1; step <= 2; ++step) {
            char name[32];
            std::snprintf(name, sizeof name, "hex%05d.bin", step);
            write_file(dir / name, block.binary_step(step, step == 1));
        }
        write_file(dir / "hex.inp", block.ascii(2));
        for (const char* layout : kLayouts) {
            const std::string common = "in_dir=" + dir.str() + "\nout_prefix=hex\nstart_step=1\nend_step=2\n" + layout;
            const std::string what = std::string(shuffled ? "shuffled " : "ordered ") + layout;
            expect_same_on_every_thread_count(dir, common + "\nin_prefix=hex\nin_suffix=.bin", "binary, " + what);
            expect_same_on_every_thread_count(dir, common + "\nucd_inp=hex.inp", "ascii, " + what);
        }
    }
}

TEST(Threads, EveryInputFamilyGivesTheSameOutputOnAnyThreadCount) {
    TempDir dir;
    struct Case {
        const char* example;
        const char* params;
    } cases[] = {
        {"ucd_mixed", "ucd_inp=mixed.inp\nmulti_element_type=1\nout_prefix=mixed\nstart_step=1\nend_step=2"},
        {"ucd_binary", "in_prefix=flow_\nin_suffix=.dat\nout_prefix=flow\nstart_step=1\nend_step=2"},
        {"plot3d", "plot3d_config_file=p3d.cfg\nout_prefix=blocks\nstart_step=1\nend_step=2"},
        {"field_uniform", "field_file=uniform.fld\nout_prefix=uniform\nstart_step=0\nend_step=2"},
        // In the test's own process (threads running already), VTK input is
        // read there; asking for it leaves out the note that says so, which
        // counts the process's threads.
        {"vtk", "vtk_in_prefix=cube_\nvtk_in_suffix=vtk\nout_prefix=cube\nstart_step=1\nend_step=2\nvtk_isolation=0"},
        {"vtk", "vtk_file=channel.vtk\nout_prefix=channel\nstart_step=0\nend_step=1\nvtk_isolation=0"},
        {"stl", "stl_bin_file=cube_binary.stl\nout_prefix=cube"},
    };
    for (const Case& c : cases)
        for (const char* layout : kLayouts)
            expect_same_on_every_thread_count(dir, "in_dir=" + example_dir(c.example) + "\n" + c.params + "\n" + layout,
                                              std::string(c.example) + ": " + c.params + ", " + layout);
}

// Two faults in one input: every thread count reports the first, with the
// messages of everything before it and nothing after it.
TEST(Threads, TheFirstFailureInFileOrderIsReported) {
    TempDir dir;
    const HexBlock block(9, 7, 5, false);
    // An ascii file with a bad value on two value lines far apart (x first,
    // then y).
    std::string text = block.ascii(1);
    const size_t values = text.find("velocity, m/s\n");
    ASSERT_NE(values, std::string::npos);
    for (const auto& [line, mark] : {std::pair{"\n2 ", "x"}, std::pair{"\n300 ", "y"}}) {
        const size_t at = text.find(line, values);
        ASSERT_NE(at, std::string::npos);
        text.insert(at + std::string(line).size(), mark);
    }
    write_file(dir / "bad.inp", text);
    // A binary file whose node records break twice: record length words of
    // 17, then 18 bytes.
    std::string binary = block.binary_step(1, true);
    const size_t nodes_at = binary.find(std::string("\x10\x00\x00\x00\x01\x00\x00\x00", 8));
    ASSERT_NE(nodes_at, std::string::npos);
    binary[nodes_at + 24 * 40] = '\x11';
    binary[nodes_at + 24 * 300] = '\x12';
    write_file(dir / "bad00001.bin", binary);
    const std::string common = "in_dir=" + dir.str() + "\nout_prefix=bad\nstart_step=1\nend_step=1\nn_layer=2\n";
    struct Case {
        std::string params, message;
    } cases[] = {
        {common + "ucd_inp=bad.inp", "node value line 2: \"x"},
        {common + "in_prefix=bad\nin_suffix=.bin",
         "record 8 (nodes) says 17 bytes where the layout has 16 bytes"},
    };
    for (const Case& c : cases) {
        const Result one = convert_on(1, dir, c.params);
        EXPECT_EQ(one.status, 1);
        EXPECT_NE(one.err.find(c.message), std::string::npos) << one.err;
        for (int threads : {2, 4}) {
            const Result many = convert_on(threads, dir, c.params);
            EXPECT_EQ(many.err, one.err) << threads << " threads";
            EXPECT_EQ(many.log, one.log) << threads << " threads";
        }
    }
}

// A sub-volume's file that cannot be written stops the conversion there: the
// log holds the lines of the sub-volumes before it, the error file names it.
TEST(Threads, AWriterFailureStopsAtItsSubvolume) {
    TempDir dir;
    const HexBlock block(9, 7, 5, false);
    write_file(dir / "hex00001.bin", block.binary_step(1, false));
    const std::string params = "in_dir=" + dir.str() +
                               "\nin_prefix=hex\nin_suffix=.bin\nout_prefix=hex\nstart_step=1\nend_step=1\nn_layer=2\n";
    // Directories where sub-volumes 20 and 40 want their value files.
    auto block_files = [&] {
        const fs::path out = fs::path(dir.path()) / "out";
        for (int n : {20, 40}) {
            char name[64];
            std::snprintf(name, sizeof name, "hex_00001_%07d_0000064_value.dat", n);
            fs::create_directories(out / name);
        }
    };
    Result first;
    for (int threads : {1, 2, 4}) {
        ParallelLoops loops;
        loops.threads(threads);
        const fs::path out = fs::path(dir.path()) / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        block_files();
        for (const char* name : {"zolk.log.0000", "zolk.err.0000"}) fs::remove(fs::path(dir.path()) / name);
        const RunResult r = run_params(dir, params + "out_dir=" + out.string() + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("hex_00001_0000020_0000064_value.dat.\n write_kvsml_value error.\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("0000040"), std::string::npos) << r.err;
        EXPECT_NE(r.log.find(" ||| volm_loop    : 19\n"), std::string::npos);
        EXPECT_EQ(r.log.find(" ||| volm_loop    : 20\n"), std::string::npos);
        if (threads == 1) {
            first.log = r.log;
            first.err = r.err;
        } else {
            EXPECT_EQ(r.log, first.log) << threads << " threads";
            EXPECT_EQ(r.err, first.err) << threads << " threads";
        }
    }
}

// One sub-volume far larger than the stage a writer fills before each write
// (tens of thousands of nodes and cells): its coordinates, connectivity and
// node values come out whole and in order, as the input holds them, on one
// thread and on four.
TEST(Threads, ASubvolumeLargerThanTheWritersStageIsWrittenWhole) {
    TempDir dir;
    const HexBlock block(48, 32, 24, false);
    write_file(dir / "big00001.bin", block.binary_step(1, true));
    const std::string params = "in_dir=" + dir.str() +
                               "\nin_prefix=big\nin_suffix=.bin\nout_prefix=big\nstart_step=1\nend_step=1\n"
                               "file_type=0\nn_layer=0";
    const int64_t n = block.nodes();
    for (int threads : {1, 4}) {
        const Result r = convert_on(threads, dir, params);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<float> coords = floats_of(r.files.at("big_0000001_0000001_coord.dat"));
        ASSERT_EQ(static_cast<int64_t>(coords.size()), 3 * n);
        for (int64_t g = 0; g < n; ++g) {
            const std::array<float, 3> want = block.position(static_cast<int>(g), 1);
            for (int a = 0; a < 3; ++a)
                ASSERT_EQ(coords[static_cast<size_t>(3 * g + a)], want[a])
                    << "node " << g << ", " << threads << " threads";
        }
        const std::vector<int32_t> connect = ints_of(r.files.at("big_0000001_0000001_connect.dat"));
        ASSERT_EQ(static_cast<int64_t>(connect.size()), 8 * int64_t{block.cells()});
        for (int c = 0; c < block.cells(); ++c) {
            const std::vector<int32_t> ids = block.corners(c);
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(connect[static_cast<size_t>(8 * c + k)], ids[k] - 1)
                    << "cell " << c << ", " << threads << " threads";
        }
        // The node values kind after kind: the velocity's three kinds, then
        // the element heat averaged onto the nodes.
        const std::vector<float> values = floats_of(r.files.at("big_00001_0000001_0000001_value.dat"));
        ASSERT_EQ(static_cast<int64_t>(values.size()), 4 * n);
        for (int k = 0; k < 3; ++k)
            for (int64_t p = 0; p < n; ++p)
                ASSERT_EQ(values[static_cast<size_t>(k * n + p)], block.node_value(static_cast<int>(p), k, 1))
                    << "kind " << k << ", node " << p << ", " << threads << " threads";
    }
}
