// Malformed VTK files on which the VTK library itself crashes, run through
// the built executable: the conversion runs in a supervised child, so every
// one of them ends in status 1 with a message naming the file, in seconds,
// and leaves no summary.  The supervisor's handling of a child that
// converts, fails, dies or is interrupted is shown on conversions that end
// so on purpose.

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
        bool library_crash;  // false: found before the library is asked for the cells
    };
    const Case cases[] = {
        {"vtk-internal-appendlegacy-segv", "in/in.vtk", true},
        {"vtk-internal-double-free", "in/v000000.vtk", true},
        {"vtk-internal-polydata-getcelltype-segv", "in/in.vtk", false},
        {"vtk-internal-readcells-istream-segv", "in/v000000.vtk", true},
        {"vtk-internal-readstring-segv", "in/in.vtk", true},
        {"vtk-internal-sgrid-metadata-segv", "in/in.vtk", true},
        {"vtk-internal-sgrid-readmesh-segv", "in/in.vtk", true},
        {"vtk-internal-ugrid-readmesh-segv", "in/in.vtk", true},
    };
    std::set<std::string> on_disk, in_table;
    for (const auto& e : fs::directory_iterator(kRegressions))
        if (e.path().filename().string().rfind("vtk-internal-", 0) == 0) on_disk.insert(e.path().filename().string());
    for (const Case& c : cases) in_table.insert(c.folder);
    EXPECT_EQ(on_disk, in_table);

    for (const Case& c : cases) {
        zt::TempDir dir;
        copy_regression(c.folder, dir);
        // Unfinished summaries of the conversion's prefixes are removed after a crash.
        zt::write_file(dir / "out/case.svi.part", "x");
        zt::write_file(dir / "out/07-case.svi.part", "x");
        const FilterRun r = run_filter(dir.str());
        if (c.library_crash) {
            expect_library_failure(r, c.file, c.folder);
            EXPECT_FALSE(zt::exists(dir / "out/case.svi.part")) << c.folder;
            EXPECT_FALSE(zt::exists(dir / "out/07-case.svi.part")) << c.folder;
        } else {
            EXPECT_TRUE(r.exited && r.status == 1) << c.folder;
            EXPECT_NE(r.err.find("can not use the cells of the VTK file " + std::string(c.file) + " (polygonal data set)"),
                      std::string::npos)
                << c.folder << ": " << r.err;
        }
        EXPECT_NE(r.stderr_text.find("zolk_filter: the conversion failed; see "), std::string::npos) << c.folder;
        EXPECT_LT(r.seconds, 30.0) << c.folder;
        for (const auto& e : fs::directory_iterator(dir / "out"))
            EXPECT_NE(e.path().extension(), ".svi") << c.folder << ": " << e.path();
    }
}

// XML and collections go through the same child: a collection entry that
// crashes the library is named as the file.
TEST(VtkHostile, CrashOnACollectionEntryNamesTheEntry) {
    zt::TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    fs::copy_file(kRegressions + "/vtk-internal-readstring-segv/in/in.vtk", dir / "in/bad.vtk");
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
    copy_regression("vtk-internal-readstring-segv", dir);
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

}  // namespace
