// The program entry and the message log: command line, exit statuses, the
// record format of the log and error files and where they go.
#include <sys/wait.h>
#include <vtkVersionMacros.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/convert_state.h"
#include "driver/filter_main.h"
#include "io/filter_log.h"
#include "test_support.h"

namespace {

// What one call of zolk_main leaves behind: its return value and the text of both streams. The
// status starts at -1, so a value that was not set cannot pass for one of the expected 0, 1 or
// 255.
struct MainRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Calls zolk_main inside the test process. The arguments are taken by value because argv points
// into their own buffers, which have to stay alive and writable until the call returns.
MainRun run_main(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // argv[argc] is a null pointer, as in a real main. The count passed below comes from args, so
    // it leaves this entry out.
    argv.push_back(nullptr);
    MainRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = zolk_main(static_cast<int>(args.size()), argv.data());
    // Both captures must be ended here: googletest allows one capture of a stream at a time, so
    // one left open would abort the next run_main.
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    close_message_files();
    return r;
}

}  // namespace

// Only one argument after the program name is a conversion, so argc 1 and argc 3 are both refused.
// The usage line repeats argv[0] as it was given.
TEST(Entry, WrongArgumentCountPrintsUsageAndExits255) {
    zt::TempDir dir;
    zt::MessageFiles files(dir.str(), "log", "err");
    for (const auto& args : {std::vector<std::string>{"./bin/zolk_filter"},
                             std::vector<std::string>{"./bin/zolk_filter", "a.txt", "b.txt"}}) {
        MainRun r = run_main(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "usage:./bin/zolk_filter [paramfile].\n");
        EXPECT_EQ(r.out, "");
    }
    // The usage error goes to standard error alone; neither message file is even created.
    EXPECT_FALSE(zt::exists(dir / "log.0000"));
    EXPECT_FALSE(zt::exists(dir / "err.0000"));
}

// The reason, with the path, goes to standard output, while the error file gets only the general
// record. A test that looked in one place would miss half of it.
TEST(Entry, MissingParameterFile) {
    zt::TempDir dir;
    zt::MessageFiles files(dir.str(), "log", "err");
    std::string path = dir / "absent.txt";
    MainRun r = run_main({"zolk_filter", path});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "can not open " + path + " .\n");
    EXPECT_EQ(zt::read_file(dir / "err.0000"), " read_filter_param error.\n");
}

TEST(Entry, ReversedStepsGiveTwoErrorRecordsAndEveryRunAppends) {
    zt::TempDir dir;
    const std::string params = "start_step=5\nend_step=4\n";
    zt::RunResult first = zt::run_params(dir, params);
    EXPECT_EQ(first.status, 255);
    const std::string records = " The laege and small relation is wrong.\n read_filter_param error.\n";
    EXPECT_EQ(first.err, records);
    // A run whose parameters are accepted writes the endian record after the parameter dump; its
    // absence shows that this run ended earlier.
    EXPECT_EQ(first.log.find(" #### Little endian"), std::string::npos);

    zt::RunResult second = zt::run_params(dir, params);
    EXPECT_EQ(second.status, 255);
    EXPECT_EQ(second.err, records + records);
    // The second run adds to the files of the first. Comparing with the doubled text also requires
    // that the log holds nothing that changes between equal runs, such as a time.
    EXPECT_EQ(second.log, first.log + first.log);
}

TEST(Entry, HelpAndVersion) {
    for (const char* flag : {"--help", "-h"}) {
        MainRun r = run_main({"zolk_filter", flag});
        EXPECT_EQ(r.status, 0) << flag;
        // rfind with position 0 can match only at the start, so this checks that the help begins
        // with the usage line.
        EXPECT_EQ(r.out.rfind("usage:zolk_filter [paramfile].\n", 0), 0u) << r.out;
        for (const char* key : {"ucd_inp", "n_layer", "file_type", "out_prefix", "vtk_file", "FILTER_LOGFILE"})
            EXPECT_NE(r.out.find(key), std::string::npos) << key;
        EXPECT_EQ(r.err, "");
    }
    MainRun v = run_main({"zolk_filter", "--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("zolk_filter ") + ZOLK_VERSION + "\nVTK module: built against VTK " VTK_VERSION "\n");
}

// Accepted parameters followed by a failed conversion give status 1, as against 255 for parameters
// that are refused.
TEST(Entry, FailedConversionExitsOneAndNamesTheErrorFile) {
    zt::TempDir dir;
    // A usable parameter file whose input does not exist.
    const std::string params = "in_dir=" + dir.str() + "\nout_dir=" + dir.str() +
                               "\nucd_inp=absent.inp\nout_prefix=case\nstart_step=1\nend_step=1\n";
    testing::internal::CaptureStderr();
    zt::RunResult r = zt::run_params(dir, params);
    std::string err_stream = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(err_stream, "zolk_filter: the conversion failed; see " + (dir / "zolk.err") + ".0000 for the reason\n");
    EXPECT_FALSE(r.err.empty());
    // The endian record follows the parameter dump.
    EXPECT_NE(r.log.find(" param->struct_grid      : 0\n #### Little endian\n"), std::string::npos) << r.log;
    EXPECT_EQ(swap_bytes, 0);
}

// The parameters name neither steps nor an output prefix, yet the status is 1 and not 255: they
// are accepted and the conversion itself fails.
TEST(Entry, MissingVtkFileFailsTheConversion) {
    zt::TempDir dir;
    testing::internal::CaptureStderr();
    zt::RunResult r = zt::run_params(dir, "in_dir=" + dir.str() + "\nout_dir=" + dir.str() + "\nvtk_file=absent.vtk\n");
    std::string err_stream = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err_stream.find("the conversion failed"), std::string::npos);
    EXPECT_FALSE(r.err.empty());
}

// A record is one blank and the message, with no line end added. So "abc" without one and the
// following "def\n" share a line, " abc def".
TEST(MessageLog, RecordsAreOneBlankAndTheMessage) {
    zt::TempDir dir;
    zt::MessageFiles files(dir.str(), "log", "err");
    log_message(LOG_INFO, "abc\n");
    log_message(LOG_INFO, "abc");
    log_message(LOG_INFO, "def\n");
    log_message(LOG_ERROR, "%s %d%%\n", "e", 5);
    // A message of 10000 characters must arrive uncut, whatever buffer it is formatted in.
    std::string long_text(10000, 'x');
    log_message(LOG_ERROR, "%s\n", long_text.c_str());
    close_message_files();
    EXPECT_EQ(zt::read_file(dir / "log.0000"), " abc\n abc def\n");
    EXPECT_EQ(zt::read_file(dir / "err.0000"), " e 5%\n " + long_text + "\n");
}

TEST(MessageLog, FileNamesComeFromTheEnvironment) {
    zt::TempDir dir;
    zt::fs::create_directories(dir / "run1");
    setenv("FILTER_LOGFILE", (dir / "run1/log").c_str(), 1);
    log_message(LOG_INFO, "to run1\n");
    EXPECT_EQ(message_file_path(LOG_INFO), dir / "run1/log.0000");
    // The variable is looked up for every message.
    setenv("FILTER_LOGFILE", (dir / "run2").c_str(), 1);
    // No close comes between the two messages, so the log itself has to leave the run1 file and
    // open the new one when the variable changes.
    log_message(LOG_INFO, "to run2\n");
    close_message_files();
    EXPECT_EQ(zt::read_file(dir / "run1/log.0000"), " to run1\n");
    EXPECT_EQ(zt::read_file(dir / "run2.0000"), " to run2\n");

    unsetenv("FILTER_LOGFILE");
    unsetenv("FILTER_ERRFILE");
    EXPECT_EQ(message_file_path(LOG_INFO), "./zolk_filter.log.0000");
    EXPECT_EQ(message_file_path(LOG_ERROR), "./zolk_filter.err.0000");
    // A file that cannot be opened drops the message.
    setenv("FILTER_LOGFILE", (dir / "no/such/dir/log").c_str(), 1);
    EXPECT_EQ(log_message(LOG_INFO, "lost\n"), 0);
    unsetenv("FILTER_LOGFILE");
    close_message_files();
}

// Between two messages the file may be removed or renamed (a cleanup, a log
// rotation): the records after a tenth of a second go to a file at the
// path, not into the old one.
TEST(MessageLog, RecordsFollowThePathWhenTheFileIsReplaced) {
    zt::TempDir dir;
    zt::MessageFiles files(dir.str(), "log", "err");
    // 150 ms is longer than the tenth of a second after which a record must follow the path; with
    // a shorter pause the record could still go to the old file.
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
    log_message(LOG_INFO, "first\n");
    zt::fs::remove(dir / "log.0000");
    pause();
    log_message(LOG_INFO, "after removal\n");
    // Read while the log is still open: a record has to be in the file by the time log_message
    // returns.
    EXPECT_EQ(zt::read_file(dir / "log.0000"), " after removal\n");
    zt::fs::rename(dir / "log.0000", dir / "log.0000.old");
    pause();
    log_message(LOG_INFO, "after rename\n");
    close_message_files();
    EXPECT_EQ(zt::read_file(dir / "log.0000.old"), " after removal\n");
    EXPECT_EQ(zt::read_file(dir / "log.0000"), " after rename\n");
}

TEST(Executable, ExitStatusesOfTheBuiltProgram) {
    zt::TempDir dir;
    const std::string exe = ZOLK_FILTER_EXE;
    // The paths are quoted for the shell but args is not, so "a b" arrives as two arguments. Each
    // call overwrites out and err, which must be read before the next one.
    auto run = [&](const std::string& args) {
        std::string cmd = "'" + exe + "' " + args + " > '" + (dir / "out") + "' 2> '" + (dir / "err") + "'";
        int raw = std::system(cmd.c_str());
        // std::system returns a wait status, from which the exit status has to be taken; -1 stands
        // for an end without an exit.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    EXPECT_EQ(run(""), 255);
    EXPECT_EQ(zt::read_file(dir / "err"), "usage:" + exe + " [paramfile].\n");
    EXPECT_EQ(run("a b"), 255);
    EXPECT_EQ(run("--version"), 0);
    EXPECT_EQ(zt::read_file(dir / "out"),
              std::string("zolk_filter ") + ZOLK_VERSION + "\nVTK module: built against VTK " VTK_VERSION "\n");
}

TEST(Example, BundledUcdAsciiExampleConverts) {
    zt::TempDir dir;
    const std::string example = std::string(ZOLK_EXAMPLES_DIR) + "/ucd_ascii";
    // Later lines win: the example's own directories are replaced.
    std::string params = zt::read_file(example + "/params.txt") + "in_dir=" + example + "\nout_dir=" + dir.str() + "\n";
    zt::RunResult r = zt::run_params(dir, params);
    // Stops here on failure, since the counts and the summary below mean nothing without a
    // finished conversion.
    ASSERT_EQ(r.status, 0) << r.err;
    int kvsml = 0;
    for (const auto& entry : zt::fs::directory_iterator(dir.path()))
        if (entry.path().extension() == ".kvsml") ++kvsml;
    // Three steps of eight sub-volumes each give 24 files.
    EXPECT_EQ(kvsml, 3 * 8);
    // nodes, elements, hexahedra, layout 0, output files, 5 kinds, steps 1..3, 8 sub-volumes
    std::vector<int32_t> head = zt::ints_of(zt::read_file(dir / "hex.svi").substr(0, 36));
    EXPECT_EQ(head, (std::vector<int32_t>{64, 27, 7, 0, 0, 5, 1, 3, 8}));
}
