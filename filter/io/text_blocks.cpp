#include "io/text_blocks.h"

#include <algorithm>
#include <cstring>

#include "io/filter_interrupt.h"
#include "io/filter_util.h"

namespace {

// Reads go to the file in blocks of this size.
constexpr size_t kBlockBytes = size_t{8} << 20;

const char* find_line_feed(const char* from, const char* to) {
    return static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(to - from)));
}

}  // namespace

bool TextBlocks::open(const std::string& path) {
    close();
    file_ = open_input_file(path, "rb");
    if (!file_) return false;
    std::setvbuf(file_, nullptr, _IONBF, 0);  // the blocks are the buffer
    size_ = file_size(file_);
    return true;
}

void TextBlocks::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    size_ = 0;
    std::vector<char>().swap(block_);
    block_start_ = 0;
    cursor_ = filled_ = 0;
    at_end_ = false;
    failed_ = false;
}

bool TextBlocks::fill(size_t bytes) {
    if (filled_ - cursor_ >= bytes || at_end_) return true;
    if (cursor_ > 0) {
        std::memmove(block_.data(), block_.data() + cursor_, filled_ - cursor_);
        block_start_ += static_cast<int64_t>(cursor_);
        filled_ -= cursor_;
        cursor_ = 0;
    }
    // A block need not be larger than what the file still holds, and one
    // byte more, so that the read that fills it also meets the end: a small
    // file does not cost a block of zeroed memory.  It always grows by at
    // least a byte, should the file grow after it was opened.
    size_t wanted = std::max(bytes, kBlockBytes);
    if (size_ >= block_start_)
        wanted = std::max(std::min(wanted, static_cast<size_t>(size_ - block_start_) + 1), filled_ + 1);
    if (block_.size() < wanted) block_.resize(std::max(wanted, 2 * block_.size()));
    while (filled_ < block_.size() && !at_end_) {
        const size_t n = std::fread(block_.data() + filled_, 1, block_.size() - filled_, file_);
        if (n == 0) {
            if (std::ferror(file_)) {
                failed_ = true;
                return false;
            }
            at_end_ = true;
        }
        filled_ += n;
    }
    return true;
}

bool TextBlocks::next(std::string_view& line) {
    stop_if_interrupted();  // between lines: the place to stop for a signal
    failed_ = false;
    if (!file_) return false;
    for (size_t need = 1;; need = filled_ - cursor_ + kBlockBytes) {
        if (!fill(need)) return false;
        const char* begin = block_.data() + cursor_;
        const char* end = block_.data() + filled_;
        const char* feed = find_line_feed(begin, end);
        if (feed || at_end_) {
            const size_t length = feed ? static_cast<size_t>(feed - begin) + 1 : static_cast<size_t>(end - begin);
            if (length == 0) return false;
            line = std::string_view(begin, length);
            cursor_ += length;
            return true;
        }
    }
}

bool TextBlocks::seek(int64_t position) {
    if (!file_) return false;
    if (position >= block_start_ && position <= block_start_ + static_cast<int64_t>(filled_)) {
        cursor_ = static_cast<size_t>(position - block_start_);
        return true;
    }
    if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) return false;
    block_start_ = position;
    cursor_ = filled_ = 0;
    at_end_ = false;
    return true;
}

std::string_view TextBlocks::lines_ahead(size_t bytes) {
    stop_if_interrupted();
    if (!file_ || !fill(bytes)) return {};
    const char* begin = block_.data() + cursor_;
    size_t length = std::min(bytes, filled_ - cursor_);
    // Back to the end of the last whole line.
    size_t cut = length;
    while (cut > 0 && begin[cut - 1] != '\n') --cut;
    if (cut > 0 && !(at_end_ && length == filled_ - cursor_)) return std::string_view(begin, cut);
    if (at_end_ && length == filled_ - cursor_) return std::string_view(begin, length);
    // A line longer than `bytes`: given whole.
    for (;;) {
        begin = block_.data() + cursor_;
        const char* feed = find_line_feed(begin + length, block_.data() + filled_);
        if (feed) return std::string_view(begin, static_cast<size_t>(feed - begin) + 1);
        if (at_end_) return std::string_view(begin, filled_ - cursor_);
        length = filled_ - cursor_;
        if (!fill(length + kBlockBytes)) return {};
    }
}
