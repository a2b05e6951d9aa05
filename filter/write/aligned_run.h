// A run of numbers bound for consecutive bytes of a file, staged in a
// buffer and written in pieces that end on multiples of kWriteAlignBytes of
// the file.
//
// Why: the page cache holds a file's pages in folios of 2^k pages that must
// start at multiples of their own size.  A write of 64 KiB that starts
// 64 KiB into the file fills one folio; the same write shifted by a few
// bytes is cut into many small folios at both of its ends, and the system's
// cost per folio (allocation, block reservation, bookkeeping) shows.  On
// this project's benchmark data, value blocks of four kinds written as
// unaligned 64 KiB runs cost the kernel about one and a half times as much
// as the same bytes written in aligned pieces.
//
// The run keeps what lies past the last boundary (less than
// kWriteAlignBytes) at the front of the buffer for the next write.  Where
// the file offsets are not multiples of the number size no boundary can be
// met, and the run writes whatever it holds, as it does when the buffer is
// too small to reach the next boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/filter_status.h"

inline constexpr int64_t kWriteAlignBytes = int64_t{64} * 1024;

template <typename T>
class AlignedRun {
    static_assert(kWriteAlignBytes % sizeof(T) == 0);

public:
    // buffer holds capacity numbers; the run's first number goes to byte
    // file_offset of the file.  A capacity of 2 * kWriteAlignBytes bytes or
    // more lets every write but the last end on a boundary.
    AlignedRun(T* buffer, size_t capacity, int64_t file_offset)
        : buffer_(buffer), capacity_(capacity), file_at_(file_offset) {}

    // Where the next numbers go, and how many fit.
    [[nodiscard]] T* end() { return buffer_ + used_; }
    [[nodiscard]] size_t room() const { return capacity_ - used_; }
    void grow(size_t numbers) { used_ += numbers; }

    // Makes room for at least `numbers` numbers, writing what it must;
    // false when a write fails or the buffer is smaller than that.
    template <typename Put>
    Status make_room(size_t numbers, Put&& put) {
        if (room() < numbers && !flush(put)) return false;
        if (room() < numbers && !flush(put, true)) return false;
        return room() >= numbers;
    }

    // Writes the staged numbers up to the last boundary they reach, or all
    // of them when `last`, through put(offset from the run's start in bytes,
    // data, bytes).  The rest moves to the front of the buffer.
    template <typename Put>
    Status flush(Put&& put, bool last = false) {
        const int64_t bytes = static_cast<int64_t>(used_ * sizeof(T));
        int64_t cut = bytes;
        if (!last && file_at_ % static_cast<int64_t>(sizeof(T)) == 0) {
            const int64_t end = file_at_ + bytes;
            cut = end - end % kWriteAlignBytes - file_at_;
            // A full buffer that reaches no boundary is written whole.
            if (cut <= 0) cut = room() == 0 ? bytes : 0;
        }
        if (cut == 0) return true;
        if (!put(run_at_, buffer_, static_cast<size_t>(cut))) return false;
        const size_t written = static_cast<size_t>(cut) / sizeof(T);
        std::memmove(buffer_, buffer_ + written, (used_ - written) * sizeof(T));
        used_ -= written;
        file_at_ += cut;
        run_at_ += cut;
        return true;
    }

private:
    T* buffer_;
    size_t capacity_;
    size_t used_ = 0;
    int64_t file_at_;     // the file offset of buffer_[0]
    int64_t run_at_ = 0;  // the same from the run's start
};
