// A progress line for long conversions, on standard error (or any file
// descriptor) only -- never in the log or error files.
//
//   ProgressReporter progress;             // decides once whether it shows
//   progress.begin_phase("geometry");
//   progress.step(k, N);                   // step k (from 1) of N has started
//   progress.subvolumes_written(n);        // n sub-volumes written so far
//   progress.finish();                     // last update and a line feed
//
// On a terminal it is one line updated in place:
//
//   values  step 3/10  sub-volumes 1536  elapsed 0:04  left ~0:09
//
// (phase, step k of N, sub-volumes written so far, time since the first
// call, and the time left estimated from the steps of the phase finished so
// far), redrawn at most 10 times a second; a phase change and finish()
// always redraw.  When the descriptor is not a terminal nothing is written,
// unless the environment variable FILTER_PROGRESS is "1": then every update
// (at most one a second) is a line of its own, as suits a log of a batch
// job.  FILTER_PROGRESS=0 turns it off, also on a terminal.
//
// A failed write turns the reporter off; progress never fails a conversion.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class ProgressReporter {
public:
    // Seconds from any fixed origin; the default is the steady clock.
    using Clock = std::function<double()>;

    explicit ProgressReporter(int fd = 2, Clock clock = {});
    ~ProgressReporter();
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    void begin_phase(const std::string& name);
    void step(int64_t k, int64_t n);
    void subvolumes_written(int64_t n);
    // Draws the final state and ends the line; later calls draw nothing
    // until the next begin_phase.  The destructor finishes an open line.
    void finish();

    bool enabled() const { return enabled_; }
    bool in_place() const { return in_place_; }

    // Whether a reporter on fd shows, from FILTER_PROGRESS and isatty(fd).
    static bool wanted(int fd);

private:
    void update(bool force);
    std::string line(double now) const;
    void emit(const std::string& text);

    int fd_;
    Clock clock_;
    bool enabled_ = false;
    bool in_place_ = false;  // a terminal: redraw the line with a carriage return
    bool open_line_ = false; // something drawn since the last finish
    int columns_ = 0;        // terminal width, 0 when unknown
    double start_ = 0, phase_start_ = 0, last_draw_ = -1e300;
    double phase_step_start_ = 0;
    std::string phase_;
    int64_t step_ = 0, steps_ = 0, first_step_of_phase_ = 0, subvolumes_ = 0;
    bool started_ = false;
};
