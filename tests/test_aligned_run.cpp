// The staging of output runs in writes that end on aligned file offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "write/aligned_run.h"

namespace {

struct Write {
    int64_t at;
    size_t bytes;
};

// Feeds `total` numbers 0, 1, 2, ... in chunks of at most `chunk` through a
// run of `capacity` numbers starting at byte `file_offset`, as the writers
// do (make room, fill, and a last flush); returns the bytes put and the
// writes.
std::vector<int32_t> feed(int64_t file_offset, size_t capacity, size_t total, size_t chunk,
                          std::vector<Write>& writes) {
    std::vector<int32_t> buffer(capacity);
    AlignedRun<int32_t> run(buffer.data(), capacity, file_offset);
    std::vector<int32_t> out;
    auto put = [&](int64_t at, const int32_t* v, size_t bytes) {
        writes.push_back({at, bytes});
        out.insert(out.end(), v, v + bytes / sizeof(int32_t));
        return true;
    };
    for (size_t next = 0; next < total;) {
        EXPECT_TRUE(run.make_room(1, put));
        const size_t n = std::min({chunk, run.room(), total - next});
        for (size_t i = 0; i < n; ++i) run.end()[i] = static_cast<int32_t>(next + i);
        run.grow(n);
        next += n;
    }
    EXPECT_TRUE(run.flush(put, true));
    return out;
}

TEST(AlignedRun, PutsEveryNumberOnceInOrderAndCutsAtAlignedOffsets) {
    constexpr size_t kAlign = static_cast<size_t>(kWriteAlignBytes);
    struct Case {
        int64_t file_offset;
        size_t capacity, total, chunk;
        bool aligned;  // every write but the last ends on a boundary
    };
    const Case cases[] = {
        {0, 2 * kAlign / 4, 300000, 1000, true},          // from the start of a file
        {161700, 2 * kAlign / 4, 300000, 7, true},        // a row deep in a file
        {8, 64 * 1024, 1000000, 65536, true},             // after a two-number header, the whole stage at a time
        {4, 2 * kAlign / 4, 10, 3, true},                 // less than one write
        {2, 2 * kAlign / 4, 100000, 999, false},          // an offset no boundary can be met from
        {12, 100, 5000, 100, false},                      // a buffer too small to reach a boundary
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.file_offset) + ", capacity " + std::to_string(c.capacity));
        std::vector<Write> writes;
        const std::vector<int32_t> out = feed(c.file_offset, c.capacity, c.total, c.chunk, writes);
        ASSERT_EQ(out.size(), c.total);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<int32_t>(i)) << i;
        int64_t at = 0;
        for (size_t w = 0; w < writes.size(); ++w) {
            EXPECT_EQ(writes[w].at, at) << "write " << w;
            at += static_cast<int64_t>(writes[w].bytes);
            if (c.aligned && w + 1 < writes.size()) {
                EXPECT_EQ((c.file_offset + at) % kWriteAlignBytes, 0) << "write " << w;
            }
        }
    }
}

TEST(AlignedRun, AFailedWriteIsReported) {
    std::vector<float> buffer(40000);
    AlignedRun<float> run(buffer.data(), buffer.size(), 0);
    run.grow(buffer.size());
    auto failing = [](int64_t, const float*, size_t) { return false; };
    EXPECT_FALSE(run.flush(failing));
    EXPECT_FALSE(run.make_room(10, failing));
}

}  // namespace
