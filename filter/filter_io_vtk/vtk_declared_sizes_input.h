// The file under the size checks of vtk_declared_sizes.h: read forward
// through a buffer of its own, byte by byte for headers and ascii text,
// with blocks of binary data passed over by moving the position alone (no
// read at all), and read at any position for the appended data of XML
// files.  Nothing outside the checks uses it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/filter_status.h"

class SizesInput {
public:
    SizesInput() = default;
    ~SizesInput();
    SizesInput(const SizesInput&) = delete;
    SizesInput& operator=(const SizesInput&) = delete;

    // Opens a regular file; false when it cannot be opened or its size be
    // known (nothing is logged: the callers leave such files to the reader,
    // which names them).
    [[nodiscard]] bool open(const std::string& path);

    [[nodiscard]] int64_t size() const { return size_; }
    [[nodiscard]] int64_t position() const { return pos_; }
    // Bytes from the position to the end (negative past the end).
    [[nodiscard]] int64_t left() const { return size_ - pos_; }
    [[nodiscard]] bool at_end() const { return pos_ >= size_; }

    // The byte at the position, or -1 at the end (or on a read error,
    // which the checks treat as the end: the reader reports the error).
    int peek() {
        if (pos_ - buffer_start_ >= static_cast<int64_t>(buffer_bytes_) || pos_ < buffer_start_) {
            if (!fill()) return -1;
        }
        return buffer_[static_cast<size_t>(pos_ - buffer_start_)];
    }
    int get() {
        const int c = peek();
        if (c >= 0) ++pos_;
        return c;
    }
    // The bytes buffered from the position on (read first when none are),
    // for scans that go through many bytes at a time; nullptr at the end.
    const unsigned char* window(size_t& bytes) {
        if (pos_ < buffer_start_ || pos_ - buffer_start_ >= static_cast<int64_t>(buffer_bytes_)) {
            if (!fill()) return nullptr;
        }
        const size_t at = static_cast<size_t>(pos_ - buffer_start_);
        bytes = buffer_bytes_ - at;
        return buffer_.data() + at;
    }
    void advance(size_t bytes) { pos_ += static_cast<int64_t>(bytes); }
    void seek(int64_t position) { pos_ = position; }
    void skip(int64_t bytes) { pos_ = bytes > size_ - pos_ ? size_ : pos_ + bytes; }

    // Reads up to `count` bytes at `position` into `out` (resized to what
    // was read).
    void read_at(int64_t position, size_t count, std::string& out);

private:
    [[nodiscard]] bool fill();

    std::FILE* file_ = nullptr;
    int64_t size_ = 0;
    int64_t pos_ = 0;
    std::vector<unsigned char> buffer_;
    int64_t buffer_start_ = 0;
    size_t buffer_bytes_ = 0;
};

// The blanks of C's isspace in the "C" locale, which separate the words and
// numbers of VTK's text (istream's >> skips exactly these).
[[nodiscard]] inline bool sizes_is_blank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
