// The conversion by several MPI processes: whatever the split of the steps
// and the sub-volumes, the output tree is the one the serial converter
// writes, byte for byte; every process has its own message files; a failure
// on one process fails the run on all of them and leaves no summary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <system_error>
#include <sstream>
#include <string>
#include <vector>

#include "test_process.h"
#include "test_support.h"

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
    {"vtk_xml_collection", "vtk_xml", "params.txt", 3},
};

struct SplitCase {
    int processes;
    const char* keys;
    int needs_steps;  // the least steps the split needs
};

const SplitCase kSplits[] = {
    {1, "", 1},
    {2, "mpi_div=1\n", 2},                    // steps
    {3, "mpi_div=1\n", 3},
    {2, "mpi_div=0\n", 1},                    // sub-volumes
    {3, "mpi_div=0\n", 1},
    {4, "mpi_div=2\nmpi_step_div=2\n", 2},    // both: 2 step groups x 2 volume groups
};

class MpiConversion : public ::testing::TestWithParam<Input> {};

TEST_P(MpiConversion, EverySplitWritesTheSerialOutputTree) {
    const Input& input = GetParam();
    for (int layout = 0; layout <= 2; ++layout) {
        zt::TempDir dir;
        const std::string base = example_params(input.example, input.params) +
                                 "file_type=" + std::to_string(layout) + "\n";
        zt::fs::create_directories(dir / "serial/out");
        zt::write_file(dir / "serial/params.txt", base + "out_dir=" + (dir / "serial/out") + "\n");
        const zt::ProcessResult serial = zt::run_converter(dir / "serial", {"params.txt"});
        ASSERT_EQ(serial.status, 0) << zt::read_file(dir / "serial/err.0000");
        const auto expected = zt::file_tree(dir / "serial/out");
        ASSERT_FALSE(expected.empty());
        for (const SplitCase& split : kSplits) {
            if (split.needs_steps > input.steps) continue;
            SCOPED_TRACE("layout " + std::to_string(layout) + ", " + std::to_string(split.processes) +
                         " processes, " + split.keys);
            const std::string run = dir / ("mpi" + std::to_string(split.processes) + "_" +
                                           std::to_string(&split - kSplits));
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
            for (int rank = 0; rank < split.processes; ++rank)
                EXPECT_TRUE(zt::exists(run + "/log.000" + std::to_string(rank))) << "no log of process " << rank;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, MpiConversion, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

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
