/*
 * Checks three helpers apart from any whole conversion: formatting a step number through a
 * printf-like pattern, reading lines from a C stream, and emptying a conversion state for reuse.
 * The tests share nothing. The line test writes its own temporary file and reads it to the end,
 * while the state test fills fields by hand, resets them and then releases the same object.
 */
#include "core/convert_state.h"
#include "io/filter_util.h"
#include "test_support.h"

TEST(StepFormat, AcceptsOneIntegerConversion) {
    std::string out;
    EXPECT_TRUE(format_step("%05d", 7, out));
    EXPECT_EQ(out, "00007");
    EXPECT_TRUE(format_step("step%d", 12, out));
    EXPECT_EQ(out, "step12");
    // The doubled percent sign prints as one and does not count as a conversion. Width 3 turns 4
    // into two blanks and the digit.
    EXPECT_TRUE(format_step("%%_%3ld_x", 4, out));
    EXPECT_EQ(out, "%_  4_x");
    // The widest accepted step number is printed whole.
    EXPECT_TRUE(format_step("%064d", -5, out));
    EXPECT_EQ(out, "-" + std::string(62, '0') + "5");
}

TEST(StepFormat, RefusesAnythingElse) {
    // "%65d" and "%.65d" lie one past the width of 64 accepted above. "%*d" would take its width
    // from a further argument, and "%d%d" would need a second number.
    for (const char* bad : {"", "abc", "%s", "%d%d", "%n", "%05f", "%", "%*d", "x%", "%65d", "%.65d", "%0999d",
                            "%99999999999d"}) {
        std::string why;
        EXPECT_FALSE(validate_step_format(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST(ReadLine, LinesAreReadWholeWithTheirLineFeed) {
    zt::TempDir dir;
    std::string long_line(100000, 'x');
    // The explicit length 4 keeps the bytes after the NUL, where a plain literal would end at "a".
    // "last" has no line feed and must still come back as a line.
    zt::write_file(dir / "t.txt", long_line + "\n" + std::string("a\0b\n", 4) + "last");
    std::FILE* f = std::fopen((dir / "t.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string line;
    LineReader lines;
    ASSERT_TRUE(lines.next(f, line));
    EXPECT_EQ(line, long_line + "\n");
    ASSERT_TRUE(lines.next(f, line));
    EXPECT_EQ(line, std::string("a\0b\n", 4));  // a NUL does not join lines
    ASSERT_TRUE(lines.next(f, line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(lines.next(f, line));
    EXPECT_FALSE(lines.failed());  // the end of the file, not a read error
    EXPECT_EQ(line, "");
    std::fclose(f);
}

TEST(ConvertState, ResetEmptiesTheConversionButKeepsTypeCountsAndMode) {
    ConvertState state;
    ConvertState& s = state;
    s.m_nnodes = 10;
    s.m_nelements = 2;
    s.m_nkinds = 4;
    s.m_ncomponents = 2;
    s.m_connectsize = 16;
    s.m_filesize = 99;
    s.m_step_time = 1.5f;
    s.m_coords.assign(30, 1.0f);
    s.m_connections.owned().assign(16, 1);
    s.m_values.owned().assign(40, 2.0f);
    s.m_component_name.resize(2);
    s.m_subvolume_elem_lists.resize(8, std::vector<int32_t>(3));
    s.m_types[7] = 2;
    s.m_multi_element = 1;

    reset_convert_state(s);
    EXPECT_EQ(s.m_nnodes, 0);
    EXPECT_EQ(s.m_nelements, 0);
    EXPECT_EQ(s.m_nkinds, 0);
    EXPECT_EQ(s.m_ncomponents, 0);
    EXPECT_EQ(s.m_connectsize, 0);
    EXPECT_EQ(s.m_filesize, 0);
    EXPECT_EQ(s.m_step_time, 0.0f);
    EXPECT_TRUE(s.m_coords.empty() && s.m_connections.empty() && s.m_values.empty());
    EXPECT_TRUE(s.m_component_name.empty() && s.m_subvolume_elem_lists.empty());
    // The type counts survive the reset, so code that reuses a state for another geometry has to
    // clear them itself.
    EXPECT_EQ(s.m_types[7], 2);
    EXPECT_EQ(s.m_multi_element, 1);
    release_convert_state(s);  // nothing left to free
    EXPECT_TRUE(s.m_coords.empty());
}
