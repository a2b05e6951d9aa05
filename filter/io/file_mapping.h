// A stretch of an input file mapped into memory instead of read.
//
// Reading a large record costs a copy out of the page cache and, before
// that, the first touch of as much fresh memory: the system's zeroing and
// bookkeeping of every page, which on some machines costs more than the
// copy itself.  A private mapping of the file's pages has neither: the
// process sees the page cache's own pages, which are already there when the
// file was read lately.  Records whose numbers are stored the way the
// machine holds them (byte order, alignment) can be used in place.
//
// The mapping is private and read-only at first.  writable() allows stores:
// a page that is written becomes the process's own copy, and the file is
// never changed.
//
// A mapped file that another program cuts short while it is mapped makes
// the next access to the lost pages raise SIGBUS.  The handler installed
// with the first mapping recognises an address inside a live mapping,
// writes "<path> became shorter while it was being read; the conversion is
// stopped and no summary file was written." to the error file and to
// standard error, and lets the signal end the process: the run is over
// either way, and the summary is only ever given its final name at the end
// of a run that finished.  Other bus errors reach the action that was in
// place before.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class FileMapping {
public:
    FileMapping() = default;
    ~FileMapping() { reset(); }
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Maps bytes [offset, offset + bytes) of the open file fd (named path
    // in the message of a bus error), its pages made present by the
    // threads.
    // false, with nothing mapped and nothing logged, when the system cannot
    // map it (the caller reads the bytes instead).
    [[nodiscard]] bool map(int fd, const std::string& path, int64_t offset, int64_t bytes);
    // Unmaps.
    void reset();

    [[nodiscard]] bool empty() const { return base_ == nullptr; }
    [[nodiscard]] const void* data() const { return data_; }
    [[nodiscard]] int64_t size() const { return bytes_; }
    // The data for stores (the pages written become private copies); null
    // when the system refuses.  Safe to call from several threads.
    [[nodiscard]] void* writable();
    // Gives the whole pages within bytes [offset, offset + bytes) of the
    // data back to the system (they stop counting as the process's
    // memory): for data read once, front to back.  Read again, they come
    // back from the file.  Not for a mapping that has been written.
    void release(int64_t offset, int64_t bytes);

private:
    void* base_ = nullptr;  // the page-aligned start of the mapping
    size_t length_ = 0;     // its length
    char* data_ = nullptr;  // the first byte asked for
    int64_t bytes_ = 0;
    std::atomic<bool> writable_{false};
    int slot_ = -1;  // its entry in the bus error handler's table
};
