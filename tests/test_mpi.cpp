// The conversion by several MPI processes: whatever the split of the steps
// and the sub-volumes, the output tree is the one the serial converter
// writes, byte for byte; every process has its own message files; a failure
// on one process fails the run on all of them and leaves no summary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <system_error>
#include <sstream>
#include <string>
#include <vector>

#include "test_process.h"
#include "test_support.h"
#include "ucd_binary_builder.h"

#if defined(ZOLK_FILTER_MPI_EXE) && defined(ZOLK_MPIEXEC)

namespace {

// Open MPI keeps each run's session files under one folder per user in the
// temporary directory, which the first run to end removes: another run
// starting then (the tests run side by side) fails to make its own.  So the
// runs of this test process have a folder of their own, short enough for the
// socket names made inside it.
class SessionFolder {
public:
    SessionFolder() {
        char name[] = "/tmp/zmpi.XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    ~SessionFolder() {
        std::error_code ec;
        if (!path_.empty()) zt::fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& session_folder() {
    static const SessionFolder folder;
    return folder.path();
}

// The variables mpirun needs: running as root is refused without them, the
// MPI library's own allocations are no leaks of ours, and the session files
// go to this process's folder.
std::vector<std::string> mpi_env() {
    std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};
    if (!session_folder().empty()) {
        env.push_back("TMPDIR=" + session_folder());
        env.push_back("OMPI_MCA_orte_tmpdir_base=" + session_folder());
    }
    if (::geteuid() == 0) {
        env.push_back("OMPI_ALLOW_RUN_AS_ROOT=1");
        env.push_back("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1");
    }
    return env;
}

zt::ProcessResult run_mpi(const std::string& dir, int processes, const std::string& params) {
    return zt::run_converter(dir, {"--oversubscribe", "-np", std::to_string(processes), ZOLK_FILTER_MPI_EXE, params},
                             mpi_env(), 0, ZOLK_MPIEXEC);
}

// An example's parameter file with its own directory as in_dir and without
// the lines a case sets itself.
std::string example_params(const std::string& example, const std::string& file) {
    const std::string dir = std::string(ZOLK_EXAMPLES_DIR) + "/" + example;
    std::istringstream in(zt::read_file(dir + "/" + file));
    std::string text = "in_dir=" + dir + "\n", line;
    while (std::getline(in, line))
        if (line.rfind("in_dir", 0) != 0 && line.rfind("out_dir", 0) != 0 && line.rfind("file_type", 0) != 0)
            text += line + "\n";
    return text;
}

struct Input {
    const char* name;
    const char* example;
    const char* params;
    int steps;
};

void PrintTo(const Input& input, std::ostream* os) { *os << input.name; }

const Input kInputs[] = {
    {"ucd_ascii", "ucd_ascii", "params.txt", 3},       {"ucd_binary", "ucd_binary", "params.txt", 2},
    {"ucd_mixed", "ucd_mixed", "params.txt", 2},       {"field", "field_uniform", "param.txt", 3},
    {"plot3d_blocks", "plot3d", "params.txt", 2},      {"stl", "stl", "params_binary.txt", 1},
    {"vtk_unstructured", "vtk", "params.txt", 2},      {"vtk_structured", "vtk", "params_structured.txt", 2},
    {"vtk_xml_collection", "vtk_xml", "params.txt", 3}, {"vtk_pvtu", "vtk_xml", "params_parallel.txt", 2},
};

struct SplitCase {
    int processes;
    const char* keys;
    int needs_steps;  // the least steps the split needs
    bool volume_groups;  // more than one volume group: the mesh may be held in parts
};

const SplitCase kSplits[] = {
    {1, "", 1, false},
    {2, "mpi_div=1\n", 2, false},                   // steps
    {3, "mpi_div=1\n", 3, false},
    {2, "mpi_div=0\n", 1, true},                    // sub-volumes
    {3, "mpi_div=0\n", 1, true},
    {4, "mpi_div=2\nmpi_step_div=2\n", 2, true},   // both: 2 step groups x 2 volume groups
};

// The lines of a log that describe the conversion rather than the work of
// one process: the mesh's counts and box, the sub-volumes' totals, the
// summary's boxes and every step's value ranges.  Process 0 of a conversion
// by several processes writes them exactly as the serial converter does.
std::string conversion_lines(const std::string& log) {
    static const std::regex kLine(
        R"(^ (  total number of |  min\.|  max\.|\|\|\|\| set sub-volume informations|     rank_nodes|all min-max|min-max [0-9]|)"
        R"( *-?[0-9]+\.[0-9]{8},|step:|flag :|\[[0-9]+\] maxv))");
    std::istringstream in(log);
    std::string line, lines;
    while (std::getline(in, line))
        if (std::regex_search(line, kLine)) lines += line + "\n";
    return lines;
}

// A log without the lines that describe the run rather than the
// conversion: the parameters as given (the keys of the split among them),
// the process count, and the lines of the processes' own work.  With the
// sub-volumes divided among the processes, process 0's log is the serial
// log and these lines.
// The run's own directory (where its output and per-type data sets go)
// reads "RUN".
std::string without_run_lines(const std::string& log, const std::string& run_dir) {
    static const std::regex kRunLine(R"(^ (param->|#### numpe|#### process |#### every process|mpidiv_v))");
    std::istringstream in(log);
    std::string line, lines;
    while (std::getline(in, line)) {
        if (std::regex_search(line, kRunLine)) continue;
        for (size_t at = line.find(run_dir); at != std::string::npos; at = line.find(run_dir, at))
            line.replace(at, run_dir.size(), "RUN");
        lines += line + "\n";
    }
    return lines;
}

// Where two logs part: the first line that differs, with its number, or
// an empty string when they are the same.
std::string first_difference(const std::string& got, const std::string& expected) {
    std::istringstream a(got), b(expected);
    std::string x, y;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, x)), more_b = static_cast<bool>(std::getline(b, y));
        if (!more_a && !more_b) return "";
        if (more_a != more_b || x != y)
            return "line " + std::to_string(line) + ": \"" + (more_a ? x : "<end>") + "\", the serial log has \"" +
                   (more_b ? y : "<end>") + "\"";
    }
}

// Converts `base` (a parameter file without out_dir) serially and with every
// split that the steps allow, each into a directory of its own under dir,
// and compares the output trees byte for byte and the conversion lines of
// the logs (those of process 0).  `held`: the volume splits must hold the
// mesh in parts (their log says so).
void expect_every_split_writes_the_serial_output(const zt::TempDir& dir, const std::string& base, int steps,
                                                 const std::vector<SplitCase>& splits, bool held = false) {
    zt::fs::create_directories(dir / "serial/out");
    zt::write_file(dir / "serial/params.txt", base + "out_dir=" + (dir / "serial/out") + "\n");
    const zt::ProcessResult serial = zt::run_converter(dir / "serial", {"params.txt"});
    ASSERT_EQ(serial.status, 0) << zt::read_file(dir / "serial/err.0000");
    const auto expected = zt::file_tree(dir / "serial/out");
    ASSERT_FALSE(expected.empty());
    const std::string expected_lines = conversion_lines(zt::read_file(dir / "serial/log.0000"));
    const std::string serial_log = without_run_lines(zt::read_file(dir / "serial/log.0000"), dir / "serial");
    ASSERT_NE(expected_lines.find("rank_nodes"), std::string::npos);
    for (const SplitCase& split : splits) {
        if (split.needs_steps > steps) continue;
        SCOPED_TRACE(std::to_string(split.processes) + " processes, " + split.keys);
        const std::string run = dir / ("mpi" + std::to_string(split.processes) + "_" +
                                       std::to_string(&split - splits.data()));
        zt::fs::create_directories(run + "/out");
        // An earlier conversion left longer files of the same names: the
        // processes that fill shared files at offsets must not keep its
        // bytes.
        for (const auto& [name, bytes] : expected)
            zt::write_file(run + "/out/" + name, bytes + std::string(100, '\x7f'));
        zt::write_file(run + "/params.txt", base + split.keys + "out_dir=" + run + "/out\n");
        const zt::ProcessResult r = run_mpi(run, split.processes, "params.txt");
        ASSERT_EQ(r.status, 0) << r.stderr_text << zt::read_file(run + "/err.0000");
        const auto got = zt::file_tree(run + "/out");
        EXPECT_EQ(got.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            const auto it = got.find(name);
            if (it == got.end()) {
                ADD_FAILURE() << name << " is missing";
                continue;
            }
            EXPECT_TRUE(it->second == bytes) << name << " differs";
        }
        const std::string log = zt::read_file(run + "/log.0000");
        EXPECT_EQ(conversion_lines(log), expected_lines);
        // Every process reads its share of every step when it holds a
        // part of the mesh; a process that reads the whole mesh reads only
        // the steps of its step group.
        const bool every_step = split.volume_groups && (held || split.needs_steps == 1);
        if (every_step) {
            EXPECT_EQ(first_difference(without_run_lines(log, run), serial_log), "");
        }
        if (held && split.volume_groups) {
            EXPECT_NE(log.find("#### process 0 of " + std::to_string(split.processes) + " holds "), std::string::npos)
                << "the mesh was not held in parts: " << log;
        }
        for (int rank = 0; rank < split.processes; ++rank)
            EXPECT_TRUE(zt::exists(run + "/log.000" + std::to_string(rank))) << "no log of process " << rank;
    }
}

class MpiConversion : public ::testing::TestWithParam<Input> {};

TEST_P(MpiConversion, EverySplitWritesTheSerialOutputTree) {
    const Input& input = GetParam();
    const std::vector<SplitCase> splits(std::begin(kSplits), std::end(kSplits));
    for (int layout = 0; layout <= 2; ++layout) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        zt::TempDir dir;
        expect_every_split_writes_the_serial_output(
            dir, example_params(input.example, input.params) + "file_type=" + std::to_string(layout) + "\n",
            input.steps, splits);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, MpiConversion, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

// ---- AVS UCD binary step files read in shares ----

// A binary UCD data set of hexahedra, nx x ny x nz cells: node coordinates
// with a jitter and signed zeros, a scalar and a 3-vector per node (the
// scalar with a null value where null settings are asked for), every step
// file with the mesh or only the first.
struct UcdVariant {
    const char* name;
    bool framed;
    int desctype;       // node layout 1 (per node) or 2 (ids, xs, ys, zs)
    int code;           // node value layout 1, 2 or 3 (sparse)
    bool nulls;
    bool geometry_every_step;
    const char* keys;   // more parameter lines (component selection, depth)
    int element_code = 0;  // element values (a 2-vector with a null value) in this layout code; 0: none
    int cells = 0;         // n x n x n hexahedra in several rounds of every exchange; 0: 7 x 5 x 6 in one
    bool tetrahedra_after = false;  // the second half of the elements are tetrahedra (a mesh of two types)
    int node_ids = 0;  // 0: 1, 2, 3, ...; 1: N, N - 1, ..., 1; 2: scattered ids, the first and last nodes sharing one
};

// The node id of node n (from 0) of N in a variant's numbering.
int32_t node_id(int node_ids, int64_t n, int64_t N) {
    if (node_ids == 1) return static_cast<int32_t>(N - n);
    if (node_ids == 2) return static_cast<int32_t>(n == 0 ? 40000 + 13 * (N - 1) : 40000 + 13 * n);
    return static_cast<int32_t>(n + 1);
}

zt::UcdMesh hex_grid(int nx, int ny, int nz, bool tetrahedra_after = false) {
    zt::UcdMesh m;
    const int px = nx + 1, py = ny + 1, pz = nz + 1;
    for (int k = 0; k < pz; ++k)
        for (int j = 0; j < py; ++j)
            for (int i = 0; i < px; ++i) {
                const int n = i + px * (j + py * k);
                m.ids.push_back(n + 1);
                // Signed zeros on the lowest planes, and a jitter that keeps
                // some coordinates on the octree's midpoints.
                const float x = i == 0 ? (j % 2 ? -0.0f : 0.0f) : static_cast<float>(i) + 0.001f * static_cast<float>(n % 7);
                m.xyz.push_back({x, static_cast<float>(j) - 0.25f * static_cast<float>(n % 3 == 0),
                                 static_cast<float>(k) * 1.5f});
            }
    int e = 0;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i, ++e) {
                const int o = 1 + i + px * (j + py * k);
                // The first corner varies, so that neighbouring elements go
                // to the sub-volumes of different corners.
                const int c[8] = {o, o + 1, o + 1 + px, o + px, o + px * py, o + 1 + px * py, o + 1 + px + px * py,
                                  o + px + px * py};
                const int turn = e % 3 == 0 ? 6 : 0;
                // The second half as tetrahedra (type 4): each process of a
                // split may see one type only, the mesh has two.
                const bool tetrahedron = tetrahedra_after && 2 * e >= nx * ny * nz;
                for (int a = 0; a < (tetrahedron ? 4 : 8); ++a) m.conn.push_back(c[(a + turn) % 8]);
                m.elemids.push_back(e + 1);
                m.materials.push_back(1);
                m.types.push_back(tetrahedron ? 4 : 7);
            }
    return m;
}

std::string ucd_step_file(const UcdVariant& v, const zt::UcdMesh& m, int step, bool with_geometry) {
    zt::UcdBinaryBuilder b(v.framed);
    b.header(step, 0.5f * static_cast<float>(step));
    if (with_geometry) b.geometry(m, v.desctype);
    const int64_t N = static_cast<int64_t>(m.ids.size());
    std::vector<zt::UcdComponent> comps = {{"pressure", "Pa", 1, v.nulls ? 1 : 0, -9.0f}, {"velocity", "m/s", 3, 0, 0}};
    b.components(v.code, comps);
    auto value = [&](int64_t n, int kind) -> float {
        if (kind == 0 && v.nulls && n % 5 == 2) return -9.0f;
        if (n == 3) return kind == 0 ? -0.0f : 0.0f;
        return std::sin(static_cast<float>(n * (kind + 1) + step)) * 10.0f;
    };
    if (v.code == 1) {
        for (int64_t n = 0; n < N; ++n) b.record(zt::Bytes().f32(value(n, 0)).f32(value(n, 1)).f32(value(n, 2)).f32(value(n, 3)));
    } else if (v.code == 2) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<float> row;
            for (int64_t n = 0; n < N; ++n) row.push_back(value(n, kind));
            b.f32s(row);
        }
    } else {
        // Every third node has the scalar, every second the vector.
        std::vector<int64_t> scalar, vector;
        for (int64_t n = 0; n < N; ++n) {
            if (n % 3 == 0) scalar.push_back(n);
            if (n % 2 == 0) vector.push_back(n);
        }
        if (v.code == 3) {
            b.i32(static_cast<int32_t>(scalar.size()));
            for (int64_t n : scalar) b.sparse_entry(static_cast<int32_t>(n + 1), {value(n, 0)});
            b.i32(static_cast<int32_t>(vector.size()));
            for (int64_t n : vector) b.sparse_entry(static_cast<int32_t>(n + 1), {value(n, 1), value(n, 2), value(n, 3)});
        } else {
            // Layout 4: the count, the nodes, then a record per kind; the
            // vector's nodes from the last to the first.
            std::reverse(vector.begin(), vector.end());
            int kind = 0;
            for (const std::vector<int64_t>* named : {&scalar, &vector}) {
                std::vector<int32_t> numbers;
                for (int64_t n : *named) numbers.push_back(static_cast<int32_t>(n + 1));
                b.i32(static_cast<int32_t>(numbers.size())).i32s(numbers);
                for (int k = 0; k < (named == &scalar ? 1 : 3); ++k, ++kind) {
                    std::vector<float> row;
                    for (int64_t n : *named) row.push_back(value(n, kind));
                    b.f32s(row);
                }
            }
        }
    }
    if (v.element_code == 0) {
        b.no_components();
        return b.bytes();
    }
    // Element values, averaged onto the nodes: the sums of a node's elements
    // depend on their order (floats), and some are null.
    const int64_t E = static_cast<int64_t>(m.elemids.size());
    b.components(v.element_code, {{"stress", "Pa", 2, 1, 7.0f}});
    auto element_value = [&](int64_t e, int kind) -> float {
        if (kind == 1 && e % 4 == 1) return 7.0f;
        return 1.0f / static_cast<float>(e + 3 + kind) + static_cast<float>(step) * 1e4f;
    };
    if (v.element_code >= 3) {
        // Sparse: the entries name the elements by id, every second one in
        // descending order and the first element twice (the last entry of
        // an element is its value), one of its two kinds left out by none.
        std::vector<int64_t> named;
        for (int64_t e = E - 1; e >= 0; --e)
            if (e % 2 == 0) named.push_back(e);
        named.push_back(0);
        auto value_of = [&](size_t i, int kind) {
            return element_value(named[i], kind) + (i + 1 == named.size() ? 0.5f : 0.0f);
        };
        b.i32(static_cast<int32_t>(named.size()));
        if (v.element_code == 3) {
            for (size_t i = 0; i < named.size(); ++i)
                b.sparse_entry(m.elemids[static_cast<size_t>(named[i])], {value_of(i, 0), value_of(i, 1)});
        } else {
            std::vector<int32_t> ids;
            for (int64_t e : named) ids.push_back(m.elemids[static_cast<size_t>(e)]);
            b.i32s(ids);
            for (int kind = 0; kind < 2; ++kind) {
                std::vector<float> row;
                for (size_t i = 0; i < named.size(); ++i) row.push_back(value_of(i, kind));
                b.f32s(row);
            }
        }
    } else if (v.element_code == 1) {
        for (int64_t e = 0; e < E; ++e) b.record(zt::Bytes().f32(element_value(e, 0)).f32(element_value(e, 1)));
    } else {
        for (int kind = 0; kind < 2; ++kind) {
            std::vector<float> row;
            for (int64_t e = 0; e < E; ++e) row.push_back(element_value(e, kind));
            b.f32s(row);
        }
    }
    return b.bytes();
}

std::string ucd_data_set(const zt::TempDir& dir, const UcdVariant& v, int nx, int ny, int nz, int steps) {
    zt::UcdMesh m = hex_grid(nx, ny, nz, v.tetrahedra_after);
    // Node ids other than the numbers: the corners name the nodes by id
    // (a shared id names the last node that has it, so the first node
    // carries no element of its own).
    const int64_t N = static_cast<int64_t>(m.ids.size());
    for (int64_t n = 0; n < N; ++n) m.ids[static_cast<size_t>(n)] = node_id(v.node_ids, n, N);
    for (int32_t& corner : m.conn) corner = node_id(v.node_ids, corner - 1, N);
    // Sparse element values name elements by id: ids other than their
    // numbers, descending and spread out.
    if (v.element_code >= 3)
        for (size_t e = 0; e < m.elemids.size(); ++e) m.elemids[e] = static_cast<int32_t>(7000 + 3 * (m.elemids.size() - e));
    zt::fs::create_directories(dir / "in");
    for (int step = 1; step <= steps; ++step) {
        char name[32];
        std::snprintf(name, sizeof name, "in/flow_%05d.dat", step);
        zt::write_file(dir / name, ucd_step_file(v, m, step, step == 1 || v.geometry_every_step));
    }
    return "in_dir=" + (dir / "in") + "\nin_prefix=flow_\nin_suffix=.dat\nformat=%05d\nout_prefix=flow\nstart_step=1\n"
           "end_step=" + std::to_string(steps) + "\nn_layer=2\n" + v.keys;
}

const UcdVariant kUcdVariants[] = {
    {"framed_per_node", true, 1, 1, true, false, ""},
    {"unframed_per_node", false, 1, 1, false, true, ""},
    {"framed_axis_records_kind_major", true, 2, 2, false, false, "component=1\n"},
    {"unframed_sparse", false, 2, 3, false, true, "n_layer=1\n"},
    {"framed_one_component", true, 1, 1, true, true, "component=0\nfile_number=5\n"},
    {"framed_element_values", true, 1, 1, false, false, "", 1},
    {"unframed_element_values_kind_major", false, 2, 2, true, true, "component=2\n", 2},
    // The exchanges go in rounds of at least 2 MiB: 64^3 hexahedra shared by
    // two or three processes take several rounds of each.
    {"rounds", false, 1, 1, true, false, "", 1, 64},
    // Read in shares, the types counted over the processes: two types make
    // one pass per type, each pass held in parts.
    {"two_types_in_order", false, 1, 1, false, false, "", 0, 0, true},
    // Node ids other than the node numbers: the processes search them.
    {"reversed_node_ids", true, 1, 1, false, true, "", 1, 0, false, 1},
    {"scattered_node_ids_axis_records", false, 2, 2, true, false, "", 0, 0, false, 2},
    {"node_search_asked", true, 1, 1, false, false, "nodesearch=1\n"},
    // Sparse values, each process reading its share of the entries: node
    // values in layout 4, element values (by element id) in layouts 3 and 4.
    {"framed_sparse_vectors", true, 1, 4, false, true, ""},
    {"sparse_element_entries", false, 1, 1, false, false, "", 3},
    {"framed_sparse_element_vectors_node_ids", true, 2, 3, false, true, "", 4, 0, false, 1},
};

void PrintTo(const UcdVariant& v, std::ostream* os) { *os << v.name; }

// The splits that hold the mesh in parts: sub-volumes only, and both.
const std::vector<SplitCase> kHeldSplits = {{2, "mpi_div=0\n", 1, true},
                                            {3, "mpi_div=0\n", 1, true},
                                            {4, "mpi_div=0\n", 1, true},
                                            {4, "mpi_div=2\nmpi_step_div=2\n", 2, true}};

class MpiHeldUcd : public ::testing::TestWithParam<UcdVariant> {};

// Every process reads its share of the step files; the processes together
// write the serial output, whatever the share of each and the split.  The
// first variant goes through all layouts; the others one layout each.
TEST_P(MpiHeldUcd, TheSharesWriteTheSerialOutput) {
    const UcdVariant& v = GetParam();
    const int index = static_cast<int>(&v - kUcdVariants);
    const std::vector<SplitCase>& splits = kHeldSplits;
    for (int layout = 0; layout <= 2; ++layout) {
        if (index > 0 && layout != index % 3) continue;
        SCOPED_TRACE("layout " + std::to_string(layout));
        zt::TempDir dir;
        const int steps = v.cells > 0 ? 2 : 3;
        const std::string base = (v.cells > 0 ? ucd_data_set(dir, v, v.cells, v.cells, v.cells, steps)
                                              : ucd_data_set(dir, v, 7, 5, 6, steps)) +
                                 "file_type=" + std::to_string(layout) + "\n";
        const std::vector<SplitCase> large = {splits[0], splits[1]};
        expect_every_split_writes_the_serial_output(dir, base, steps, v.cells > 0 ? large : splits, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, MpiHeldUcd, ::testing::ValuesIn(kUcdVariants),
                         [](const ::testing::TestParamInfo<UcdVariant>& info) { return std::string(info.param.name); });

// ---- AVS UCD ascii read by byte ranges ----

struct UcdAsciiVariant {
    const char* name;
    const char* mode;   // the block mode line; nullptr: a classic single-step file
    bool crlf;          // CRLF line ends
    int node_ids;       // as node_id
    bool element_values;
    int first_step, steps;  // the steps converted of `steps` blocks
    int cells = 0;      // n x n x n hexahedra (several line marks a process); 0: 7 x 5 x 6
    bool tetrahedra_after = false;
    int unlabelled_block = 0;  // a block written without its "stepK" line
};

// A step list (or classic file) of the mesh written the ways writers write
// them: comment and empty lines among the node, element and value lines,
// tabs and runs of blanks between fields, ids with leading zeros, values
// with exponents; CRLF line ends where asked.
std::string ucd_ascii_text(const UcdAsciiVariant& v, const zt::UcdMesh& m) {
    const std::string eol = v.crlf ? "\r\n" : "\n";
    const int64_t N = static_cast<int64_t>(m.ids.size()), E = static_cast<int64_t>(m.elemids.size());
    const int nk = 4, ek = v.element_values ? 1 : 0;
    std::string text = "# a mesh for the shares" + eol + eol;
    char line[256];
    auto geometry = [&] {
        for (int64_t n = 0; n < N; ++n) {
            if (n % 37 == 5) text += (n % 2 ? "# node comment" : "") + eol;
            const auto& p = m.xyz[static_cast<size_t>(n)];
            std::snprintf(line, sizeof line, n % 5 == 0 ? "%07d\t%.9g  %.9g\t%.9g" : "%d %.9g %.9g %.9g",
                          node_id(v.node_ids, n, N), p[0], p[1], p[2]);
            text += line + eol;
        }
        size_t at = 0;
        for (int64_t e = 0; e < E; ++e) {
            if (e % 29 == 3) text += "#" + eol;
            const int corners = m.types[static_cast<size_t>(e)] == 7 ? 8 : 4;
            text += std::to_string(m.elemids[static_cast<size_t>(e)]) + " 1 " + (corners == 8 ? "hex" : " tet");
            for (int k = 0; k < corners; ++k, ++at) {
                const int32_t corner = m.conn[at];
                text += (k == 3 ? "\t" : " ") + std::to_string(node_id(v.node_ids, corner - 1, N));
            }
            text += eol;
        }
    };
    auto data = [&](int step) {
        if (v.mode) text += std::to_string(nk) + " " + std::to_string(ek) + eol;
        text += "2 1 3" + eol + "pressure,Pa" + eol + "velocity, m/s" + eol;
        for (int64_t n = 0; n < N; ++n) {
            if (n % 41 == 7) text += eol;
            std::snprintf(line, sizeof line, "%lld %.9g %.8e\t%.9g %g", static_cast<long long>(n + 1),
                          1.0 / static_cast<double>(n + step + 1), static_cast<double>(n) * 1.5e-3 + step,
                          -static_cast<double>(n % 17) / 7.0, static_cast<double>(step));
            text += line + eol;
        }
        if (!v.element_values) return;
        text += "1 1" + eol + "temperature,K" + eol;
        for (int64_t e = 0; e < E; ++e) {
            std::snprintf(line, sizeof line, "%lld %.9g", static_cast<long long>(e + 1),
                          1.0 / static_cast<double>(e + 3) + 100.0 * step);
            text += line + eol;
        }
    };
    if (!v.mode) {
        text += std::to_string(N) + " " + std::to_string(E) + " " + std::to_string(nk) + " " + std::to_string(ek) +
                " 0" + eol;
        geometry();
        data(1);
        return text;
    }
    text += std::to_string(v.steps) + eol + v.mode + eol;
    for (int step = 1; step <= v.steps; ++step) {
        if (step != v.unlabelled_block)
            text += "step" + std::to_string(step) + " time=" + std::to_string(step) + ".5" + eol;
        if (step == 1 || std::string(v.mode) == "data_geom") {
            text += std::to_string(N) + " " + std::to_string(E) + eol;
            geometry();
        }
        data(step);
    }
    return text;
}

std::string ucd_ascii_data_set(const zt::TempDir& dir, const UcdAsciiVariant& v) {
    const int n = v.cells;
    const zt::UcdMesh m = n > 0 ? hex_grid(n, n, n, v.tetrahedra_after) : hex_grid(7, 5, 6, v.tetrahedra_after);
    zt::fs::create_directories(dir / "in");
    zt::write_file(dir / "in/case.inp", ucd_ascii_text(v, m));
    // Every block from first_step on (a classic file holds one step).
    const int last = v.mode ? v.steps : v.first_step;
    return "in_dir=" + (dir / "in") + "\nucd_inp=case.inp\nout_prefix=case\nstart_step=" +
           std::to_string(v.first_step) + "\nend_step=" + std::to_string(last) + "\nn_layer=2\n";
}

const UcdAsciiVariant kUcdAsciiVariants[] = {
    {"data_element_values", "data", false, 0, true, 1, 3},
    {"data_geom_crlf", "data_geom", true, 0, false, 1, 2},
    {"classic_single_step", nullptr, false, 0, true, 1, 1},
    // Node ids out of order: the processes search them (an id shared by
    // two nodes names the first).
    {"reversed_node_ids", "geom", false, 1, true, 1, 2},
    {"shared_node_id_crlf", "data_geom", true, 2, false, 1, 2},
    // The blocks before the first step converted are passed over.
    {"from_step_3", "data_geom", false, 0, true, 3, 4},
    {"data_from_step_2", "data", false, 0, true, 2, 3},
    // A block passed over without its block line: the step's block line is
    // searched for, as the serial reading searches for it.
    {"block_line_missing_before_step_3", "data_geom", false, 0, true, 3, 4, 0, false, 2},
    // Many lines a process: its lines found through several marks.
    {"many_lines", "data", false, 0, true, 1, 2, 24},
    // Two element types: converted per type, the split reading the file whole.
    {"two_types", "data", false, 0, false, 1, 2, 0, true},
};

void PrintTo(const UcdAsciiVariant& v, std::ostream* os) { *os << v.name; }

class MpiHeldUcdAscii : public ::testing::TestWithParam<UcdAsciiVariant> {};

// Every process reads the lines of its share of the nodes, the elements and
// every step's values; the processes together write the serial output and
// process 0 the serial log.  The first variant goes through all layouts;
// the others one layout each.
TEST_P(MpiHeldUcdAscii, TheSharesWriteTheSerialOutput) {
    const UcdAsciiVariant& v = GetParam();
    const int index = static_cast<int>(&v - kUcdAsciiVariants);
    const std::vector<SplitCase>& splits = kHeldSplits;
    const int steps = v.mode ? v.steps - v.first_step + 1 : 1;
    for (int layout = 0; layout <= 2; ++layout) {
        if (index > 0 && layout != index % 3) continue;
        SCOPED_TRACE("layout " + std::to_string(layout));
        zt::TempDir dir;
        const std::string base = ucd_ascii_data_set(dir, v) + "file_type=" + std::to_string(layout) + "\n";
        const std::vector<SplitCase> large = {splits[0], splits[2]};
        expect_every_split_writes_the_serial_output(dir, base, steps, v.cells > 0 ? large : splits,
                                                    !v.tetrahedra_after);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, MpiHeldUcdAscii, ::testing::ValuesIn(kUcdAsciiVariants),
                         [](const ::testing::TestParamInfo<UcdAsciiVariant>& info) {
                             return std::string(info.param.name);
                         });

// A malformed ascii file fails every process with the serial message: a
// node line spoilt in the last process's share (its share read given up,
// every process reads the file whole and reports it), and a value of step 2
// in the last process's share (reported by that process, which the first
// process names).
TEST(MpiHeldUcdAsciiFailure, AMalformedShareFailsEveryProcessAsTheSerialReadingDoes) {
    const UcdAsciiVariant v = {"data", "data", false, 0, true, 1, 2};
    struct Case {
        const char* what;
        std::string (*spoil)(std::string);
        const char* failing_file;
    } cases[] = {
        {"node line", [](std::string t) {
             const size_t at = t.find("\n333 ");
             return t.replace(at + 1, 3, "x33");
         }, "err.0000"},
        {"step 2 value", [](std::string t) {
             const size_t at = t.find("\n330 ", t.find("step2"));
             return t.replace(at + 5, 1, "z");
         }, "err.0002"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        zt::TempDir dir;
        const std::string base = ucd_ascii_data_set(dir, v) + "mpi_div=0\nout_dir=" + (dir / "out") + "\n";
        zt::write_file(dir / "in/case.inp", k.spoil(zt::read_file(dir / "in/case.inp")));
        zt::fs::create_directories(dir / "out");
        zt::write_file(dir / "params.txt", base);
        const zt::ProcessResult serial = zt::run_converter(dir.str(), {"params.txt"});
        ASSERT_NE(serial.status, 0);
        const std::string expected = zt::read_file(dir / "err.0000");
        ASSERT_FALSE(expected.empty());
        zt::fs::remove_all(dir / "out");
        zt::fs::create_directories(dir / "out");
        zt::fs::remove(dir / "err.0000");
        const zt::ProcessResult r = run_mpi(dir.str(), 3, "params.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.stderr_text.find("see " + (dir / k.failing_file) + " for the reason"), std::string::npos)
            << r.stderr_text;
        EXPECT_EQ(zt::read_file(dir / k.failing_file), expected);
        for (const auto& e : zt::fs::directory_iterator(dir / "out")) {
            EXPECT_EQ(e.path().filename().string().find(".svi"), std::string::npos) << e.path();
            EXPECT_EQ(e.path().filename().string().find("lock"), std::string::npos) << e.path();
        }
    }
}

// ---- ascii STL read by byte ranges ----

// An ascii STL surface of n facets written the ways exporters write them:
// several solids, indentation by blanks and tabs, keywords in any case and
// with runs of blanks, comments and empty lines between facets, exponents,
// CRLF line ends where asked; one facet in five is far longer than the rest
// (its lines padded), so that the byte ranges start inside facets.
std::string ascii_stl(int n, bool crlf) {
    const std::string eol = crlf ? "\r\n" : "\n";
    std::string text = "solid first part" + eol;
    for (int f = 0; f < n; ++f) {
        if (f == n / 2) text += "endsolid first part" + eol + eol + "SOLID second" + eol;
        if (f % 7 == 3) text += "# facet " + std::to_string(f) + eol + eol;
        text += std::string(f % 2 ? "\t" : "  ") + (f % 3 ? "facet normal" : "FACET   Normal") + " 0 0 1" + eol;
        text += "    outer  loop" + eol;
        for (int v = 0; v < 3; ++v) {
            const float x = static_cast<float>(f % 13) + 0.5f * static_cast<float>(v);
            const float y = static_cast<float>(f / 13) * 1.25f - (v == 2 ? 0.125f : 0.0f);
            char line[160];
            std::snprintf(line, sizeof line, "      vertex %.7g\t%.6e %g%s", x, y, 0.01 * (f % 5) * (v + 1),
                          f % 5 == 4 ? "                                                            " : "");
            text += line + eol;
        }
        text += "    endloop" + eol + "  endfacet" + eol;
    }
    return text + "endsolid second" + eol;
}

// Every process reads the facets whose "facet normal" line starts in its
// bytes; the processes together write the serial output, whatever the
// split, the layout and the line ends.
TEST(MpiHeldStl, AsciiFacetRangesWriteTheSerialOutput) {
    const std::vector<SplitCase> splits = {{2, "mpi_div=0\n", 1, true},
                                           {3, "mpi_div=0\n", 1, true},
                                           {4, "mpi_div=2\nmpi_step_div=2\n", 2, true}};
    struct Case {
        int facets;
        bool crlf;
        int layout;
    } cases[] = {{300, false, 0}, {301, true, 1}, {5, false, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.facets) + " facets, layout " + std::to_string(k.layout));
        zt::TempDir dir;
        zt::fs::create_directories(dir / "in");
        zt::write_file(dir / "in/s.stl", ascii_stl(k.facets, k.crlf));
        expect_every_split_writes_the_serial_output(
            dir, "in_dir=" + (dir / "in") + "\nstl_ascii_file=s.stl\nout_prefix=s\nn_layer=1\nstart_step=0\nend_step=1\n"
                 "file_type=" + std::to_string(k.layout) + "\n",
            2, splits, true);
    }
}

// A surface whose text a reading of the whole refuses is read whole by
// every process after all, which refuses it with the serial message.
TEST(MpiHeldStl, AMalformedAsciiSurfaceFailsAsTheSerialReadingDoes) {
    std::string bad = ascii_stl(120, false);
    bad.insert(bad.find("facet normal", bad.size() * 3 / 4), "bogus line\n");
    for (const std::string& text : {bad, ascii_stl(120, false).substr(0, ascii_stl(120, false).size() * 2 / 3)}) {
        zt::TempDir dir;
        zt::fs::create_directories(dir / "in");
        zt::fs::create_directories(dir / "out");
        zt::write_file(dir / "in/s.stl", text);
        const std::string params = "in_dir=" + (dir / "in") + "\nstl_ascii_file=s.stl\nout_prefix=s\nn_layer=1\n"
                                   "mpi_div=0\nout_dir=" + (dir / "out") + "\n";
        zt::write_file(dir / "params.txt", params);
        const zt::ProcessResult serial = zt::run_converter(dir.str(), {"params.txt"});
        ASSERT_NE(serial.status, 0);
        const std::string expected = zt::read_file(dir / "err.0000");
        ASSERT_FALSE(expected.empty());
        zt::fs::remove(dir / "err.0000");
        const zt::ProcessResult r = run_mpi(dir.str(), 3, "params.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(zt::read_file(dir / "err.0000"), expected);
        EXPECT_FALSE(zt::exists(dir / "out/s.svi"));
    }
}

// A process whose share of the nodes cannot be read (a length word inside
// the last process's node records is wrong) fails the run on every process:
// status 1, no summary, and the first process names the error file of the
// last one, where the reason is.
TEST(MpiFailure, AProcessThatCannotReadItsShareFailsTheWholeRun) {
    zt::TempDir dir;
    const UcdVariant v = {"framed", true, 1, 1, false, false, "mpi_div=0\nfile_type=2\n"};
    const std::string params = ucd_data_set(dir, v, 7, 5, 6, 2);
    std::string first = zt::read_file(dir / "in/flow_00001.dat");
    // The header (records 1 to 7) is 7 + 4 + 70 + 4 x 4 bytes of payload
    // with 7 x 8 bytes of length words; node record i then takes 24 bytes
    // with its length words.  The next to last node belongs to the last
    // process: its leading length word is spoilt.
    const int64_t nodes = 8 * 6 * 7;
    const size_t at = 7 + 4 + 70 + 16 + 56 + static_cast<size_t>(24 * (nodes - 2));
    first[at] = 99;
    zt::write_file(dir / "in/flow_00001.dat", first);
    zt::fs::create_directories(dir / "out");
    zt::write_file(dir / "params.txt", params + "out_dir=" + (dir / "out") + "\n");
    const zt::ProcessResult r = run_mpi(dir.str(), 3, "params.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.stderr_text.find("see " + (dir / "err.0002") + " for the reason"), std::string::npos)
        << r.stderr_text;
    EXPECT_NE(zt::read_file(dir / "err.0002").find("record 8 (nodes)"), std::string::npos)
        << zt::read_file(dir / "err.0002");
    EXPECT_TRUE(zt::read_file(dir / "err.0000").empty()) << zt::read_file(dir / "err.0000");
    for (const auto& e : zt::fs::directory_iterator(dir / "out"))
        EXPECT_EQ(e.path().filename().string().find(".svi"), std::string::npos) << e.path();
}

// ---- parallel VTK XML read by pieces ----

// A piece of an unstructured grid (ascii XML): a row of n hexahedra along x
// from x0, their points shared inside the piece (so that the cell values
// averaged at a point mix several cells), and, with tetrahedra, a
// tetrahedron on the first corners of every second hexahedron; a point
// array of one and one of three components (the latter in double), a cell
// array; the values follow the step.  n = 0: a piece without points or
// cells.
std::string vtu_piece(int piece, int n, bool tetrahedra, int step) {
    const int points = n > 0 ? 4 * (n + 1) : 0;
    std::vector<int> conn, offsets, types;
    for (int e = 0; e < n; ++e) {
        const int o = 4 * e;
        for (int c : {o, o + 4, o + 6, o + 2, o + 1, o + 5, o + 7, o + 3}) conn.push_back(c);
        offsets.push_back(static_cast<int>(conn.size()));
        types.push_back(12);
        if (tetrahedra && e % 2 == 0) {
            for (int c : {o, o + 4, o + 2, o + 1}) conn.push_back(c);
            offsets.push_back(static_cast<int>(conn.size()));
            types.push_back(10);
        }
    }
    auto list = [](const auto& values, const char* format) {
        std::string text;
        char number[64];
        for (const auto& v : values) {
            std::snprintf(number, sizeof number, format, v);
            text += number;
            text += ' ';
        }
        return text;
    };
    std::vector<float> xyz, p, c;
    std::vector<double> v;
    for (int i = 0; i < points; ++i) {
        const int slab = i / 4, corner = i % 4;
        // Signed zeros on the first plane of the first piece.
        const float x = piece == 0 && slab == 0 ? (corner % 2 ? -0.0f : 0.0f)
                                                 : static_cast<float>(piece * 7 + slab) + 0.001f * static_cast<float>(i % 5);
        xyz.insert(xyz.end(), {x, static_cast<float>(corner % 2) * 1.5f, static_cast<float>(corner / 2) - 0.25f * static_cast<float>(piece)});
        p.push_back(std::sin(static_cast<float>(piece * 31 + i + step)) * 10.0f);
        for (int k = 0; k < 3; ++k) v.push_back(std::cos(0.1 * (piece * 13 + i * (k + 1) + step)) + (k == 1 ? 1e-9 : 0.0));
    }
    for (size_t e = 0; e < types.size(); ++e) c.push_back(1.0f / static_cast<float>(e + 3 + piece) + static_cast<float>(step));
    return "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
           "<UnstructuredGrid><Piece NumberOfPoints=\"" + std::to_string(points) + "\" NumberOfCells=\"" +
           std::to_string(types.size()) + "\">\n<PointData>\n"
           "<DataArray type=\"Float32\" Name=\"p\" format=\"ascii\">" + list(p, "%.9g") + "</DataArray>\n"
           "<DataArray type=\"Float64\" Name=\"v\" NumberOfComponents=\"3\" format=\"ascii\">" + list(v, "%.17g") +
           "</DataArray>\n</PointData>\n<CellData>\n"
           "<DataArray type=\"Float32\" Name=\"c\" format=\"ascii\">" + list(c, "%.9g") + "</DataArray>\n</CellData>\n"
           "<Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" format=\"ascii\">" + list(xyz, "%.9g") +
           "</DataArray></Points>\n<Cells>\n"
           "<DataArray type=\"Int32\" Name=\"connectivity\" format=\"ascii\">" + list(conn, "%d") + "</DataArray>\n"
           "<DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">" + list(offsets, "%d") + "</DataArray>\n"
           "<DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">" + list(types, "%d") + "</DataArray>\n"
           "</Cells>\n</Piece></UnstructuredGrid>\n</VTKFile>\n";
}

// A piece of polygonal data (ascii XML): a strip of n polygons along x,
// quadrilaterals and triangles in turn, a point and a cell array.
std::string vtp_piece(int piece, int n, int step) {
    std::string points, values, polys, offsets, cells;
    char number[96];
    for (int i = 0; i < 2 * (n + 1); ++i) {
        std::snprintf(number, sizeof number, "%.9g %.9g %.9g ", piece * 5 + i / 2 + 0.01 * (i % 3), (i % 2) * 1.0,
                      0.1 * piece);
        points += number;
        std::snprintf(number, sizeof number, "%.9g ", std::sin(piece * 7 + i + step));
        values += number;
    }
    int entries = 0;
    for (int e = 0; e < n; ++e) {
        const int o = 2 * e;
        std::snprintf(number, sizeof number, e % 2 ? "%d %d %d " : "%d %d %d %d ", o, o + 2, o + 3, o + 1);
        polys += number;
        entries += e % 2 ? 3 : 4;
        offsets += std::to_string(entries) + " ";
        std::snprintf(number, sizeof number, "%.9g ", 1.0 / (e + 2) + step);
        cells += number;
    }
    return "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"0.1\" byte_order=\"LittleEndian\"><PolyData>\n"
           "<Piece NumberOfPoints=\"" + std::to_string(2 * (n + 1)) + "\" NumberOfVerts=\"0\" NumberOfLines=\"0\" "
           "NumberOfStrips=\"0\" NumberOfPolys=\"" + std::to_string(n) + "\">\n"
           "<PointData><DataArray type=\"Float32\" Name=\"p\" format=\"ascii\">" + values + "</DataArray></PointData>\n"
           "<CellData><DataArray type=\"Float32\" Name=\"c\" format=\"ascii\">" + cells + "</DataArray></CellData>\n"
           "<Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" format=\"ascii\">" + points +
           "</DataArray></Points>\n<Polys><DataArray type=\"Int32\" Name=\"connectivity\" format=\"ascii\">" + polys +
           "</DataArray>\n<DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">" + offsets +
           "</DataArray></Polys>\n</Piece></PolyData></VTKFile>\n";
}

// The hexahedra of each piece (0: an empty piece), and which pieces have
// tetrahedra too; or, polygonal, the polygons of each piece of a .pvtp.
struct PvtuCase {
    const char* name;
    std::vector<int> cells;
    std::vector<bool> tetrahedra;
    int layout;
    bool polygonal = false;
    const char* keys = "";  // more parameter lines
    bool collection = false;  // the steps' files listed by a collection (run.pvd, vtk_file)
    bool read_whole = false;  // every process reads the whole data set
};

// A .pvtu (or .pvtp) per step (s000000.pvtu, ...) with its pieces
// s<step>_<piece>.vtu (.vtp).
std::string pvtu_data_set(const zt::TempDir& dir, const PvtuCase& k, int steps) {
    zt::fs::create_directories(dir / "in");
    const std::string type = k.polygonal ? "PPolyData" : "PUnstructuredGrid", suffix = k.polygonal ? "vtp" : "vtu";
    for (int step = 0; step < steps; ++step) {
        char name[32];
        std::snprintf(name, sizeof name, "s%06d", step);
        std::string pvtu =
            "<?xml version=\"1.0\"?>\n<VTKFile type=\"" + type + "\" version=\"0.1\" byte_order=\"LittleEndian\">\n<" +
            type + " GhostLevel=\"0\">\n<PPointData><PDataArray type=\"Float32\" Name=\"p\"/>" +
            (k.polygonal ? "" : "<PDataArray type=\"Float64\" Name=\"v\" NumberOfComponents=\"3\"/>") +
            "</PPointData>\n<PCellData><PDataArray type=\"Float32\" Name=\"c\"/></PCellData>\n"
            "<PPoints><PDataArray type=\"Float32\" NumberOfComponents=\"3\"/></PPoints>\n";
        for (size_t i = 0; i < k.cells.size(); ++i) {
            const std::string piece = std::string(name) + "_" + std::to_string(i) + "." + suffix;
            const int p = static_cast<int>(i);
            zt::write_file(dir / ("in/" + piece), k.polygonal ? vtp_piece(p, k.cells[i], step)
                                                              : vtu_piece(p, k.cells[i], k.tetrahedra[i], step));
            pvtu += "<Piece Source=\"" + piece + "\"/>\n";
        }
        zt::write_file(dir / ("in/" + std::string(name) + ".p" + suffix), pvtu + "</" + type + ">\n</VTKFile>\n");
    }
    std::string naming = "vtk_in_prefix=s\nvtk_in_suffix=p" + suffix;
    if (k.collection) {
        std::string pvd = "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\">\n<Collection>\n";
        for (int step = 0; step < steps; ++step) {
            char line[96];
            std::snprintf(line, sizeof line, "<DataSet timestep=\"%d\" part=\"0\" file=\"s%06d.p%s\"/>\n", step, step,
                          suffix.c_str());
            pvd += line;
        }
        zt::write_file(dir / "in/run.pvd", pvd + "</Collection>\n</VTKFile>\n");
        naming = "vtk_file=run.pvd";
    }
    return "in_dir=" + (dir / "in") + "\n" + naming + "\nout_prefix=case\nstart_step=0\nend_step=" + std::to_string(steps - 1) +
           "\nn_layer=1\nfile_type=" + std::to_string(k.layout) + "\n" + k.keys;
}

// One process, and the splits that hold the mesh in parts.
const std::vector<SplitCase> kVtkHeldSplits = {{1, "", 1, false},
                                               {2, "mpi_div=0\n", 1, true},
                                               {3, "mpi_div=0\n", 1, true},
                                               {4, "mpi_div=0\n", 1, true},
                                               {4, "mpi_div=2\nmpi_step_div=2\n", 2, true}};

// Each process reads only its pieces of every step's .pvtu; the processes
// together write the serial output and process 0 the serial log, whatever
// the split: pieces of one and of two element types (a pass per type, the
// pieces of some processes without cells of a pass's type), an empty piece,
// more processes than pieces, polygonal data (.pvtp), and the .pvtu files of
// a collection's time steps.
TEST(MpiHeldVtk, ThePiecesOfAParallelFileWriteTheSerialOutput) {
    const PvtuCase cases[] = {
        {"five pieces, one empty, tetrahedra in two", {3, 2, 0, 4, 2}, {false, true, false, false, true}, 0},
        {"five pieces of hexahedra", {2, 3, 1, 2, 4}, {false, false, false, false, false}, 1},
        {"two pieces for up to four processes, the node search asked for", {3, 2}, {true, false}, 2, false,
         "nodesearch=1\n"},
        {"polygonal data of four pieces", {3, 4, 2, 5}, {false, false, false, false}, 1, true},
        {"a collection of .pvtu files", {2, 3, 2}, {false, true, false}, 0, false, "", true},
        // Nodes that cells share: every process reads the whole data set.
        {"five pieces, shared nodes", {2, 3, 1, 2, 4}, {false, true, false, false, true}, 2, false,
         "vtk_shared_nodes=1\n", false, true},
    };
    for (const PvtuCase& k : cases) {
        SCOPED_TRACE(k.name);
        zt::TempDir dir;
        expect_every_split_writes_the_serial_output(dir, pvtu_data_set(dir, k, 3), 3, kVtkHeldSplits, !k.read_whole);
        // The second of two processes read pieces of its own (kVtkHeldSplits[1]).
        EXPECT_NE(zt::read_file(dir / "mpi2_1/log.0001").find("|||| read vtk file "), std::string::npos);
    }
}

// A legacy ascii unstructured grid of n hexahedra in a row and a
// tetrahedron on every third, with point and cell arrays: the first process
// reads every step's file and deals the shares.
std::string legacy_grid(int n, int step) {
    std::string text = "# vtk DataFile Version 3.0\nstep " + std::to_string(step) +
                       "\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS " + std::to_string(4 * (n + 1)) + " float\n";
    char line[160];
    for (int i = 0; i < 4 * (n + 1); ++i) {
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", i < 4 && i % 2 ? -0.0 : i / 4 + 0.01 * (i % 3),
                      (i % 2) * 1.5, (i / 2 % 2) - 0.125 * (i % 5));
        text += line;
    }
    const int tetrahedra = (n + 2) / 3, cells = n + tetrahedra;
    text += "CELLS " + std::to_string(cells) + " " + std::to_string(9 * n + 5 * tetrahedra) + "\n";
    std::string types;
    for (int e = 0; e < n; ++e) {
        const int o = 4 * e;
        std::snprintf(line, sizeof line, "8 %d %d %d %d %d %d %d %d\n", o, o + 4, o + 6, o + 2, o + 1, o + 5, o + 7, o + 3);
        text += line;
        types += "12\n";
        if (e % 3 == 0) {
            std::snprintf(line, sizeof line, "4 %d %d %d %d\n", o, o + 4, o + 2, o + 1);
            text += line;
            types += "10\n";
        }
    }
    text += "CELL_TYPES " + std::to_string(cells) + "\n" + types + "POINT_DATA " + std::to_string(4 * (n + 1)) +
            "\nSCALARS p float 1\nLOOKUP_TABLE default\n";
    for (int i = 0; i < 4 * (n + 1); ++i) text += std::to_string(std::sin(0.5 * (i + step)) * 10.0) + "\n";
    text += "VECTORS v double\n";
    for (int i = 0; i < 4 * (n + 1); ++i) {
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", std::cos(0.1 * (i + step)), 0.25 * i, -0.5 * step);
        text += line;
    }
    text += "CELL_DATA " + std::to_string(cells) + "\nSCALARS c float 1\nLOOKUP_TABLE default\n";
    for (int e = 0; e < cells; ++e) text += std::to_string(1.0 / (e + 3) + step) + "\n";
    return text;
}

// A VTK file without pieces (a legacy file per step) is read by the first
// process, which deals the shares: the processes write the serial output
// and process 0 the serial log, for both element types and every layout.
TEST(MpiHeldVtk, AFileWithoutPiecesIsDealtByTheFirstProcess) {
    for (int layout = 0; layout <= 2; ++layout) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        zt::TempDir dir;
        zt::fs::create_directories(dir / "in");
        for (int step = 0; step < 3; ++step) {
            char name[32];
            std::snprintf(name, sizeof name, "in/s%06d.vtk", step);
            zt::write_file(dir / name, legacy_grid(11, step));
        }
        const std::string base = "in_dir=" + (dir / "in") + "\nvtk_in_prefix=s\nvtk_in_suffix=vtk\nout_prefix=case\n"
                                 "start_step=0\nend_step=2\nn_layer=1\nfile_type=" + std::to_string(layout) + "\n" +
                                 (layout == 1 ? "nodesearch=1\n" : "");
        expect_every_split_writes_the_serial_output(dir, base, 3, kVtkHeldSplits, true);
        // Only the first of two processes read the files (kVtkHeldSplits[1]).
        EXPECT_NE(zt::read_file(dir / "mpi2_1/log.0000").find("|||| read vtk file "), std::string::npos);
        EXPECT_EQ(zt::read_file(dir / "mpi2_1/log.0001").find("|||| read vtk file "), std::string::npos);
    }
}

// A piece that VTK cannot read, or on which its reader crashes, fails every
// process: status 1, the error file of the process that read it (the
// third of three, which reads pieces 3 and 4 of 5) names the file, no
// summary and no lock.
TEST(MpiHeldVtk, APieceThatCannotBeReadFailsEveryProcess) {
    const PvtuCase k = {"five pieces", {2, 3, 1, 2, 4}, {false, false, false, false, false}, 0};
    const std::string crasher = std::string(ZOLK_EXAMPLES_DIR) + "/../tests/regressions/vtk-xml-serial-piece-segv/in/v000001.vtu";
    struct Damage {
        const char* name;
        int step;
        std::function<void(const std::string&)> spoil;
    } damages[] = {
        {"a piece cut short", 0, [](const std::string& path) {
             const std::string text = zt::read_file(path);
             zt::write_file(path, text.substr(0, text.size() / 2));
         }},
        {"a later step's piece cut short", 1, [](const std::string& path) {
             const std::string text = zt::read_file(path);
             zt::write_file(path, text.substr(0, text.size() / 2));
         }},
        {"a piece on which VTK's reader fails", 0, [&](const std::string& path) { zt::fs::copy_file(crasher, path, zt::fs::copy_options::overwrite_existing); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        zt::TempDir dir;
        const std::string params = pvtu_data_set(dir, k, 2);
        char piece[32];
        std::snprintf(piece, sizeof piece, "in/s%06d_3.vtu", d.step);
        d.spoil(dir / piece);
        zt::fs::create_directories(dir / "out");
        zt::write_file(dir / "params.txt", params + "mpi_div=0\nout_dir=" + (dir / "out") + "\n");
        const zt::ProcessResult r = run_mpi(dir.str(), 3, "params.txt");
        EXPECT_EQ(r.status, 1) << r.stderr_text;
        EXPECT_NE(r.stderr_text.find("see " + (dir / "err.0002") + " for the reason"), std::string::npos)
            << r.stderr_text;
        const std::string errors = zt::read_file(dir / "err.0002");
        char step_file[32];
        std::snprintf(step_file, sizeof step_file, "in/s%06d", d.step);
        EXPECT_NE(errors.find(dir / step_file), std::string::npos) << errors;
        EXPECT_TRUE(zt::read_file(dir / "err.0000").empty()) << zt::read_file(dir / "err.0000");
        for (const auto& e : zt::fs::directory_iterator(dir / "out")) {
            EXPECT_NE(e.path().extension(), ".svi") << e.path();
            EXPECT_NE(e.path().extension(), ".lock") << e.path();
        }
    }
}

// ---- memory: a process holds its share ----

// Writes an unframed AVS UCD binary step file of n x n x n hexahedra with two
// kinds of node values, record by record (its mesh is larger than the
// test should hold at once).
void write_large_ucd_step(const std::string& path, int n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    auto put = [&](const void* p, size_t bytes) { ASSERT_EQ(std::fwrite(p, 1, bytes, f), bytes); };
    auto i32 = [&](int32_t v) { put(&v, 4); };
    auto f32 = [&](float v) { put(&v, 4); };
    char title[70] = "large";
    put("AVS UCD", 7);
    f32(1.0f);
    put(title, 70);
    i32(1);
    f32(0.0f);
    const int p = n + 1;
    const int32_t nodes = p * p * p, elements = n * n * n;
    i32(nodes);
    i32(1);
    for (int32_t g = 0; g < nodes; ++g) {
        const float xyz[3] = {static_cast<float>(g % p), static_cast<float>(g / p % p), static_cast<float>(g / p / p)};
        i32(g + 1);
        put(xyz, 12);
    }
    i32(elements);
    std::vector<int32_t> row(static_cast<size_t>(elements));
    for (int32_t e = 0; e < elements; ++e) row[static_cast<size_t>(e)] = e + 1;
    put(row.data(), 4 * row.size());
    std::fill(row.begin(), row.end(), 1);
    put(row.data(), 4 * row.size());
    std::vector<char> types(static_cast<size_t>(elements), 7);
    put(types.data(), types.size());
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j) {
            std::vector<int32_t> conn;
            for (int i = 0; i < n; ++i) {
                const int32_t o = 1 + i + p * (j + p * k);
                const int32_t c[8] = {o, o + 1, o + 1 + p, o + p, o + p * p, o + 1 + p * p, o + 1 + p + p * p, o + p + p * p};
                conn.insert(conn.end(), c, c + 8);
            }
            put(conn.data(), 4 * conn.size());
        }
    char desc[44] = "values";
    const int32_t veclen = 2, none = 0;
    std::memcpy(desc + 32, &veclen, 4);
    std::memcpy(desc + 36, &none, 4);
    i32(1);
    i32(1);
    put(desc, 44);
    for (int32_t g = 0; g < nodes; ++g) {
        f32(static_cast<float>(g % 101));
        f32(static_cast<float>(g % 13));
    }
    i32(0);
    ASSERT_EQ(std::fclose(f), 0);
}

// With each process's address space capped below what the whole mesh needs
// (from the peak of four processes without a cap, and a fifth more), four
// processes convert it, each holding its share, and one process fails
// cleanly: status 1, the allocation named in its error file, no summary.
// Open MPI's threads reserve a heap each (64 MiB of address space apiece):
// MALLOC_ARENA_MAX=1 keeps them from hiding the mesh.
TEST(MpiMemory, FourProcessesConvertWhatOneCannotHoldUnderTheSameCap) {
    if (zt::memory_limit_mb(1) == 0) GTEST_SKIP() << "the sanitizers reserve too much address space for a cap";
    zt::TempDir dir;
    zt::fs::create_directories(dir / "in");
    write_large_ucd_step(dir / "in/big_00001.dat", 150);
    const std::string base = "in_dir=" + (dir / "in") +
                             "\nin_prefix=big_\nin_suffix=.dat\nformat=%05d\nout_prefix=big\nstart_step=1\nend_step=1\n"
                             "n_layer=1\nfile_type=2\nmpi_div=0\n";
    auto run_capped = [&](const std::string& name, int processes, long cap_kb) {
        const std::string run = dir / name;
        zt::fs::create_directories(run + "/out");
        zt::write_file(run + "/params.txt", base + "out_dir=" + run + "/out\n");
        std::vector<std::string> env = mpi_env();
        env.push_back("MALLOC_ARENA_MAX=1");
        env.push_back("OMP_NUM_THREADS=1");
        const std::string limit = cap_kb > 0 ? "ulimit -v " + std::to_string(cap_kb) + "; " : std::string();
        return zt::run_converter(run, {"--oversubscribe", "-x", "MALLOC_ARENA_MAX", "-x", "OMP_NUM_THREADS", "-np",
                                       std::to_string(processes), "/bin/sh", "-c",
                                       limit + "exec " + ZOLK_FILTER_MPI_EXE + " params.txt"},
                                 env, 0, ZOLK_MPIEXEC);
    };
    const zt::ProcessResult free_run = run_capped("free", 4, 0);
    ASSERT_EQ(free_run.status, 0) << free_run.stderr_text << zt::read_file(dir / "free/err.0000");
    long peak = 0;
    for (int rank = 0; rank < 4; ++rank) {
        const std::string log = zt::read_file(dir / ("free/log.000" + std::to_string(rank)));
        const size_t at = log.find("peak address space ");
        ASSERT_NE(at, std::string::npos) << log;
        peak = std::max(peak, std::atol(log.c_str() + at + 19));
    }
    const long cap = peak + peak / 5;
    SCOPED_TRACE("cap " + std::to_string(cap) + " kB");
    const zt::ProcessResult four = run_capped("four", 4, cap);
    EXPECT_EQ(four.status, 0) << four.stderr_text << zt::read_file(dir / "four/err.0000");
    EXPECT_TRUE(zt::exists(dir / "four/out/big.svi"));
    EXPECT_TRUE(zt::file_tree(dir / "four/out") == zt::file_tree(dir / "free/out"));
    const zt::ProcessResult one = run_capped("one", 1, cap);
    EXPECT_EQ(one.status, 1) << one.stderr_text;
    EXPECT_NE(zt::read_file(dir / "one/err.0000").find("can not allocate memory"), std::string::npos)
        << zt::read_file(dir / "one/err.0000");
    EXPECT_FALSE(zt::exists(dir / "one/out/big.svi"));
}

// Step 2 is read by the second process only: its failure must end the run
// on both, with the failure status, no summary, and the stderr line of the
// first process naming the error file that holds the reason.
TEST(MpiFailure, AStepFileMissingOnOneProcessFailsTheWholeRun) {
    zt::TempDir dir;
    const std::string example = std::string(ZOLK_EXAMPLES_DIR) + "/ucd_binary";
    zt::fs::create_directories(dir / "in");
    zt::fs::create_directories(dir / "out");
    for (const auto& e : zt::fs::directory_iterator(example))
        if (e.path().filename().string().find("00001") != std::string::npos)
            zt::fs::copy_file(e.path(), dir / ("in/" + e.path().filename().string()));
    std::string params = example_params("ucd_binary", "params.txt");
    params.replace(0, params.find('\n'), "in_dir=" + (dir / "in"));
    zt::write_file(dir / "params.txt", params + "mpi_div=1\nout_dir=" + (dir / "out") + "\n");
    const zt::ProcessResult r = run_mpi(dir.str(), 2, "params.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.stderr_text.find("see " + (dir / "err.0001") + " for the reason"), std::string::npos)
        << r.stderr_text;
    EXPECT_FALSE(zt::read_file(dir / "err.0001").empty());
    for (const auto& e : zt::fs::directory_iterator(dir / "out"))
        EXPECT_EQ(e.path().filename().string().find(".svi"), std::string::npos) << e.path();
    EXPECT_TRUE(zt::exists(dir / "log.0000"));
    EXPECT_TRUE(zt::exists(dir / "log.0001"));
}

// A split that cannot be made is a usage error on every process.
TEST(MpiFailure, ASplitThatDoesNotFitIsRefusedOnEveryProcess) {
    struct Case {
        int processes;
        const char* keys;
        const char* message;
    } cases[] = {
        {3, "mpi_div=2\nmpi_step_div=2\nmpi_volume_div=2\n", "2 step groups x 2 volume groups make 4 groups"},
        {4, "mpi_div=1\n", "4 step groups are more than the 3 steps"},
        {9, "mpi_div=0\n", "9 volume groups are more than the 8 sub-volumes"},
        {2, "mpi_div=7\n", "mpi_div is 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        zt::TempDir dir;
        zt::fs::create_directories(dir / "out");
        zt::write_file(dir / "params.txt",
                       example_params("ucd_ascii", "params.txt") + c.keys + "out_dir=" + (dir / "out") + "\n");
        const zt::ProcessResult r = run_mpi(dir.str(), c.processes, "params.txt");
        EXPECT_EQ(r.status, 255);
        for (int rank = 0; rank < c.processes; ++rank)
            EXPECT_NE(zt::read_file(dir / ("err.000" + std::to_string(rank))).find(c.message), std::string::npos)
                << "process " << rank << ": " << zt::read_file(dir / ("err.000" + std::to_string(rank)));
        EXPECT_FALSE(zt::exists(dir / "out/hex.svi"));
    }
}

// The collective calls the conversion's processes share their work with,
// in one message and in pieces, with parts of unequal sizes (one empty).
TEST(MpiProcesses, TheCollectiveCallsPutTogetherWhatEveryProcessHolds) {
    for (const char* largest_message : {"2147483647", "7"}) {
        SCOPED_TRACE(largest_message);
        zt::TempDir dir;
        const zt::ProcessResult r = zt::run_converter(
            dir.str(), {"--oversubscribe", "-np", "3", ZOLK_MPI_PROCESSES_CHECK_EXE, largest_message}, mpi_env(), 0,
            ZOLK_MPIEXEC);
        EXPECT_EQ(r.status, 0) << r.stderr_text;
    }
}

// The executable takes Open MPI's plain message layer unless the user chose
// one: the layer selection's own report (pml_base_verbose) on standard
// error shows which layers were loaded and tried.
TEST(MpiStart, ThePlainMessageLayerUnlessTheUserChoseOne) {
    struct Case {
        std::vector<std::string> env;
        bool tries_others;  // layers other than ob1 are initialised
    } cases[] = {{{}, false}, {{"OMPI_MCA_pml=^cm"}, true}};
    for (const Case& c : cases) {
        zt::TempDir dir;
        std::vector<std::string> env = mpi_env();
        env.push_back("OMPI_MCA_pml_base_verbose=10");
        env.insert(env.end(), c.env.begin(), c.env.end());
        const zt::ProcessResult r = zt::run_converter(
            dir.str(), {"--oversubscribe", "-np", "1", ZOLK_FILTER_MPI_EXE, "--version"}, env, 0, ZOLK_MPIEXEC);
        EXPECT_EQ(r.status, 0) << r.stderr_text;
        EXPECT_NE(r.stderr_text.find("select: initializing pml component ob1"), std::string::npos) << r.stderr_text;
        const bool others = r.stderr_text.find("found loaded component ucx") != std::string::npos ||
                            r.stderr_text.find("found loaded component cm") != std::string::npos;
        EXPECT_EQ(others, c.tries_others) << r.stderr_text;
    }
}

}  // namespace

#else

TEST(MpiConversion, NotBuilt) { GTEST_SKIP() << "MPI was not found: zolk_filter_mpi is not built"; }

#endif
