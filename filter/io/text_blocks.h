// A text file read a block at a time: its lines as views into the block,
// the byte position of the next line, and stretches of whole lines for
// readers that parse many lines at once (on the threads, in chunks cut at
// line ends).
//
// A line runs to and includes its line feed; the last line of a file may
// have none.  A NUL byte is part of its line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class TextBlocks {
public:
    TextBlocks() = default;
    ~TextBlocks() { close(); }
    TextBlocks(const TextBlocks&) = delete;
    TextBlocks& operator=(const TextBlocks&) = delete;

    // Opens a regular file; false when it cannot be opened (nothing is
    // logged: the caller names the file in its own message).
    [[nodiscard]] bool open(const std::string& path);
    void close();
    [[nodiscard]] bool is_open() const { return file_ != nullptr; }
    [[nodiscard]] int64_t size() const { return size_; }

    // The next line; false at the end of the file or on a read error
    // (failed() tells).  The view is valid until the next call of any
    // member.  Stops for a signal between lines (stop_if_interrupted).
    [[nodiscard]] bool next(std::string_view& line);
    // Where the next line starts, in bytes from the start of the file.
    [[nodiscard]] int64_t position() const { return block_start_ + static_cast<int64_t>(cursor_); }
    // Moves to a position (0 rewinds); false when it cannot.
    [[nodiscard]] bool seek(int64_t position);
    [[nodiscard]] bool failed() const { return failed_; }

    // The whole lines from the position on, about `bytes` of them: a view
    // that ends after a line feed or at the end of the file, empty only at
    // the end.  A line longer than `bytes` is given whole.  advance() moves
    // the position past a part of them.
    [[nodiscard]] std::string_view lines_ahead(size_t bytes);
    void advance(size_t bytes) { cursor_ += bytes; }

private:
    // Makes at least `bytes` bytes from the cursor available (fewer at the
    // end of the file); false on a read error.
    [[nodiscard]] bool fill(size_t bytes);

    std::FILE* file_ = nullptr;
    int64_t size_ = 0;
    std::vector<char> block_;
    int64_t block_start_ = 0;  // file position of block_[0]
    size_t cursor_ = 0;        // the next line, in block_
    size_t filled_ = 0;        // bytes of block_ read from the file
    bool at_end_ = false;      // filled_ reaches the end of the file
    bool failed_ = false;
};
