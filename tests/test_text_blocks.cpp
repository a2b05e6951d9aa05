// A text file read a block at a time gives back its bytes line by line,
// whatever its size against the block (a block is sized from what the file
// still holds), a line longer than a block included, and also when the file
// grows after it was opened.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "io/text_blocks.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t feed = text.find('\n', at);
        const size_t end = feed == std::string::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

std::vector<std::string> next_lines(TextBlocks& blocks) {
    std::vector<std::string> lines;
    for (std::string_view line; blocks.next(line);) lines.emplace_back(line);
    return lines;
}

TEST(TextBlocks, LinesOfFilesSmallAndLargerThanABlock) {
    const std::string long_line = std::string((size_t{9} << 20) + 5, 'x') + "\n";
    const std::vector<std::string> texts = {
        "", "a", "a\n", "a\nbb", "a\nbb\n", "\n\n\n", "a\0b\nc"s, long_line + "tail", "head\n" + long_line,
    };
    zt::TempDir dir;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        zt::write_file(dir / "t.txt", text);
        TextBlocks blocks;
        ASSERT_TRUE(blocks.open(dir / "t.txt"));
        EXPECT_EQ(next_lines(blocks), lines_of(text));
        EXPECT_FALSE(blocks.failed());
        EXPECT_EQ(blocks.position(), static_cast<int64_t>(text.size()));
        // The same bytes as stretches of whole lines.
        ASSERT_TRUE(blocks.seek(0));
        std::string joined;
        for (std::string_view part; !(part = blocks.lines_ahead(3)).empty(); blocks.advance(part.size())) {
            EXPECT_TRUE(part.back() == '\n' || joined.size() + part.size() == text.size());
            joined += part;
        }
        EXPECT_EQ(joined, text);
    }
}

TEST(TextBlocks, AFileThatGrowsAfterItWasOpenedIsReadToItsEnd) {
    zt::TempDir dir;
    // Its first line then runs past the block sized for the file as opened.
    zt::write_file(dir / "t.txt", "a");
    TextBlocks blocks;
    ASSERT_TRUE(blocks.open(dir / "t.txt"));
    std::ofstream(dir / "t.txt", std::ios::app) << "bcdef\nxy\n";
    EXPECT_EQ(next_lines(blocks), (std::vector<std::string>{"abcdef\n", "xy\n"}));
    EXPECT_EQ(blocks.position(), 10);
}

}  // namespace
