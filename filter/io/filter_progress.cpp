/*
 * Turns progress calls into a short status text on a file descriptor. The public calls store the
 * phase, step and sub-volume figures and then go through update(), which drops a draw that comes
 * too soon after the last one. Otherwise line() builds the text from the stored figures and emit()
 * writes it, so a figure whose draw was dropped shows up at the next one. Times come from clock_,
 * and the elapsed time counts from the first begin_phase() or step().
 */
#include "io/filter_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kTerminalInterval = 0.1;  // at most 10 redraws a second
constexpr double kLineInterval = 1.0;      // at most one line a second elsewhere

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string duration_text(double seconds) {
    if (seconds < 0) seconds = 0;
    // Rounds to the nearest second before splitting, so 59.6 gives 1:00 and not 0:60.
    const long long s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

int terminal_columns(int fd) {
    struct winsize ws;
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 0;
}

}  // namespace

bool ProgressReporter::wanted(int fd) {
    const char* force = std::getenv("FILTER_PROGRESS");
    if (force && std::strcmp(force, "1") == 0) return true;
    if (force && std::strcmp(force, "0") == 0) return false;
    return ::isatty(fd) == 1;
}

ProgressReporter::ProgressReporter(int fd, Clock clock) : fd_(fd), clock_(std::move(clock)) {
    if (!clock_) clock_ = steady_seconds;
    enabled_ = fd >= 0 && wanted(fd);
    // Asked apart from wanted(): with FILTER_PROGRESS=1 on a file the reporter is enabled but
    // writes whole lines.
    in_place_ = enabled_ && ::isatty(fd) == 1;
}

ProgressReporter::~ProgressReporter() {
    if (open_line_) finish();
}

void ProgressReporter::begin_phase(const std::string& name) {
    const double now = clock_();
    if (!started_) {
        start_ = now;
        started_ = true;
    }
    phase_ = name;
    phase_start_ = now;
    // A zero steps_ makes the next step() restart the estimate; subvolumes_ is kept, as it counts
    // across phases.
    step_ = steps_ = first_step_of_phase_ = 0;
    update(true);
}

void ProgressReporter::step(int64_t k, int64_t n) {
    const double now = clock_();
    if (!started_) {
        start_ = phase_start_ = now;
        started_ = true;
    }
    // A phase may begin at a later step, say 5 of 10, so the pace is measured from there and not
    // from step 1.
    if (steps_ == 0 || k < first_step_of_phase_ || n != steps_) {
        // The first step of the phase (or a new count): the estimate starts here.
        first_step_of_phase_ = k;
        phase_step_start_ = now;
    }
    step_ = k;
    steps_ = n;
    update(false);
}

void ProgressReporter::subvolumes_written(int64_t n) {
    subvolumes_ = n;
    update(false);
}

void ProgressReporter::finish() {
    if (!enabled_ || !open_line_) {
        open_line_ = false;
        return;
    }
    // Forced, so that figures held back by the interval are shown; it sets open_line_ again, which
    // is why that is cleared last.
    update(true);
    if (in_place_) emit("\n");
    open_line_ = false;
}

std::string ProgressReporter::line(double now) const {
    std::string t = phase_.empty() ? std::string("working") : phase_;
    char part[96];
    if (steps_ > 0) {
        std::snprintf(part, sizeof part, "  step %lld/%lld", static_cast<long long>(step_),
                      static_cast<long long>(steps_));
        t += part;
    }
    if (subvolumes_ > 0) {
        std::snprintf(part, sizeof part, "  sub-volumes %lld", static_cast<long long>(subvolumes_));
        t += part;
    }
    t += "  elapsed " + duration_text(now - start_);
    // Steps first_step_of_phase_ .. step_ - 1 are done; the rest go at their pace.
    const int64_t done = step_ - first_step_of_phase_;
    // Needs one finished step to know a pace. Steps from 1, now at 3 of 10 after 4 seconds: 2
    // done, 2 seconds each, and 8 left counting the running one, so ~0:16.
    if (steps_ > 0 && done > 0 && step_ <= steps_) {
        const double per_step = (now - phase_step_start_) / static_cast<double>(done);
        t += "  left ~" + duration_text(per_step * static_cast<double>(steps_ - step_ + 1));
    }
    return t;
}

void ProgressReporter::update(bool force) {
    if (!enabled_) return;
    const double now = clock_();
    const double interval = in_place_ ? kTerminalInterval : kLineInterval;
    if (!force && now - last_draw_ < interval) return;
    last_draw_ = now;
    std::string text = line(now);
    if (in_place_) {
        // Asked at every draw, so a resized window is followed; 0 leaves the text uncut.
        columns_ = terminal_columns(fd_);
        // A line that wrapped could not be redrawn in place.
        if (columns_ > 1 && text.size() > static_cast<size_t>(columns_ - 1)) text.resize(static_cast<size_t>(columns_ - 1));
        // The escape sequence erases what a longer earlier line left behind the new text.
        emit("\r" + text + "\033[K");
    } else {
        emit(text + "\n");
    }
    open_line_ = true;
}

void ProgressReporter::emit(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0 && enabled_) {
        // A write may take only part of the text; the loop goes on with the rest.
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            enabled_ = false;  // a closed or full descriptor: stop reporting, never fail
            open_line_ = false;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}
