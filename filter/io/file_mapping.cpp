/*
 * Maps part of a regular file privately and ties each mapping to a slot in a fixed table that the
 * SIGBUS handler searches. map() claims a slot, calls mmap, publishes the address range and then
 * has the pages populated; reset() withdraws the slot before unmapping. The handler takes no lock:
 * the atomics in each slot tell it which ranges are live. A fault inside one is reported and then
 * ends the process, and other faults go to the previously installed action.
 */
#include "io/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

// What the bus error handler knows of each live mapping.  The handler may
// only read memory and make async-signal-safe calls, so the message and
// the error file's name are made when the mapping is, and the range is
// published through lock-free atomics.
struct MappedRange {
    // Reserves the slot from before mmap until withdrawal; the handler looks only at begin, so a
    // claimed slot stays invisible until it is published.
    std::atomic<bool> claimed{false};
    std::atomic<uintptr_t> begin{0}, end{0};  // begin 0: no mapping
    char record[1024] = {};                   // the error file's record: a blank, the message, a line feed
    size_t record_length = 0;
    char error_file[1024] = {};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free);

constexpr int kSlots = 64;
MappedRange g_ranges[kSlots];
struct sigaction g_previous_action {};

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        // An error or a zero count drops the rest: the handler has nowhere to report it.
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Back to the default action: the faulting access is made again when the
// handler returns, and the signal ends the process.  (A fault cannot be
// ignored: returning to it would make it again for ever.)
void end_by_default_action() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

extern "C" void on_bus_error(int sig, siginfo_t* info, void* context) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MappedRange& range : g_ranges) {
        const uintptr_t begin = range.begin.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= range.end.load(std::memory_order_acquire)) continue;
        // A length of 0 or 1 holds no message. Standard error gets the record without its leading
        // blank, the error file gets it whole.
        if (range.record_length > 1) {
            write_all(STDERR_FILENO, range.record + 1, range.record_length - 1);
            const int fd = ::open(range.error_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                write_all(fd, range.record, range.record_length);
                ::close(fd);
            }
        }
        end_by_default_action();
        return;
    }
    // SA_SIGINFO tells which of the two handler members is the valid one.
    if (g_previous_action.sa_flags & SA_SIGINFO)
        g_previous_action.sa_sigaction(sig, info, context);
    else if (g_previous_action.sa_handler != SIG_DFL && g_previous_action.sa_handler != SIG_IGN)
        g_previous_action.sa_handler(sig);
    else
        end_by_default_action();
}

void install_bus_error_handler() {
    static std::once_flag once;
    // Runs once only: a second sigaction would save on_bus_error as its own predecessor, and a
    // foreign fault would then recurse without end.
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGBUS, &action, &g_previous_action);
    });
}

// A free entry of the table, claimed; -1 when all are taken.
int claim_range() {
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        // The exchange succeeds for one thread only, so concurrent callers never share a slot.
        if (g_ranges[i].claimed.compare_exchange_strong(expected, true)) return i;
    }
    return -1;
}

void publish_range(int slot, const std::string& path, const char* begin, size_t length) {
    MappedRange& range = g_ranges[slot];
    const int n = std::snprintf(range.record, sizeof range.record,
                                " %s became shorter while it was being read; the conversion is stopped and no "
                                "summary file was written.\n",
                                path.c_str());
    // snprintf returns the untruncated length, so a message of 1500 characters is limited to the
    // 1023 actually stored.
    range.record_length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof range.record - 1);
    if (range.record_length > 0) range.record[range.record_length - 1] = '\n';  // kept when the path is cut
    std::snprintf(range.error_file, sizeof range.error_file, "%s", message_file_path(LOG_ERROR).c_str());
    const auto first = reinterpret_cast<uintptr_t>(begin);
    range.end.store(first + length, std::memory_order_release);
    // Stored last: a handler that reads a nonzero begin also sees the end and the texts written
    // before it.
    range.begin.store(first, std::memory_order_release);
}

void withdraw_range(int slot) {
    // Hidden from the handler first, then offered for reuse; the other order could wipe out a new
    // owner's begin.
    g_ranges[slot].begin.store(0, std::memory_order_release);
    g_ranges[slot].claimed.store(false, std::memory_order_release);
}

}  // namespace

FileMapping::FileMapping(FileMapping&& other) noexcept { *this = std::move(other); }

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    if (this != &other) {
        reset();
        base_ = std::exchange(other.base_, nullptr);
        length_ = std::exchange(other.length_, 0);
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        writable_.store(other.writable_.exchange(false));
        // The mapping keeps its address, so the published entry stays valid and only its ownership
        // moves.
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

bool FileMapping::map(int fd, const std::string& path, int64_t offset, int64_t bytes) {
    reset();
    struct stat st {};
    // Comparing with st_size - offset avoids the overflow that offset + bytes could produce.
    if (fd < 0 || offset < 0 || bytes <= 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        offset > st.st_size || bytes > st.st_size - offset)
        return false;
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    // mmap needs a page-aligned offset. With 4096-byte pages, offset 10000 and 5000 bytes give
    // start 8192, length 6808 and data_ 1808 bytes past base.
    const int64_t start = offset / page * page;
    const size_t length = static_cast<size_t>(bytes + (offset - start));
    install_bus_error_handler();
    const int slot = claim_range();
    if (slot < 0) return false;
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
    if (base == MAP_FAILED) {
        withdraw_range(slot);
        return false;
    }
    base_ = base;
    length_ = length;
    data_ = static_cast<char*>(base) + (offset - start);
    bytes_ = bytes;
    slot_ = slot;
    // Published before the threads get the range, so a fault while populating already finds its
    // entry.
    publish_range(slot, path, static_cast<const char*>(base), length);
    populate_mapping_on_threads(base, length);
    return true;
}

void FileMapping::release(int64_t offset, int64_t bytes) {
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    // A writable mapping is left alone, since MADV_DONTNEED would discard its private copies.
    if (!base_ || page <= 0 || writable_ || offset < 0 || bytes <= 0 || offset + bytes > bytes_) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(data_ + offset), end = first + static_cast<uintptr_t>(bytes);
    // Rounds the start up and the end down, so partly covered pages stay: with 4096-byte pages,
    // addresses 5000 to 13000 release only 8192 to 12288.
    const uintptr_t from = (first + static_cast<uintptr_t>(page) - 1) / static_cast<uintptr_t>(page) * static_cast<uintptr_t>(page);
    const uintptr_t to = end / static_cast<uintptr_t>(page) * static_cast<uintptr_t>(page);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void FileMapping::reset() {
    if (!base_) return;
    // Must precede munmap: the system may reuse the addresses at once, and a fault there would be
    // blamed on this file.
    withdraw_range(slot_);
    ::munmap(base_, length_);
    base_ = nullptr;
    length_ = 0;
    data_ = nullptr;
    bytes_ = 0;
    writable_.store(false);
    slot_ = -1;
}

void* FileMapping::writable() {
    if (!base_) return nullptr;
    // Several threads may ask at once: mprotect is the same call for each.
    if (!writable_.load(std::memory_order_acquire)) {
        if (::mprotect(base_, length_, PROT_READ | PROT_WRITE) != 0) return nullptr;
        // Set only after mprotect succeeds, so a thread that sees true may store at once.
        writable_.store(true, std::memory_order_release);
    }
    return data_;
}
