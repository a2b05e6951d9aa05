// Records of input files used in place: the mapping of a stretch that
// starts anywhere, stores that stay in the process, copies that own their
// numbers, and the message when a mapped file is cut short by another
// program.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/in_place_array.h"
#include "io/file_mapping.h"
#include "io/filter_log.h"
#include "test_support.h"

namespace {

// The numbers 1 ... n as little-endian 32-bit words behind `offset` bytes
// of padding.
std::string numbers_at(int64_t offset, int32_t n) {
    std::string bytes(static_cast<size_t>(offset), 'x');
    for (int32_t i = 1; i <= n; ++i) bytes.append(reinterpret_cast<const char*>(&i), 4);
    return bytes;
}

class FileMappingTest : public ::testing::Test {
protected:
    // A mapping of n numbers written behind `offset` bytes.
    FileMapping map_numbers(int64_t offset, int32_t n) {
        path = dir / "numbers.bin";
        zt::write_file(path, numbers_at(offset, n));
        fd = ::open(path.c_str(), O_RDONLY);
        FileMapping m;
        EXPECT_TRUE(m.map(fd, path, offset, 4 * int64_t{n}));
        return m;
    }
    void TearDown() override {
        if (fd >= 0) ::close(fd);
    }

    zt::TempDir dir;
    zt::MessageFiles messages{dir.str()};
    std::string path;
    int fd = -1;
};

TEST_F(FileMappingTest, NumbersAnywhereInTheFileReadInPlace) {
    // Offsets on either side of a page boundary, and none a multiple of 4.
    for (int64_t offset : {int64_t{1}, int64_t{4095}, int64_t{4097}, int64_t{10003}}) {
        SCOPED_TRACE(offset);
        const int32_t n = 5000;  // several pages
        NodeNumberArray numbers;
        numbers.adopt(map_numbers(offset, n));
        ::close(std::exchange(fd, -1));  // the mapping outlives the descriptor
        ASSERT_TRUE(numbers.mapped());
        ASSERT_EQ(numbers.size(), static_cast<size_t>(n));
        const NodeNumberArray& view = numbers;
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(view[static_cast<size_t>(i)], i + 1);
    }
}

TEST_F(FileMappingTest, StoresStayInTheProcessAndCopiesOwnTheirNumbers) {
    NodeNumberArray numbers;
    numbers.adopt(map_numbers(3, 2000));
    numbers[0] = -7;      // non-const access makes the pages writable
    numbers[1999] = -9;
    EXPECT_EQ(zt::read_file(path), numbers_at(3, 2000));  // the file is never changed

    const NodeNumberArray copy = numbers;
    EXPECT_FALSE(copy.mapped());
    std::vector<int32_t> expected(2000);
    for (int32_t i = 0; i < 2000; ++i) expected[static_cast<size_t>(i)] = i + 1;
    expected.front() = -7;
    expected.back() = -9;
    EXPECT_EQ(copy, expected);
    EXPECT_EQ(numbers, expected);

    // owned() lets the mapping go: the array is then what the reader builds.
    numbers.owned().assign({4, 5});
    EXPECT_FALSE(numbers.mapped());
    EXPECT_EQ(numbers, (std::vector<int32_t>{4, 5}));
    numbers.clear();
    EXPECT_TRUE(numbers.empty());
}

TEST_F(FileMappingTest, StretchesOutsideTheFileAreNotMapped) {
    path = dir / "short.bin";
    zt::write_file(path, numbers_at(0, 10));
    fd = ::open(path.c_str(), O_RDONLY);
    FileMapping m;
    EXPECT_FALSE(m.map(fd, path, 0, 44));   // one number more than the file holds
    EXPECT_FALSE(m.map(fd, path, 41, 0));   // nothing
    EXPECT_FALSE(m.map(fd, path, -1, 4));
    EXPECT_FALSE(m.map(-1, path, 0, 4));
    EXPECT_TRUE(m.empty());
    EXPECT_TRUE(m.map(fd, path, 36, 4));
}

// Another program truncates an input while the conversion uses it in place:
// the next access to a lost page raises SIGBUS.  The run is over, but it
// says why in the error file and on standard error.
TEST_F(FileMappingTest, AFileCutShortWhileMappedEndsTheRunWithAMessage) {
    const int32_t n = 50000;  // 200 kB: pages beyond the first are lost
    NodeNumberArray numbers;
    numbers.adopt(map_numbers(1, n));
    const std::string expected = path + " became shorter while it was being read";
    EXPECT_EXIT(
        {
            if (::truncate(path.c_str(), 16) != 0) std::_Exit(3);
            const NodeNumberArray& view = numbers;
            int64_t sum = 0;
            for (int32_t i = 0; i < n; ++i) sum += view[static_cast<size_t>(i)];
            std::printf("%lld\n", static_cast<long long>(sum));  // the reads must happen
            std::_Exit(4);  // not reached
        },
        ::testing::KilledBySignal(SIGBUS), expected);
    EXPECT_NE(messages.err().find(" " + expected + "; the conversion is stopped and no summary file was written.\n"),
              std::string::npos)
        << messages.err();
}

}  // namespace
