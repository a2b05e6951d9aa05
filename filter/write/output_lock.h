// The lock that keeps two conversions from writing the same output at once.
//
// Two runs into one output directory with one out_prefix would interleave
// their files and leave a summary that matches neither.  A run holds an
// advisory lock (flock) on "<out_dir>/<out_prefix>.lock" from the start to
// its end; a second run finds it held and is refused.  The lock file is
// removed by the holder when it ends; a run that locked a file which was
// removed meanwhile (by a holder that just ended) notices by the inode and
// locks the new file instead.  A lock dies with its process, so a killed
// run never blocks the next one.
#pragma once

#include <string>

class OutputLock {
public:
    enum class Result {
        held,         // this process holds the lock
        busy,         // another process holds it
        unavailable,  // no lock file can be made there (the output directory is missing or read-only)
    };

    OutputLock() = default;
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    // Takes the lock for the output files of out_prefix in out_dir; with
    // busy or unavailable, `reason` says why.
    Result acquire(const std::string& out_dir, const std::string& out_prefix, std::string& reason);
    // Removes the lock file and gives the lock up.
    void release();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};
