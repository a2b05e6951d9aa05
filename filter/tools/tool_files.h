// Checked file access and problem lists of the inspection tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/filter_util.h"

namespace tools {

// The shortest text that reads back as the same float.
std::string float_text(float v);
// "(x, y, z)" of a point's three floats.
std::string point_text(const float* p);

// A reason that starts with "<path>: " without that start.
std::string without_path(const std::string& path, const std::string& error);

// The size of the regular file at path; -1 when there is none (the reason,
// naming the path, in *why when given).
int64_t regular_file_size(const std::string& path, std::string* why = nullptr);

// A file opened for reading by position.  Every read is checked: a read
// that cannot be done whole gives false with the reason, naming the file.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    [[nodiscard]] bool open(const std::string& path, std::string& error);
    int64_t size() const { return size_; }
    const std::string& path() const { return path_; }
    [[nodiscard]] bool read_at(int64_t offset, void* dest, size_t bytes, std::string& error);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    int64_t size_ = 0;
};

// The problems a check found, one line each ("<file>: <what>").  The list
// takes at most `limit` lines; after that it is full and the check stops,
// so a tree broken everywhere ends quickly.
class Problems {
public:
    explicit Problems(size_t limit = 100) : limit_(limit) {}
    // Adds a line; false once the list is full.
    bool add(const std::string& file, const std::string& what);
    bool full() const { return lines_.size() >= limit_; }
    bool empty() const { return lines_.empty(); }
    size_t size() const { return lines_.size(); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    size_t limit_;
    std::vector<std::string> lines_;
};

}  // namespace tools
