// Numbers of text fields read as strtod and strtoll read them: the same
// verdict (a number or none) and, for reals, the same bits of the double.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "io/text_numbers.h"

namespace {

// What strtod makes of a field: whether it converts anything, the value,
// and how many characters the number took.
bool c_real(const std::string& field, double& out, size_t* used = nullptr) {
    char* end = nullptr;
    out = std::strtod(field.c_str(), &end);
    if (used) *used = static_cast<size_t>(end - field.c_str());
    return end != field.c_str();
}

bool c_int(const std::string& field, int64_t& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(field.c_str(), &end, 10);
    return end != field.c_str() && errno != ERANGE;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_real_as_strtod(const std::string& field) {
    double want = 0, got = 0;
    size_t used = 0;
    const bool c = c_real(field, want, &used);
    const bool ours = text::leading_real(field, got);
    ASSERT_EQ(ours, c) << "\"" << field << "\"";
    if (c) {
        EXPECT_TRUE(same_bits(got, want)) << "\"" << field << "\": " << got << " vs " << want;
    }
    // The one-pass reading of plain decimals, where it takes the field:
    // the number strtod finds, to the same character, with the same bits.
    double plain = 0;
    if (const char* after = text::plain_decimal(field.data(), field.data() + field.size(), plain)) {
        ASSERT_TRUE(c) << "\"" << field << "\"";
        EXPECT_EQ(static_cast<size_t>(after - field.data()), used) << "\"" << field << "\"";
        EXPECT_TRUE(same_bits(plain, want)) << "\"" << field << "\": " << plain << " vs " << want;
    }
}

void expect_int_as_strtoll(const std::string& field) {
    int64_t want = 0, got = 0;
    const bool c = c_int(field, want);
    ASSERT_EQ(text::leading_int(field, got), c) << "\"" << field << "\"";
    if (c) {
        EXPECT_EQ(got, want) << "\"" << field << "\"";
    }
}

}  // namespace

TEST(TextNumbers, RealsAreThoseOfStrtod) {
    const char* const fields[] = {
        "0", "-0", "+0", "1", "-1", "+1.5", "12.7", ".5", "5.", ".", "-.", "+", "-", "", "e5", ".e5", "1e5", "1E+05",
        "1e-5", "1e", "1e+", "1.5e-", "2.5abc", "abc", " \t\v\f\r\n3.25", "--1", "+-1", "- 1", "0x1p3", "-0X1.8p1",
        "0x", "0xg", "inf", "-Infinity", "infinit", "nan", "NaN(123)", "-nan", "1e400", "-1e400", "1e-400", "4.9e-324",
        "2.4703282292062327e-324", "2.4703282292062328e-324", "1.7976931348623157e308", "1.7976931348623159e308",
        "0.1000000000000000055511151231257827021181583404541015625", "123456789012345678901234567890",
        "9007199254740993", "9007199254740992", "9007199254740992e1", "1e22", "1e23", "123e-22", "123e-23",
        "1234567890123456789", "12345678901234567890", "0.0000000000000000000000000123", "-0.0", "-0e5",
        "0.30000000000000004441", "00012", "1_000", "3,5", "1.5f", "1e5.5", "1e+", "2E-"};
    for (const char* f : fields) expect_real_as_strtod(f);
}

TEST(TextNumbers, RandomDecimalsGiveTheBitsOfStrtod) {
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> digits(1, 25), exponent(-330, 310), precision(1, 19);
    char text[64];
    for (int i = 0; i < 200000; ++i) {
        std::string field;
        if (i % 2 == 0) {
            // A random double, printed with a random precision.
            uint64_t bits = rng();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            if (!std::isfinite(v)) continue;
            std::snprintf(text, sizeof text, "%.*g", precision(rng), v);
            field = text;
        } else if (i % 4 == 1) {
            // Few digits and a small power of ten, as data files hold them:
            // the exact path, and its edges (2^53, 10^22, 19 digits).
            const int n = 1 + static_cast<int>(rng() % 20);
            for (int d = 0; d < n; ++d) field += static_cast<char>('0' + rng() % 10);
            if (rng() % 2) field.insert(rng() % field.size(), ".");
            if (rng() % 2) field += (rng() % 2 ? "e" : "E") + std::to_string(static_cast<int>(rng() % 51) - 25);
            if (rng() % 4 == 0) field = (rng() % 2 ? "-" : "+") + field;
        } else {
            // Random digits with a decimal point and an exponent: near
            // halfway cases and long mantissas.
            const int n = digits(rng);
            for (int d = 0; d < n; ++d) field += static_cast<char>('0' + rng() % 10);
            field.insert(rng() % field.size(), ".");
            field += "e" + std::to_string(exponent(rng));
            if (rng() % 3 == 0) field = "-" + field;
        }
        expect_real_as_strtod(field);
        if (HasFailure()) return;
    }
}

TEST(TextNumbers, IntegersAreThoseOfStrtoll) {
    const char* const fields[] = {"0",  "-0",  "+0", "1", "-12", "+7", "007", "12.7", " 5", "\t-3", "x1", "", "+", "-",
                                  "+-1", "1e5", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                  "-9223372036854775809", "99999999999999999999999", "0x10"};
    for (const char* f : fields) expect_int_as_strtoll(f);
    int64_t v = 0;
    EXPECT_TRUE(text::whole_int("-42", v));
    EXPECT_EQ(v, -42);
    EXPECT_FALSE(text::whole_int("42x", v));
    EXPECT_FALSE(text::whole_int("4.2", v));
    EXPECT_FALSE(text::whole_int("", v));
}
