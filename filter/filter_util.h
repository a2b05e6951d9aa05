// Small helpers shared by the readers and writers: whole-line text input,
// printf into std::string, the step-number format of per-step file names,
// and a buffered, checked binary writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

// Return codes of the procedural operations.
constexpr int RC_OK = 0;
constexpr int RC_ERROR = 255;

// printf into a std::string of any length.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads one line of any length, including its line feed when there is one.
// Returns false at the end of the file when nothing was read.
bool read_line(std::FILE* file, std::string& line);

// The "%s/%s" path of a file in a directory.
std::string path_join(const std::string& dir, const std::string& name);

// The step format (Fparam.format) is applied to step numbers to build file
// names.  It must hold exactly one integer conversion (%d, %i, %u, %o, %x or
// %X with optional flags, width, precision and length) and any other text,
// where "%%" stands for a percent sign.  Returns false, with the reason in
// *why, for anything else.
bool validate_step_format(const std::string& format, std::string* why);
// Formats step with a format accepted by validate_step_format; returns
// false (and leaves out empty) for any other format.
bool format_step(const std::string& format, long long step, std::string& out);

// Byte size of an open file (the position is restored), -1 on failure.
int64_t file_size(std::FILE* file);

// Reads exactly count bytes; false on a short read.
bool read_exact(std::FILE* file, void* dest, size_t count);

// Writes "can not allocate memory(<name>).\n" to the error file.
void report_allocation_failure(const char* name);

// Sizes an array of the conversion to n entries, all equal to fill.  An
// allocation failure (or a negative or impossible count) is reported as
// "can not allocate memory(<name>).\n" and gives false instead of throwing.
template <typename T>
bool allocate_array(std::vector<T>& v, int64_t n, const char* name, const T& fill = T()) {
    try {
        if (n < 0 || static_cast<uint64_t>(n) > v.max_size()) throw std::bad_alloc();
        v.assign(static_cast<size_t>(n), fill);
        return true;
    } catch (const std::exception&) {  // bad_alloc or length_error
        report_allocation_failure(name);
        return false;
    }
}

// Binary output through a buffer; every write and the final close are
// checked.  On the first failure it writes "can not write %s.\n" with the
// path to the error file, and every later call returns false.
class BinaryWriter {
public:
    BinaryWriter() = default;
    ~BinaryWriter();
    BinaryWriter(const BinaryWriter&) = delete;
    BinaryWriter& operator=(const BinaryWriter&) = delete;

    // mode is "wb" or "ab". On failure writes "can not open %s.\n".
    bool open(const std::string& path, const char* mode);
    bool write(const void* data, size_t bytes);
    bool write_i32(int32_t v) { return write(&v, sizeof v); }
    bool write_f32(float v) { return write(&v, sizeof v); }
    bool write_i32s(const int32_t* v, size_t n) { return write(v, n * sizeof *v); }
    bool write_f32s(const float* v, size_t n) { return write(v, n * sizeof *v); }
    // Flushes and closes; false when any write or the close failed.
    bool close();
    bool is_open() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    bool flush_buffer();
    bool fail();

    std::FILE* file_ = nullptr;
    std::string path_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
};
