// Small helpers shared by the readers and writers: whole-line text input,
// printf into std::string, the step-number format of per-step file names,
// file checks and allocations that report their failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "core/filter_status.h"

// printf into a std::string of any length.
[[nodiscard]] std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads lines of any length, each including its line feed when there is
// one.  A stray NUL byte stays inside its line instead of joining the line
// to the next one.  The buffer is the reader's own and reused from line to
// line: text readers read millions of lines.
class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    // False at the end of the file, or when the line cannot be stored (a
    // read error, not an end: see failed()).
    [[nodiscard]] bool next(std::FILE* file, std::string& line);
    // True when the last next() stopped on a read or allocation failure.
    [[nodiscard]] bool failed() const { return failed_; }

private:
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    bool failed_ = false;
};

// The "%s/%s" path of a file in a directory.
[[nodiscard]] std::string path_join(const std::string& dir, const std::string& name);

// The step format (Fparam.format) is applied to step numbers to build file
// names.  It must hold exactly one integer conversion (%d, %i, %u, %o, %x or
// %X with optional flags, width, precision and length) and any other text,
// where "%%" stands for a percent sign.  Returns false, with the reason in
// *why, for anything else.
[[nodiscard]] bool validate_step_format(const std::string& format, std::string* why);
// Formats step with a format accepted by validate_step_format; returns
// false (and leaves out empty) for any other format.
[[nodiscard]] bool format_step(const std::string& format, long long step, std::string& out);

// Byte size of an open file (the position is restored), -1 on failure.
[[nodiscard]] int64_t file_size(std::FILE* file);

// Reads exactly count bytes; false on a short read.
[[nodiscard]] bool read_exact(std::FILE* file, void* dest, size_t count);

// True when the path names a regular file (following links).  Inputs are
// checked with it before they are opened: a FIFO would block the open and
// a device or directory be read for ever.  A path that exists but names
// something else is reported ("<path> is not a regular file ...").
[[nodiscard]] bool is_regular_file(const std::string& path);
// Opens an input file (mode "r" or "rb") when it is a regular file;
// nullptr otherwise.  The caller reports a null result.
[[nodiscard]] std::FILE* open_input_file(const std::string& path, const char* mode);

// Writes "can not allocate memory(<name>).\n" to the error file.
void report_allocation_failure(const char* name);

// Makes the memory pages of [data, data + bytes) present, the threads
// sharing the work, when the stretch is large enough to be worth it: the
// first touch of a page (the system's zeroing and bookkeeping) costs more
// than writing it, and large arrays are touched first when they are set up.
// The stretch is first marked for the system's 2 MiB pages where it offers
// them on request: one fault then backs 512 small pages, and faults are
// most of what setting up the mesh costs.  Does nothing where the system
// cannot do it.
void populate_on_threads(void* data, size_t bytes);
// The same for a mapping of a file (file_mapping.h), which is read, not
// written: the threads fault its pages in, reading the file where its
// pages are not in the page cache yet.
void populate_mapping_on_threads(const void* data, size_t bytes);

// Sizes an array of the conversion to n entries, all equal to fill.  An
// allocation failure (or a negative or impossible count) is reported as
// "can not allocate memory(<name>).\n" and gives false instead of throwing.
// A large array's pages are made present by the threads first.
template <typename T>
[[nodiscard]] bool allocate_array(std::vector<T>& v, int64_t n, const char* name, const T& fill = T()) {
    constexpr size_t kPopulateBytes = size_t{2} << 20;
    try {
        if (n < 0 || static_cast<uint64_t>(n) > v.max_size()) throw std::bad_alloc();
        if (static_cast<size_t>(n) * sizeof(T) >= kPopulateBytes && v.capacity() < static_cast<size_t>(n)) {
            std::vector<T>().swap(v);
            v.reserve(static_cast<size_t>(n));
            populate_on_threads(v.data(), static_cast<size_t>(n) * sizeof(T));
        }
        v.assign(static_cast<size_t>(n), fill);
        return true;
    } catch (const std::exception&) {  // bad_alloc or length_error
        report_allocation_failure(name);
        return false;
    }
}

// Lets go of an array's memory (clear() keeps it).
template <typename T>
void release_array(std::vector<T>& v) {
    std::vector<T>().swap(v);
}
