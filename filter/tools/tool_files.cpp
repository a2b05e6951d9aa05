/*
 * Small helpers for exact float text, error wording and bounds-checked reads at a position.
 * InputFile::open records the file's size once, and read_at measures each request against that
 * size before it touches the file.
 */
#include "tools/tool_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tools {

std::string float_text(float v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    // Nine significant digits are enough to tell any two floats apart, so the fallback also reads
    // back exactly.
    return r.ec == std::errc() ? std::string(text, r.ptr) : strprintf("%.9g", static_cast<double>(v));
}

std::string point_text(const float* p) {
    // Appended piece by piece: GCC 12 sees overlapping copies in a chain of
    // operator+ on literals where there are none (-Wrestrict).
    std::string text("(");
    for (int a = 0; a < 3; ++a) {
        if (a > 0) text.append(", ");
        text.append(float_text(p[a]));
    }
    text.push_back(')');
    return text;
}

std::string without_path(const std::string& path, const std::string& error) {
    // The colon and space belong to the match, so path "a.svi" leaves an error about "a.svi2"
    // alone, while "a.svi: is missing" becomes "is missing".
    const std::string start = path + ": ";
    return error.compare(0, start.size(), start) == 0 ? error.substr(start.size()) : error;
}

int64_t regular_file_size(const std::string& path, std::string* why) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (why) *why = errno == ENOENT ? "is missing" : strprintf("can not be examined: %s", std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why) *why = "is not a regular file";
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

InputFile::~InputFile() {
    if (file_) std::fclose(file_);
}

bool InputFile::open(const std::string& path, std::string& error) {
    if (file_) std::fclose(file_);
    // Cleared before anything can fail, so that after a failed open the destructor does not close
    // the old file again and read_at refuses to read.
    file_ = nullptr;
    path_ = path;
    std::string why;
    size_ = regular_file_size(path, &why);
    if (size_ < 0) {
        error = path + ": " + why;
        return false;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        error = path + ": can not be opened: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool InputFile::read_at(int64_t offset, void* dest, size_t bytes, std::string& error) {
    if (bytes == 0) return true;
    // Compares with what is left after offset instead of adding, which could overflow. With size
    // 100 and offset 96, 4 bytes remain and a request for 8 is refused.
    if (!file_ || offset < 0 || offset > size_ || static_cast<int64_t>(bytes) > size_ - offset) {
        error = strprintf("%s: %zu bytes at offset %lld lie beyond its %lld bytes", path_.c_str(), bytes,
                     static_cast<long long>(offset), static_cast<long long>(size_));
        return false;
    }
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 || std::fread(dest, 1, bytes, file_) != bytes) {
        error = strprintf("%s: can not read %zu bytes at offset %lld", path_.c_str(), bytes,
                     static_cast<long long>(offset));
        return false;
    }
    return true;
}

bool Problems::add(const std::string& file, const std::string& what) {
    if (full()) return false;
    lines_.push_back(file + ": " + what);
    // The line that fills the list is stored and still gives false: with a limit of 2, the second
    // add returns false, and a third would be dropped.
    return !full();
}

}  // namespace tools
