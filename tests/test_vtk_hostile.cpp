// Malformed VTK files on which the VTK library itself crashes, run through
// the built executables: every read runs in a worker of the reading server,
// so every one of them ends in status 1 with a message naming the file, in
// seconds, and leaves no summary and no lock -- read first or while the
// conversion's threads run, by one process or under mpirun.  And interrupts:
// SIGTERM and SIGINT end a run within the grace period whatever it is doing,
// by the signal, leaving no summary, no lock and no reading process.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "core/filter_param.h"
#include "driver/filter_convert.h"
#include "driver/input_reader.h"
#include "filter_io_vtk/filter_io_vtk_isolation.h"
#include "io/filter_log.h"
#include "test_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kRegressions = std::string(ZOLK_EXAMPLES_DIR) + "/../tests/regressions";

struct FilterRun {
    bool exited = false;
    int status = -1;  // exit status, or the signal when !exited
    std::string err;  // the error file
    std::string stderr_text;
    double seconds = 0;
};

// Runs the executable on <dir>/params.txt in <dir>, with the log and error
// files there.
FilterRun run_filter(const std::string& dir) {
    const zt::ProcessResult p = zt::run_converter(dir, {"params.txt"});
    FilterRun r;
    r.exited = p.signal == 0;
    r.status = r.exited ? p.status : p.signal;
    r.err = zt::read_file(dir + "/err.0000");
    r.stderr_text = p.stderr_text;
    r.seconds = p.seconds;
    return r;
}

// A copy of the regression folder in a fresh directory, with out/.
void copy_regression(const std::string& name, const zt::TempDir& dir) {
    fs::copy(kRegressions + "/" + name, dir.path(), fs::copy_options::recursive);
    fs::create_directories(dir / "out");
}

// A crash of the library is reported as such; the signal is the crash's,
// or, under a sanitizer that stops the child itself, its exit status.
void expect_library_failure(const FilterRun& r, const std::string& file, const std::string& what) {
    EXPECT_TRUE(r.exited && r.status == 1) << what << ": exited " << r.exited << " status " << r.status;
    const std::string head = " the VTK library failed on " + file + " (";
    const size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << what << ": no \"" << head << "\" in\n" << r.err;
    const std::string rest = r.err.substr(at + head.size());
    EXPECT_TRUE(rest.rfind("signal ", 0) == 0 || rest.rfind("exit status ", 0) == 0) << what << ": " << rest;
    EXPECT_NE(rest.find("): the file is malformed\n"), std::string::npos) << what << ": " << rest;
}

// Every regression folder of VTK files that crash the library, with the
// file its message names.  A new folder without a row here fails the test.
TEST(VtkHostile, EveryCrashingFileFailsTheConversionCleanly) {
    struct Case {
        const char* folder;
        const char* file;
        // nullptr: the library crashes on the file; else the message of the
        // check that refuses it first (its counts, or its cells).
        const char* refusal;
    };
    const Case cases[] = {
        {"vtk-internal-appendlegacy-segv", "in/in.vtk", nullptr},
        {"vtk-internal-double-free", "in/v000000.vtk", nullptr},
        {"vtk-internal-polydata-getcelltype-segv", "in/in.vtk",
         "can not use the cells of the VTK file in/in.vtk (polygonal data set)"},
        {"vtk-internal-readcells-istream-segv", "in/v000000.vtk",
         "The VTK file in/v000000.vtk: CELLS (at byte 56) declares 9 cells in 0 integers, but every cell takes one "
         "integer at least (its point count).\n"},
        {"vtk-internal-readstring-segv", "in/in.vtk",
         "The VTK file in/in.vtk: POLYGONS (at byte 47) declares 2 cells in 3 integers (3 values of type int), but "
         "the 0 bytes after it can hold at most 0.\n"},
        {"vtk-internal-sgrid-metadata-segv", "in/in.vtk", nullptr},
        {"vtk-internal-sgrid-readmesh-segv", "in/in.vtk", nullptr},
        {"vtk-internal-ugrid-readmesh-segv", "in/in.vtk",
         "The VTK file in/in.vtk: array 0 (.0) of FIELD 1.0 (at byte 173) has no component count, tuple count and "
         "data type.\n"},
    };
    // The second campaign's files that crash VTK's readers, or its append
    // filter (refused first where a check finds the fault).
    const Case later[] = {
        {"vtk-legacy-decodestring-heap-overflow", "in/in.vtk", 
         "The VTK file in/in.vtk: POINTS (at byte 58) declares 82 points of type variant, which is not converted"},
        {"vtk-legacy-polyhedron-decompose-segv", "in/in.vtk", nullptr},
        {"vtk-xml-serial-piece-segv", "in/v000001.vtu", 
         "The VTK file in/v000001.vtu: DataArray \"c\" of the CellData of piece 0 declares 5 tuples of 1 components (5 "
         "values of type Int32), but its 1 bytes of ascii data can hold at most 1.\n"},
        {"vtk-xml-pvd-join-appendfilter-segv", "in/p1.vtu",
         "Cell 3 of the VTK file in/p1.vtu uses point 2147483647, but the file has 10 points.\n"},
    };
    std::set<std::string> on_disk, in_table;
    for (const auto& e : fs::directory_iterator(kRegressions))
        if (e.path().filename().string().rfind("vtk-internal-", 0) == 0) on_disk.insert(e.path().filename().string());
    for (const Case& c : cases) in_table.insert(c.folder);
    EXPECT_EQ(on_disk, in_table);

    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(later), std::end(later));
    for (const Case& c : all) {
        zt::TempDir dir;
        copy_regression(c.folder, dir);
        // Unfinished summaries of the conversion's prefixes are removed after a crash.
        zt::write_file(dir / "out/case.svi.part", "x");
        zt::write_file(dir / "out/07-case.svi.part", "x");
        const FilterRun r = run_filter(dir.str());
        EXPECT_FALSE(zt::exists(dir / "out/case.lock")) << c.folder;
        if (!c.refusal) {
            expect_library_failure(r, c.file, c.folder);
            EXPECT_FALSE(zt::exists(dir / "out/case.svi.part")) << c.folder;
            EXPECT_FALSE(zt::exists(dir / "out/07-case.svi.part")) << c.folder;
        } else {
            EXPECT_TRUE(r.exited && r.status == 1) << c.folder;
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << c.folder << ": " << r.err;
        }
        EXPECT_NE(r.stderr_text.find("zolk_filter: the conversion failed; see "), std::string::npos) << c.folder;
        EXPECT_LT(r.seconds, 30.0) << c.folder;
        for (const auto& e : fs::directory_iterator(dir / "out"))
            EXPECT_NE(e.path().extension(), ".svi") << c.folder << ": " << e.path();
    }
}

// VTK's Fluent reader reads on for ever in a section that the file cuts
// (its index, its parentheses, its binary data); such a file is refused
// before the reader sees it, naming the section.
TEST(VtkHostile, AFluentFileCutInsideASectionFailsBeforeVtkReadsIt) {
    const std::string head = "(0 \"cut\")\n(2 3)\n(10 (0 1 8 0 3))\n";
    struct Case {
        const char* what;
        std::string text;
        const char* section;  // the message's section: byte and index
    };
    const Case cases[] = {
        {"inside the nodes", head + "(10 (1 1 8 1 3)(\n0 0 0\n1 0 0\n", "byte 33 (\"(10\")"},
        {"inside an index", head + "(12", "byte 33 (\"(12\")"},
        {"binary data without its end", head + "(3010 (1 1 8 1 3)(" + std::string(40, '\1'), "byte 33 (\"(3010\")"},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        zt::write_file(dir / "in/case.cas", c.text);
        zt::write_file(dir / "params.txt", "in_dir=in\nvtk_file=case.cas\nout_dir=out\nout_prefix=case\nn_layer=1\n");
        const FilterRun r = run_filter(dir.str());
        EXPECT_TRUE(r.exited && r.status == 1) << c.what;
        EXPECT_NE(r.err.find("the Fluent file " + (dir / "in/case.cas") + " ends inside its section that starts at " +
                             c.section + ": the file is cut short or malformed."),
                  std::string::npos)
            << c.what << ": " << r.err;
        EXPECT_LT(r.seconds, 30.0) << c.what;
    }
}

// XML and collections go through the same child: a collection entry that
// crashes the library is named as the file.
TEST(VtkHostile, CrashOnACollectionEntryNamesTheEntry) {
    zt::TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    fs::copy_file(kRegressions + "/vtk-internal-double-free/in/v000000.vtk", dir / "in/bad.vtk");
    zt::write_file(dir / "in/run.pvd",
                   "<VTKFile type=\"Collection\" version=\"0.1\"><Collection>"
                   "<DataSet timestep=\"0\" file=\"bad.vtk\"/></Collection></VTKFile>\n");
    zt::write_file(dir / "params.txt", "in_dir=in\nout_dir=out\nout_prefix=case\nvtk_file=run.pvd\n");
    expect_library_failure(run_filter(dir.str()), "in/bad.vtk", "collection entry");
}

// A count that the file's bytes cannot back (a 444-byte file asking for
// 1.8 billion connectivity entries) fails inside the library, which the
// child's memory bound makes refuse the allocation at once instead of
// filling the machine's memory.
TEST(VtkHostile, ACountTheFileCannotBackFailsWithoutTakingTheMemory) {
    if (zt::memory_limit_mb(1) == 0) GTEST_SKIP() << "the sanitizer build bounds no address space";
    zt::TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    zt::write_file(dir / "in/in.vtk",
                   "# vtk DataFile Version 3.0\nhuge\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n"
                   "0 0 0 1 0 0 0 1 0 0 0 1\nCELLS 1 1800000000\n4 0 1 2 3\nCELL_TYPES 1\n10\n");
    zt::write_file(dir / "params.txt", "in_dir=in\nout_dir=out\nout_prefix=case\nvtk_file=in.vtk\n");
    const FilterRun r = run_filter(dir.str());
    EXPECT_TRUE(r.exited && r.status == 1) << r.status << r.err;
    EXPECT_NE(r.err.find("in/in.vtk"), std::string::npos) << r.err;
    EXPECT_LT(r.seconds, 20.0);
}

// vtk_isolation=0 reads in the converter's own process: the library's crash
// is not reported by a supervisor.
TEST(VtkSupervisor, IsolationOffLeavesTheCrashUnsupervised) {
    zt::TempDir dir;
    copy_regression("vtk-internal-double-free", dir);
    zt::write_file(dir / "params.txt", zt::read_file(dir / "params.txt") + "vtk_isolation=0\n");
    const FilterRun r = run_filter(dir.str());
    EXPECT_FALSE(r.exited && r.status == 1 && r.err.find("the VTK library failed") != std::string::npos) << r.err;
    EXPECT_FALSE(r.exited && r.status == 0);
    EXPECT_NE(zt::read_file(dir / "log.0000").find(" param->vtk_isolation    : 0\n"), std::string::npos);
}

// Crash isolation is what a reader asks for: the VTK reader alone, unless
// vtk_isolation=0.
TEST(VtkSupervisor, OnlyTheVtkReaderAsksForIsolation) {
    FilterParam param;
    const std::pair<int32_t, uint8_t> others[] = {
        {INPUT_AVS, 0}, {INPUT_AVS, 1}, {INPUT_STL_ASCII, 0}, {INPUT_STL_BINARY, 0}, {INPUT_PLOT3D, 0}};
    for (const auto& [format, struct_grid] : others) {
        param.input_format = format;
        param.struct_grid = struct_grid;
        const std::unique_ptr<InputReader> reader = make_input_reader(param);
        ASSERT_TRUE(reader) << format;
        EXPECT_FALSE(reader->wants_crash_isolation(param)) << format;
    }
    param.input_format = INPUT_VTK;
    param.struct_grid = 0;
    const std::unique_ptr<InputReader> vtk = make_input_reader(param);
    ASSERT_TRUE(vtk);
    EXPECT_TRUE(vtk->wants_crash_isolation(param));
    param.vtk_isolation = 0;
    EXPECT_FALSE(vtk->wants_crash_isolation(param));
}

// A VTK conversion stopped while its later steps are being read ahead: the
// reading thread is waited for, the run leaves no summary and ends by the
// signal, from the supervised child as without reading ahead.
TEST(VtkSupervisor, ASignalStopsAConversionThatReadsAhead) {
    zt::TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    // Steps of a block of 6 x 6 x 6 hexahedra; 512 sub-volumes make every
    // step slow enough to be caught at step 2.
    constexpr int kCells = 6, kSteps = 100;
    constexpr int kPoints = (kCells + 1) * (kCells + 1) * (kCells + 1);
    std::string mesh = "DATASET UNSTRUCTURED_GRID\nPOINTS " + std::to_string(kPoints) + " float\n";
    auto point = [](int i, int j, int k) { return (k * (kCells + 1) + j) * (kCells + 1) + i; };
    for (int k = 0; k <= kCells; ++k)
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i)
                mesh += std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(k) + "\n";
    mesh += "CELLS " + std::to_string(kCells * kCells * kCells) + " " + std::to_string(9 * kCells * kCells * kCells) + "\n";
    for (int k = 0; k < kCells; ++k)
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                mesh += "8";
                for (const int p : {point(i, j, k), point(i + 1, j, k), point(i + 1, j + 1, k), point(i, j + 1, k),
                                    point(i, j, k + 1), point(i + 1, j, k + 1), point(i + 1, j + 1, k + 1),
                                    point(i, j + 1, k + 1)})
                    mesh += " " + std::to_string(p);
                mesh += "\n";
            }
    mesh += "CELL_TYPES " + std::to_string(kCells * kCells * kCells) + "\n";
    for (int c = 0; c < kCells * kCells * kCells; ++c) mesh += "12\n";
    for (int step = 1; step <= kSteps; ++step) {
        std::string text = "# vtk DataFile Version 3.0\nstep\nASCII\n" + mesh + "POINT_DATA " +
                           std::to_string(kPoints) + "\nSCALARS p float 1\nLOOKUP_TABLE default\n";
        for (int p = 0; p < kPoints; ++p) text += std::to_string(step + p) + "\n";
        char name[32];
        std::snprintf(name, sizeof name, "in/s%06d.vtk", step);
        zt::write_file(dir / name, text);
    }
    zt::write_file(dir / "params.txt", "in_dir=in\nout_dir=out\nout_prefix=case\nvtk_in_prefix=s\nvtk_in_suffix=vtk\n"
                                       "start_step=1\nend_step=" + std::to_string(kSteps) + "\nn_layer=3\n");
    zt::ConverterProcess run(dir.str(), {"params.txt"});
    ASSERT_TRUE(run.wait_for_text("log.0000", ":::: time_step 2 start.")) << "the run ended before step 2";
    run.send(SIGTERM);
    const zt::ProcessResult r = run.wait();
    EXPECT_EQ(r.signal, SIGTERM) << "exit status " << r.status;
    EXPECT_NE(zt::read_file(dir / "err.0000").find("the conversion was stopped by signal " + std::to_string(SIGTERM)),
              std::string::npos);
    for (const char* summary : {"out/case.svi", "out/case.svi.part"}) EXPECT_FALSE(zt::exists(dir / summary)) << summary;
    EXPECT_FALSE(zt::exists(dir / "out/case_00100_0000001_0000512.kvsml"));
}

// ---- a crash while threads run ----

// A valid legacy unstructured grid (a tetrahedron with a point scalar) and
// a valid XML one, as the first step before a crashing file.
const char kValidLegacy[] =
    "# vtk DataFile Version 3.0\nvalid\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n"
    "0 0 0 1 0 0 0 1 0 0 0 1\nCELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n10\n";
const char kValidXml[] =
    "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"0.1\">\n<UnstructuredGrid>\n"
    "<Piece NumberOfPoints=\"4\" NumberOfCells=\"1\">\n<Points>\n"
    "<DataArray type=\"Float32\" NumberOfComponents=\"3\" format=\"ascii\">0 0 0 1 0 0 0 1 0 0 0 1</DataArray>\n"
    "</Points>\n<Cells>\n<DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">0 1 2 3</DataArray>\n"
    "<DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">4</DataArray>\n"
    "<DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">10</DataArray>\n</Cells>\n</Piece>\n"
    "</UnstructuredGrid>\n</VTKFile>\n";

// The crashing unstructured-grid files, each the second of three steps of a
// conversion whose first step is valid: its read comes while the threads
// divide and write the first step (read ahead) or at its turn, by one
// process or by the second of two (steps shared), and it fails the run on
// every process: status 1, the file named on the process that read it, no
// summary and no lock left.
struct LaterCrash {
    const char* folder;
    const char* file;  // in the folder
    const char* suffix;
};
const LaterCrash kLaterCrashes[] = {
    {"vtk-internal-double-free", "in/v000000.vtk", "vtk"},
    {"vtk-internal-readcells-istream-segv", "in/v000000.vtk", "vtk"},
    {"vtk-internal-ugrid-readmesh-segv", "in/in.vtk", "vtk"},
    {"vtk-legacy-decodestring-heap-overflow", "in/in.vtk", "vtk"},
    {"vtk-legacy-polyhedron-decompose-segv", "in/in.vtk", "vtk"},
    {"vtk-xml-serial-piece-segv", "in/v000001.vtu", "vtu"},
};

// A run of three steps in <dir>/in (s000000.., the crasher as s000001);
// `extra` lines are added to the parameter file.
void write_later_crash(const zt::TempDir& dir, const LaterCrash& c, const std::string& extra) {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    const std::string suffix = c.suffix;
    const std::string valid = suffix == "vtk" ? kValidLegacy : kValidXml;
    zt::write_file(dir / ("in/s000000." + suffix), valid);
    fs::copy_file(kRegressions + "/" + c.folder + "/" + c.file, dir / ("in/s000001." + suffix));
    zt::write_file(dir / ("in/s000002." + suffix), valid);
    zt::write_file(dir / "params.txt", "in_dir=" + (dir / "in") + "\nout_dir=" + (dir / "out") +
                                           "\nout_prefix=case\nvtk_in_prefix=s\nvtk_in_suffix=" + suffix +
                                           "\nstart_step=0\nend_step=2\nn_layer=2\n" + extra);
}

void expect_clean_failure(const zt::TempDir& dir, int status, const std::string& errors, const std::string& what) {
    EXPECT_EQ(status, 1) << what;
    EXPECT_NE(errors.find(dir / "in/s000001."), std::string::npos) << what << ": the file is not named in\n" << errors;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        EXPECT_NE(e.path().extension(), ".svi") << what << ": " << e.path();
        EXPECT_NE(e.path().extension(), ".part") << what << ": " << e.path();
        EXPECT_NE(e.path().extension(), ".lock") << what << ": " << e.path();
    }
}

TEST(VtkHostile, ACrashOnALaterStepFailsCleanlyWhileThreadsRun) {
    for (const LaterCrash& c : kLaterCrashes)
        for (const char* reads : {"vtk_reads=1\n", "vtk_reads=3\n", "vtk_read_ahead=0\n"}) {
            zt::TempDir dir;
            write_later_crash(dir, c, reads);
            const zt::ProcessResult r = zt::run_converter(dir.str(), {"params.txt"}, {"OMP_NUM_THREADS=4"});
            expect_clean_failure(dir, r.signal ? 128 + r.signal : r.status, zt::read_file(dir / "err.0000"),
                                 std::string(c.folder) + ", " + reads);
        }
}

#if defined(ZOLK_FILTER_MPI_EXE) && defined(ZOLK_MPIEXEC)
// mpirun's variables (see test_mpi.cpp): running as root, the MPI library's
// own allocations, session files in a folder of this test's own.
std::vector<std::string> mpi_env(const zt::TempDir& dir) {
    std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0", "OMP_NUM_THREADS=2", "TMPDIR=" + (dir / "mpi"),
                                    "OMPI_MCA_orte_tmpdir_base=" + (dir / "mpi")};
    fs::create_directories(dir / "mpi");
    if (::geteuid() == 0) {
        env.push_back("OMPI_ALLOW_RUN_AS_ROOT=1");
        env.push_back("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1");
    }
    return env;
}

// Under mpirun: with the steps shared (mpi_div=1) the crashing step is the
// second process's; with the sub-volumes shared the first process reads
// every file of these inputs for both (they have no pieces).  Each crasher
// of the regression folders, read first, fails the same way.
TEST(VtkHostile, ACrashUnderMpiFailsEveryProcessCleanly) {
    for (const LaterCrash& c : kLaterCrashes)
        for (const char* split : {"mpi_div=1\n", "mpi_div=0\n"}) {
            zt::TempDir dir;
            write_later_crash(dir, c, split);
            const zt::ProcessResult r = zt::run_converter(
                dir.str(), {"--oversubscribe", "-np", "2", ZOLK_FILTER_MPI_EXE, "params.txt"}, mpi_env(dir), 0,
                ZOLK_MPIEXEC);
            const std::string errors = zt::read_file(dir / "err.0000") + zt::read_file(dir / "err.0001");
            const std::string what = std::string(c.folder) + ", " + split;
            expect_clean_failure(dir, r.signal ? 128 + r.signal : r.status, errors, what);
            const std::string reader = std::string(split) == "mpi_div=1\n" ? "err.0001" : "err.0000";
            EXPECT_NE(zt::read_file(dir / reader).find(dir / "in/s000001."), std::string::npos) << what;
            EXPECT_NE(r.stderr_text.find("zolk_filter: the conversion failed; see "), std::string::npos) << what;
        }
    for (const char* folder : {"vtk-internal-double-free", "vtk-internal-appendlegacy-segv"}) {
        zt::TempDir dir;
        copy_regression(folder, dir);
        const zt::ProcessResult r = zt::run_converter(
            dir.str(), {"--oversubscribe", "-np", "2", ZOLK_FILTER_MPI_EXE, "params.txt"}, mpi_env(dir), 0, ZOLK_MPIEXEC);
        EXPECT_EQ(r.status, 1) << folder << " " << r.signal;
        const std::string errors = zt::read_file(dir / "err.0000") + zt::read_file(dir / "err.0001");
        EXPECT_NE(errors.find(" the VTK library failed on in/"), std::string::npos) << folder << ":\n" << errors;
        for (const auto& e : fs::directory_iterator(dir / "out"))
            EXPECT_TRUE(e.path().extension() != ".svi" && e.path().extension() != ".lock") << folder << e.path();
    }
}
#endif

// ---- interrupts during a read ----

// A legacy file that the VTK library takes seconds to read: a field of many
// small point arrays, each of which VTK compares by name with all before it.
void write_slow_file(const std::string& path, int arrays) {
    std::string text =
        "# vtk DataFile Version 3.0\nslow\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n"
        "0 0 0 1 0 0 0 1 0 0 0 1\nCELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n10\nPOINT_DATA 4\nFIELD f " +
        std::to_string(arrays) + "\n";
    for (int a = 0; a < arrays; ++a) text += "a" + std::to_string(a) + " 1 4 float\n0 1 2 3\n";
    zt::write_file(path, text);
}

// The processes below `pid`, from /proc.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> out;
    std::vector<pid_t> todo = {pid};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
            std::istringstream children(zt::read_file(task.path() / "children"));
            for (pid_t c; children >> c;) {
                out.push_back(c);
                todo.push_back(c);
            }
        }
    }
    return out;
}

// Whether a process still runs (a zombie that no one reaped does not).
bool still_runs(pid_t pid) {
    const std::string stat = zt::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// A signal sent while a slow read is in flight ends the run within the
// grace period, by the signal, leaving no summary, no lock and no reading
// process: the reading server and its worker are killed at once; a read in
// the converter's own process (vtk_isolation=0) is ended with the process
// at the end of the grace period, or at once by a second signal.
TEST(VtkInterrupt, ASignalDuringASlowReadEndsTheRunWithinTheGracePeriod) {
    zt::TempDir files;
    write_slow_file(files / "slow.vtk", 16000);
    struct Case {
        const char* name;
        const char* lines;
        int signal;
        bool twice;
        double within;  // seconds after the (last) signal
    };
    const double grace = 3;
    const Case cases[] = {
        {"isolated, SIGTERM", "", SIGTERM, false, 1.5},
        {"isolated, SIGINT", "", SIGINT, false, 1.5},
        {"isolated, read ahead", "vtk_in_prefix=s\nvtk_in_suffix=vtk\nend_step=2\n", SIGTERM, false, 1.5},
        {"in-process, SIGTERM", "vtk_isolation=0\n", SIGTERM, false, grace + 1.5},
        {"in-process, a second SIGTERM", "vtk_isolation=0\n", SIGTERM, true, 1.5},
        {"in-process, read ahead on a thread", "vtk_isolation=0\nvtk_in_prefix=s\nvtk_in_suffix=vtk\nend_step=2\n",
         SIGTERM, false, grace + 1.5},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        fs::create_directories(dir / "out");
        const bool steps = std::string(c.lines).find("vtk_in_prefix") != std::string::npos;
        if (steps) {
            // A quick first step, then the slow one read ahead.
            zt::write_file(dir / "s000000.vtk", kValidLegacy);
            fs::copy_file(files / "slow.vtk", dir / "s000001.vtk");
            fs::copy_file(files / "slow.vtk", dir / "s000002.vtk");
        } else {
            fs::copy_file(files / "slow.vtk", dir / "in.vtk");
        }
        zt::write_file(dir / "out/case.svi.part", "x");
        zt::write_file(dir / "params.txt", "in_dir=" + dir.str() + "\nout_dir=" + (dir / "out") +
                                               "\nout_prefix=case\nstart_step=0\n" +
                                               (steps ? "" : "vtk_file=in.vtk\n") + c.lines);
        zt::ConverterProcess run(dir.str(), {"params.txt"}, {"OMP_NUM_THREADS=4"});
        // The read is under way once the parameters are logged and the
        // start step's file is being read (or, reading ahead, its data set
        // is converted).
        ASSERT_TRUE(run.wait_for_text("log.0000", steps ? "|||| read vtk file" : " param->vtk_read_ahead"))
            << c.name << ": the run ended early";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::vector<pid_t> readers = descendants(run.pid());
        if (std::string(c.lines).find("vtk_isolation=0") == std::string::npos) {
            EXPECT_GE(readers.size(), 2u) << c.name << ": no reading server and worker";
        }
        ASSERT_TRUE(zt::exists(dir / "out/case.lock")) << c.name;
        run.send(c.signal);
        if (c.twice) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            run.send(c.signal);
        }
        const auto sent = std::chrono::steady_clock::now();
        const zt::ProcessResult r = run.wait(30);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_EQ(r.signal, c.signal) << c.name << ": exit status " << r.status;
        EXPECT_LT(seconds, c.within) << c.name;
        EXPECT_FALSE(zt::exists(dir / "out/case.svi.part")) << c.name;
        EXPECT_FALSE(zt::exists(dir / "out/case.svi")) << c.name;
        EXPECT_FALSE(zt::exists(dir / "out/case.lock")) << c.name;
        EXPECT_NE(zt::read_file(dir / "err.0000").find("the conversion was stopped by signal " + std::to_string(c.signal)),
                  std::string::npos)
            << c.name << ":\n" << zt::read_file(dir / "err.0000");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const pid_t p : readers) EXPECT_FALSE(still_runs(p)) << c.name << ": process " << p << " still runs";
    }
}

// The reading server and its worker die with a converter that is killed
// outright (no handler runs): nothing of the run goes on reading.
TEST(VtkInterrupt, TheReadingProcessesDieWithAKilledConverter) {
    zt::TempDir dir;
    fs::create_directories(dir / "out");
    write_slow_file(dir / "in.vtk", 16000);
    zt::write_file(dir / "params.txt",
                   "in_dir=" + dir.str() + "\nout_dir=" + (dir / "out") + "\nout_prefix=case\nvtk_file=in.vtk\n");
    zt::ConverterProcess run(dir.str(), {"params.txt"});
    ASSERT_TRUE(run.wait_for_text("log.0000", " param->vtk_read_ahead"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<pid_t> readers = descendants(run.pid());
    ASSERT_GE(readers.size(), 2u) << "no reading server and worker";
    run.send(SIGKILL);
    EXPECT_EQ(run.wait(30).signal, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const pid_t p : readers) EXPECT_FALSE(still_runs(p)) << "process " << p << " still runs";
}

}  // namespace
