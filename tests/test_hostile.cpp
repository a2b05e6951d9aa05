// Inputs and situations a converter meets in the wild: files that are not
// regular files, parameter values that cannot be stored, coordinates that
// are no numbers, runs that fail half way or are interrupted, two runs into
// the same files, an error file that cannot be written.  Each must end in a
// clear message and a status that says what happened, and must never leave
// a summary file that looks like a finished conversion.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "test_process.h"
#include "test_support.h"

namespace {

// A UCD ascii step list of one hexahedron and one scalar over `steps` steps
// (geometry in block 1 only).
std::string hexahedron_steps(int steps, const std::string& corner_x = "1") {
    std::string text = std::to_string(steps) + "\ndata\n";
    for (int s = 1; s <= steps; ++s) {
        text += "step" + std::to_string(s) + "\n";
        if (s == 1) {
            text += "8 1\n1 0 0 0\n2 " + corner_x +
                    " 0 0\n3 1 1 0\n4 0 1 0\n5 0 0 1\n6 1 0 1\n7 1 1 1\n8 0 1 1\n"
                    "1 1 hex 1 2 3 4 5 6 7 8\n";
        }
        text += "1 0\n1 1\np,Pa\n";
        for (int n = 1; n <= 8; ++n) text += std::to_string(n) + " " + std::to_string(s * 10 + n) + "\n";
    }
    return text;
}

std::string ucd_params(const std::string& dir, int steps, const std::string& extra = "") {
    return "in_dir=" + dir + "\nucd_inp=mesh.inp\nout_dir=" + dir + "/out\nout_prefix=case\nstart_step=1\nend_step=" +
           std::to_string(steps) + "\n" + extra;
}

class Hostile : public zt::ConversionTest {
protected:
    std::string fifo(const std::string& name) const {
        const std::string path = dir / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
        return path;
    }
    // Every file of the output directory whose name ends in `suffix`.
    std::vector<std::string> outputs_ending(const std::string& suffix) const {
        std::vector<std::string> names;
        for (const auto& e : zt::fs::directory_iterator(out_dir())) {
            const std::string n = e.path().filename().string();
            if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(n);
        }
        return names;
    }
    void expect_no_summary() const {
        EXPECT_TRUE(outputs_ending(".svi").empty());
        EXPECT_TRUE(outputs_ending(".svi.part").empty());
    }
};

// ---- the parameter file ----

TEST_F(Hostile, ParameterLinesThatCannotBeStoredAreRefused) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"NUL byte in a value", std::string("out_prefix=a\0b\n", 15), "holds a NUL byte"},
        {"end step beyond 32 bits", "start_step=1\nend_step=4294967298\n",
         "The step number 4294967298 is outside the 32-bit range"},
        {"start step below 32 bits", "start_step=-4294967296\nend_step=1\n", "is outside the 32-bit range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zt::RunResult r = zt::run_params(dir, "in_dir=" + dir.str() + "\nucd_inp=mesh.inp\nout_dir=" + out_dir() +
                                                  "\n" + c.text);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        expect_no_summary();
    }
}

TEST_F(Hostile, AParameterFileThatIsNoRegularFileIsRefusedWithoutReading) {
    zt::fs::create_directories(dir / "a_directory");
    const std::string paths[] = {fifo("a_fifo"), dir / "a_directory", "/dev/zero"};
    const char* kinds[] = {"a FIFO", "a directory", "a device or special file"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(paths[i]);
        zt::ProcessResult r = zt::run_converter(dir.str(), {paths[i]});
        EXPECT_EQ(r.status, 255);
        const std::string err = zt::read_file(dir / "err.0000");
        EXPECT_NE(err.find(paths[i] + " is not a regular file but " + kinds[i]), std::string::npos) << err;
        EXPECT_LT(r.seconds, 20);
    }
}

// ---- input files of every family ----

// A FIFO would block the open until a writer comes, a device would be read
// until memory runs out, a directory gives nothing: every input is checked
// to be a regular file before it is opened.
TEST_F(Hostile, InputFilesThatAreNoRegularFilesFailTheConversion) {
    zt::fs::create_directories(dir / "subdir");
    zt::fs::create_directories(dir / "step1.bin");
    const std::string pipe = fifo("pipe");
    struct Case {
        const char* what;
        std::string keys;
        std::string named;  // the path the message names
    } cases[] = {
        {"UCD step list as FIFO", "ucd_inp=pipe\n", pipe},
        {"UCD step list as device", "in_dir=/dev\nucd_inp=zero\n", "/dev/zero"},
        {"UCD binary step file as directory", "in_prefix=step\nin_suffix=.bin\nformat=%d\nstart_step=1\nend_step=1\n",
         dir / "step1.bin"},
        {"field header as device", "in_dir=/dev\nfield_file=zero\n", "/dev/zero"},
        {"PLOT3D configuration as FIFO", "plot3d_config_file=pipe\n", pipe},
        {"STL ascii file as FIFO", "stl_ascii_file=pipe\n", pipe},
        {"STL binary file as directory", "stl_bin_file=subdir\n", dir / "subdir"},
        {"VTK file as FIFO", "vtk_file=pipe\n", pipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zt::RunResult r =
            zt::run_params(dir, "in_dir=" + dir.str() + "\nout_dir=" + out_dir() + "\nout_prefix=case\n" + c.keys);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.named + " is not a regular file"), std::string::npos) << r.err;
        expect_no_summary();
    }
}

TEST_F(Hostile, NonFiniteCoordinatesAreRefused) {
    const std::pair<std::string, std::string> cases[] = {{"inf", "inf"}, {"nan", "nan"}, {"-inf", "-inf"}, {"1e39", "inf"}};
    for (const auto& [text, x] : cases) {
        SCOPED_TRACE(text);
        zt::write_file(dir / "mesh.inp", hexahedron_steps(1, text));
        zt::RunResult r = zt::run_params(dir, ucd_params(dir.str(), 1));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("node 2 has the x coordinate " + x + ", which is not a finite number"), std::string::npos) << r.err;
        expect_no_summary();
    }
}

// ---- a failed run must not look finished ----

TEST_F(Hostile, AFailureInTheStepsLeavesNoSummaryAndRemovesAnEarlierOne) {
    zt::write_file(dir / "mesh.inp", hexahedron_steps(3));
    ASSERT_EQ(zt::run_params(dir, ucd_params(dir.str(), 3)).status, 0);
    ASSERT_TRUE(has("case.svi"));
    EXPECT_TRUE(outputs_ending(".svi.part").empty());

    // The same conversion again, with step 3 cut short: the summary of the
    // first run would describe files this run has overwritten.
    std::string text = hexahedron_steps(3);
    text.erase(text.rfind("7 37\n"));
    zt::write_file(dir / "mesh.inp", text);
    zt::RunResult r = zt::run_params(dir, ucd_params(dir.str(), 3));
    EXPECT_EQ(r.status, 1);
    expect_no_summary();
    EXPECT_TRUE(has("case_0000001_0000001_coord.dat"));  // the geometry was written before the failure
}

// The per-type data sets of a mixed mesh are the converter's own
// temporaries: a failure removes them when temp_delete is set and keeps them
// for inspection when it is 0.
TEST_F(Hostile, AFailedMixedConversionRemovesItsTemporaryDataSets) {
    std::string text =
        "2\ndata\nstep1\n9 2\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 0 0 1\n6 1 0 1\n7 1 1 1\n8 0 1 1\n9 2 0 0\n"
        "1 1 hex 1 2 3 4 5 6 7 8\n2 1 tet 2 9 3 6\n1 0\n1 1\np,Pa\n";
    for (int n = 1; n <= 9; ++n) text += std::to_string(n) + " " + std::to_string(n) + "\n";
    text += "step2\n1 0\n1 1\np,Pa\n1 1\n";  // step 2 ends after one node value
    zt::write_file(dir / "mesh.inp", text);
    for (const int temp_delete : {1, 0}) {
        SCOPED_TRACE(temp_delete);
        empty_out_dir();
        zt::RunResult r = zt::run_params(
            dir, ucd_params(dir.str(), 2, "multi_element_type=1\ntemp_delete=" + std::to_string(temp_delete) + "\n"));
        EXPECT_EQ(r.status, 1);
        expect_no_summary();
        // The log names every per-type file the preparation wrote.
        std::vector<std::string> written;
        const std::string tag = "|||| filename          : ";
        for (size_t at = r.log.find(tag); at != std::string::npos; at = r.log.find(tag, at + 1))
            written.push_back(r.log.substr(at + tag.size(), r.log.find('\n', at) - at - tag.size()));
        ASSERT_FALSE(written.empty()) << r.log;
        for (const std::string& path : written) EXPECT_EQ(zt::exists(path), temp_delete == 0) << path;
    }
}

// ---- interrupts and concurrent runs ----

// Enough steps and files per step that the run is still working when the
// test acts on it; an interrupted run writes only a few of them.
class RunningConversion : public Hostile {
protected:
    static constexpr int kSteps = 300;
    void SetUp() override {
        Hostile::SetUp();
        zt::write_file(dir / "mesh.inp", hexahedron_steps(kSteps));
        zt::write_file(dir / "params.txt", ucd_params(dir.str(), kSteps, "n_layer=3\n"));
    }
};

TEST_F(RunningConversion, ASignalStopsItWithoutASummaryAndEndsItByThatSignal) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        empty_out_dir();
        zt::fs::remove(dir / "log.0000");  // the log is appended to: wait for this run's step 2
        zt::fs::remove(dir / "err.0000");
        zt::ConverterProcess run(dir.str(), {"params.txt"});
        ASSERT_TRUE(run.wait_for_text("log.0000", ":::: time_step 2 start.")) << "the run ended before step 2";
        run.send(sig);
        zt::ProcessResult r = run.wait();
        EXPECT_EQ(r.signal, sig) << "exit status " << r.status;
        expect_no_summary();
        EXPECT_FALSE(has("case.lock"));
        EXPECT_NE(zt::read_file(dir / "err.0000").find("the conversion was stopped by signal " + std::to_string(sig)),
                  std::string::npos);
        EXPECT_NE(r.stderr_text.find("stopped by signal"), std::string::npos) << r.stderr_text;
        EXPECT_FALSE(has("case_00300_0000001_0000512.kvsml"));
    }
}

TEST_F(RunningConversion, ASecondRunIntoTheSameFilesIsRefusedWhileTheFirstWorks) {
    zt::ConverterProcess first(dir.str(), {"params.txt"});
    ASSERT_TRUE(first.wait_for_text("log.0000", ":::: time_step 2 start."));
    zt::fs::create_directories(dir / "second");
    zt::ProcessResult second = zt::run_converter(dir / "second", {dir / "params.txt"});
    EXPECT_EQ(second.status, 1);
    const std::string err = zt::read_file(dir / "second/err.0000");
    EXPECT_NE(err.find("another conversion is writing the files of " + out_dir() + "/case now"), std::string::npos)
        << err;
    EXPECT_NE(err.find("this conversion is refused"), std::string::npos);
    EXPECT_TRUE(has("case.lock"));

    first.send(SIGTERM);
    EXPECT_EQ(first.wait().signal, SIGTERM);
    EXPECT_FALSE(has("case.lock"));
    // With the first run gone, the files are free again.
    zt::write_file(dir / "short.txt", ucd_params(dir.str(), 2));
    zt::ProcessResult third = zt::run_converter(dir / "second", {dir / "short.txt"});
    EXPECT_EQ(third.status, 0) << zt::read_file(dir / "second/err.0000");
    EXPECT_TRUE(has("case.svi"));
    EXPECT_FALSE(has("case.lock"));
}

// ---- the error file ----

TEST_F(Hostile, AnErrorFileThatCannotBeWrittenSendsTheReasonToStandardError) {
    zt::write_file(dir / "params.txt", ucd_params(dir.str(), 1));  // mesh.inp does not exist
    zt::ProcessResult r =
        zt::run_converter(dir.str(), {"params.txt"}, {"FILTER_ERRFILE=" + (dir / "missing_folder/err")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.stderr_text.find("mesh.inp"), std::string::npos) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("the reason is above (" + (dir / "missing_folder/err.0000") + " could not be written)"),
              std::string::npos)
        << r.stderr_text;
}

}  // namespace
