// The executables give OpenMP's idle threads a short spin before they sleep
// (GOMP_SPINCOUNT) by starting themselves anew with it, unless the user has
// chosen how threads wait.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The environment of a running process, one "NAME=value" entry a line.
std::string environment_of(pid_t pid) {
    std::string text = zt::read_file("/proc/" + std::to_string(pid) + "/environ");
    for (char& c : text)
        if (c == '\0') c = '\n';
    return "\n" + text;
}

TEST(ThreadWaiting, TheExecutableSpinsShortlyUnlessTheUserChoseHowThreadsWait) {
    unsetenv("GOMP_SPINCOUNT");
    unsetenv("OMP_WAIT_POLICY");
    struct Case {
        std::vector<std::string> env;
        std::string present, absent;  // lines expected in and not in the converter's environment
    } cases[] = {
        {{}, "\nGOMP_SPINCOUNT=20000\n", ""},
        {{"GOMP_SPINCOUNT=5"}, "\nGOMP_SPINCOUNT=5\n", "\nGOMP_SPINCOUNT=20000\n"},
        {{"OMP_WAIT_POLICY=passive"}, "\nOMP_WAIT_POLICY=passive\n", "\nGOMP_SPINCOUNT="},
    };
    const std::string examples = ZOLK_EXAMPLES_DIR;
    for (const Case& c : cases) {
        zt::TempDir dir;
        zt::write_file(dir / "params.txt", "in_dir=" + examples + "/ucd_binary\nin_prefix=flow_\nin_suffix=.dat\n"
                                           "format=%05d\nout_dir=out\nout_prefix=flow\nstart_step=1\nend_step=2\n");
        fs::create_directories(dir / "out");
        // The log file is a pipe of one page, opened here first: once its
        // first byte arrives the converter has started anew (and opened its
        // log), and it cannot end before the test drains the rest of its
        // log, longer than a page.
        ASSERT_EQ(::mkfifo((dir / "log.0000").c_str(), 0600), 0);
        const int fd = ::open((dir / "log.0000").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_GE(::fcntl(fd, F_SETPIPE_SZ, 4096), 0);
        zt::ConverterProcess run(dir.str(), {"params.txt"}, c.env);
        char byte = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::read(fd, &byte, 1) != 1 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string env = environment_of(run.pid());
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
        EXPECT_EQ(run.wait().status, 0) << c.present;
        EXPECT_NE(env.find(c.present), std::string::npos) << c.present << " missing in" << env;
        if (!c.absent.empty()) {
            EXPECT_EQ(env.find(c.absent), std::string::npos) << c.absent << " found in" << env;
        }
    }
}

}  // namespace
