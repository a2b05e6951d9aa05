// The buffered input of the size checks (vtk_declared_sizes_input.h).
#include "vtk_declared_sizes_input.h"

#include <unistd.h>

#include <algorithm>

#include "io/filter_util.h"

namespace {

// Enough to make the byte-by-byte scan of ascii text cost no more than
// one system call per 256 KiB.
constexpr size_t kBufferBytes = 256 * 1024;

}  // namespace

SizesInput::~SizesInput() {
    if (file_) std::fclose(file_);
}

bool SizesInput::open(const std::string& path) {
    file_ = open_input_file(path, "rb");
    if (!file_) return false;
    size_ = file_size(file_);
    return size_ >= 0;
}

bool SizesInput::fill() {
    if (pos_ < 0 || pos_ >= size_) return false;
    buffer_.resize(kBufferBytes);
    const ssize_t got = ::pread(fileno(file_), buffer_.data(), buffer_.size(), static_cast<off_t>(pos_));
    if (got <= 0) {
        buffer_bytes_ = 0;
        return false;
    }
    buffer_start_ = pos_;
    buffer_bytes_ = static_cast<size_t>(got);
    return true;
}

void SizesInput::read_at(int64_t position, size_t count, std::string& out) {
    out.clear();
    if (position < 0 || position >= size_) return;
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - position));
    out.resize(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fileno(file_), out.data() + done, count - done, static_cast<off_t>(position + done));
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
}
