#include "filter_util.h"
#include "test_support.h"

TEST(StepFormat, AcceptsOneIntegerConversion) {
    std::string out;
    EXPECT_TRUE(format_step("%05d", 7, out));
    EXPECT_EQ(out, "00007");
    EXPECT_TRUE(format_step("step%d", 12, out));
    EXPECT_EQ(out, "step12");
    EXPECT_TRUE(format_step("%%_%3ld_x", 4, out));
    EXPECT_EQ(out, "%_  4_x");
    // The widest accepted step number is printed whole.
    EXPECT_TRUE(format_step("%064d", -5, out));
    EXPECT_EQ(out, "-" + std::string(62, '0') + "5");
}

TEST(StepFormat, RefusesAnythingElse) {
    for (const char* bad : {"", "abc", "%s", "%d%d", "%n", "%05f", "%", "%*d", "x%", "%65d", "%.65d", "%0999d",
                            "%99999999999d"}) {
        std::string why;
        EXPECT_FALSE(validate_step_format(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}
