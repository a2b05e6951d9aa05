// The progress line: shown on a terminal (a pseudo-terminal here), nothing
// elsewhere unless FILTER_PROGRESS=1 forces it, never with
// FILTER_PROGRESS=0; throttled, with elapsed and estimated times from a
// clock the test drives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "io/filter_progress.h"
#include "test_support.h"

namespace {

class ProgressEnv {
public:
    explicit ProgressEnv(std::optional<std::string> value) {
        if (value) setenv("FILTER_PROGRESS", value->c_str(), 1);
        else unsetenv("FILTER_PROGRESS");
    }
    ~ProgressEnv() { unsetenv("FILTER_PROGRESS"); }
};

struct FakeClock {
    double now = 0;
    ProgressReporter::Clock fn() {
        return [this] { return now; };
    }
};

// Whatever can be read from fd now (it must not block for long).
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

// A pseudo-terminal of `columns` columns in raw mode, so the bytes written
// to its terminal end arrive unchanged at the other.
// A machine without pseudo-terminals skips the tests that need one.
struct Terminal {
    int master = -1, slave = -1;
    explicit Terminal(int columns = 200) {
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = static_cast<unsigned short>(columns);
        if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
            master = slave = -1;
            return;
        }
        termios t;
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ~Terminal() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    bool ok() const { return slave >= 0; }
};

#define REQUIRE_TERMINAL(term) \
    if (!(term).ok()) GTEST_SKIP() << "no pseudo-terminal: openpty failed"

// One phase of four steps: the calls and the times at which they are made.
void drive(ProgressReporter& p, FakeClock& clock) {
    clock.now = 0;
    p.begin_phase("values");
    p.step(1, 4);
    clock.now = 2;
    p.step(2, 4);
    clock.now = 2.05;
    p.subvolumes_written(16);
    clock.now = 4;
    p.step(3, 4);
    clock.now = 10;
    p.finish();
}

TEST(Progress, ForcedOnWritesOneLinePerUpdateWhereThereIsNoTerminal) {
    ProgressEnv env("1");
    zt::TempDir dir;
    zt::MessageFiles messages(dir.str());
    Pipe pipe;
    FakeClock clock;
    {
        ProgressReporter p(pipe.fd[1], clock.fn());
        ASSERT_TRUE(p.enabled());
        EXPECT_FALSE(p.in_place());
        drive(p, clock);
    }
    // At most one line a second: step 1 (at 0 s) and the sub-volume count
    // (0.05 s after step 2) are not drawn.  The estimate: the steps finished
    // in the phase took t / (k - 1) each, and N - k + 1 are left.
    EXPECT_EQ(drain(pipe.fd[0]),
              "values  elapsed 0:00\n"
              "values  step 2/4  elapsed 0:02  left ~0:06\n"
              "values  step 3/4  sub-volumes 16  elapsed 0:04  left ~0:04\n"
              "values  step 3/4  sub-volumes 16  elapsed 0:10  left ~0:10\n");
    // Progress never goes to the log or error files.
    EXPECT_FALSE(zt::exists(messages.log_path()));
    EXPECT_FALSE(zt::exists(messages.err_path()));
}

TEST(Progress, OnATerminalOneLineIsRedrawnInPlaceAtMostTenTimesASecond) {
    ProgressEnv env(std::nullopt);
    Terminal term;
    REQUIRE_TERMINAL(term);
    FakeClock clock;
    ProgressReporter p(term.slave, clock.fn());
    ASSERT_TRUE(p.enabled());
    ASSERT_TRUE(p.in_place());
    p.begin_phase("geometry");
    for (int i = 1; i <= 100; ++i) {  // 100 calls within 0.1 s: none drawn
        clock.now = 0.001 * i - 0.0005;
        p.subvolumes_written(i);
    }
    clock.now = 0.15;
    p.subvolumes_written(512);
    clock.now = 61;
    p.begin_phase("values");  // a new phase is always drawn
    clock.now = 3725;
    p.finish();
    EXPECT_EQ(drain(term.master),
              "\rgeometry  elapsed 0:00\033[K"
              "\rgeometry  sub-volumes 512  elapsed 0:00\033[K"
              "\rvalues  sub-volumes 512  elapsed 1:01\033[K"
              "\rvalues  sub-volumes 512  elapsed 1:02:05\033[K\n");
}

TEST(Progress, ALineWiderThanTheTerminalIsCut) {
    ProgressEnv env(std::nullopt);
    Terminal term(20);
    REQUIRE_TERMINAL(term);
    FakeClock clock;
    ProgressReporter p(term.slave, clock.fn());
    p.begin_phase("a rather long phase name");
    p.finish();
    EXPECT_EQ(drain(term.master), "\ra rather long phase\033[K\ra rather long phase\033[K\n");
}

TEST(Progress, SilentWhenForcedOffOrWithoutTerminal) {
    struct Case {
        std::optional<std::string> env;
        bool terminal;
    };
    for (const Case& c : {Case{"0", true}, Case{"0", false}, Case{std::nullopt, false}, Case{"yes", false}}) {
        SCOPED_TRACE(c.env.value_or("(unset)") + (c.terminal ? " terminal" : " pipe"));
        ProgressEnv env(c.env);
        Terminal term;
        if (c.terminal && !term.ok()) continue;  // no pseudo-terminal here
        Pipe pipe;
        const int fd = c.terminal ? term.slave : pipe.fd[1];
        FakeClock clock;
        {
            ProgressReporter p(fd, clock.fn());
            EXPECT_FALSE(p.enabled());
            drive(p, clock);
        }
        EXPECT_EQ(drain(c.terminal ? term.master : pipe.fd[0]), "");
    }
}

// A descriptor that cannot be written turns the reporter off; nothing fails.
TEST(Progress, AFailedWriteTurnsTheReporterOff) {
    ProgressEnv env("1");
    Pipe pipe;
    const int fd = ::dup(pipe.fd[1]);
    ASSERT_GE(fd, 0);
    ::close(fd);
    FakeClock clock;
    ProgressReporter p(fd, clock.fn());
    EXPECT_TRUE(p.enabled());
    drive(p, clock);
    EXPECT_FALSE(p.enabled());
}

// Standard error redirected into a file for the life of the object.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

// The converter itself reports its phases and steps when forced, and the
// files it writes are those of a run without the line.
TEST(Progress, AConversionReportsItsStepsAndWritesTheSameFiles) {
    const std::string example = std::string(ZOLK_EXAMPLES_DIR) + "/ucd_ascii";
    std::string outputs[2], stderr_text[2];
    zt::RunResult runs[2];
    zt::TempDir dirs[2];
    for (int forced = 0; forced < 2; ++forced) {
        ProgressEnv env(forced ? "1" : "0");
        const zt::TempDir& dir = dirs[forced];
        zt::fs::create_directories(dir / "out");
        const std::string params = zt::read_file(example + "/params.txt") + "in_dir=" + example + "\nout_dir=" +
                                   (dir / "out") + "\n";
        {
            StderrToFile redirect(dir / "stderr");
            runs[forced] = zt::run_params(dir, params);
        }
        ASSERT_EQ(runs[forced].status, 0) << runs[forced].err;
        stderr_text[forced] = zt::read_file(dir / "stderr");
        for (const auto& entry : zt::fs::directory_iterator(dir / "out"))
            outputs[forced] += entry.path().filename().string() + ":" + zt::read_file(entry.path().string()) + "\n";
    }
    EXPECT_EQ(stderr_text[0], "");
    EXPECT_NE(stderr_text[1].find("reading the geometry"), std::string::npos) << stderr_text[1];
    EXPECT_NE(stderr_text[1].find("values  step 3/3  sub-volumes 24"), std::string::npos) << stderr_text[1];
    EXPECT_EQ(stderr_text[1].find('\r'), std::string::npos);  // lines of their own off a terminal
    // The logs name the run's own directory; otherwise they are the same.
    auto without_dir = [&](std::string text, int run) {
        const std::string d = dirs[run].str();
        for (size_t at; (at = text.find(d)) != std::string::npos;) text.replace(at, d.size(), "DIR");
        return text;
    };
    EXPECT_EQ(without_dir(runs[0].log, 0), without_dir(runs[1].log, 1));
    EXPECT_EQ(without_dir(runs[0].err, 0), without_dir(runs[1].err, 1));
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_FALSE(outputs[0].empty());
}

}  // namespace
