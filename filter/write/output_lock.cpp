#include "write/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/filter_util.h"

OutputLock::~OutputLock() { release(); }

OutputLock::Result OutputLock::acquire(const std::string& out_dir, const std::string& out_prefix,
                                       std::string& reason) {
    release();
    path_ = path_join(out_dir, out_prefix + ".lock");
    // A holder that ends removes the file after we opened it: try again on
    // the new file; a few rounds suffice unless runs start without end.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            reason = strprintf("the lock file %s can not be created: %s", path_.c_str(), std::strerror(errno));
            return Result::unavailable;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) {
                reason = strprintf("another conversion is writing the files of %s now (it holds %s)",
                                   path_join(out_dir, out_prefix).c_str(), path_.c_str());
                return Result::busy;
            }
            reason = strprintf("the lock file %s can not be locked: %s", path_.c_str(), std::strerror(e));
            return Result::unavailable;
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            fd_ = fd;
            return Result::held;
        }
        ::close(fd);  // the file we locked was removed; lock the one that is there now
    }
    reason = strprintf("the lock file %s keeps being replaced", path_.c_str());
    return Result::busy;
}

void OutputLock::release() {
    if (fd_ < 0) return;
    // Removed while still locked, so that a waiting run cannot lock the old
    // file after this one ends and believe it holds the lock.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}
