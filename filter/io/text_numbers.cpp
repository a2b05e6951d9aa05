#include "io/text_numbers.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace text {

namespace {

// White space as the C locale's isspace has it: the blank, \t \n \v \f \r.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(char c) { return static_cast<unsigned>(c - '0') < 10; }

size_t skip_space(std::string_view f) {
    size_t i = 0;
    while (i < f.size() && is_space(f[i])) ++i;
    return i;
}

// Decimals that are exact in a double: mantissas of up to 2^53 and powers
// of ten of up to 10^22 are, and their product or quotient is then one
// correctly rounded operation -- the very double strtod gives.  Most
// numbers in data files are such decimals (a few significant digits and a
// small exponent).  Returns false, without deciding, for anything else.
constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The end of the number's characters, or nullptr.
inline const char* exact_decimal(const char* p, const char* end, bool negative, double& out) {
    // Up to 19 digits, leading zeros counted too, cannot overflow m; more
    // are left to the general path.
    uint64_t m = 0;
    const char* digits = p;
    while (p < end && static_cast<unsigned>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    int64_t count = p - digits, exp10 = 0;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        while (p < end && static_cast<unsigned>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
        exp10 = fraction - p;
        count += p - fraction;
    }
    if (count == 0 || count > 19) return nullptr;
    // An exponent counts only with a digit after its sign, as for strtod.
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool minus = false;
        if (q < end && (*q == '+' || *q == '-')) minus = *q++ == '-';
        if (q < end && is_digit(*q)) {
            int64_t e = 0;
            for (; q < end && is_digit(*q); ++q) {
                if (e > 100000) return nullptr;
                e = e * 10 + (*q - '0');
            }
            exp10 += minus ? -e : e;
            p = q;
        }
    }
    double v = 0;
    if (m != 0) {
        if (m > (uint64_t{1} << 53) || exp10 < -22 || exp10 > 22) return nullptr;
        v = exp10 >= 0 ? static_cast<double>(m) * kPowersOfTen[exp10] : static_cast<double>(m) / kPowersOfTen[-exp10];
    }
    out = negative ? -v : v;
    return p;
}

// A decimal number at p: its sign, and where its digits (or its point)
// start; nullptr for anything else -- no number, or a hexadecimal real, an
// infinity or a NaN, which strtod reads.
inline const char* decimal_digits(const char* p, const char* end, bool& negative) {
    negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || !(is_digit(*p) || *p == '.') || (p[0] == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')))
        return nullptr;
    return p;
}

// strtod on the field, which it needs terminated.
bool strtod_of(std::string_view field, double& out) {
    char small[128];
    std::string big;
    const char* text = small;
    if (field.size() < sizeof small) {
        std::memcpy(small, field.data(), field.size());
        small[field.size()] = '\0';
    } else {
        big.assign(field);
        text = big.c_str();
    }
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return false;
    out = v;
    return true;
}

}  // namespace

bool leading_int(std::string_view field, int64_t& out, size_t* used) {
    size_t i = skip_space(field);
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    if (i >= field.size() || !is_digit(field[i])) return false;
    // The magnitude may reach 2^63 for the most negative number.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    uint64_t v = 0;
    for (; i < field.size() && is_digit(field[i]); ++i) {
        const uint64_t d = static_cast<uint64_t>(field[i] - '0');
        if (v > (limit - d) / 10) return false;  // strtoll: out of range
        v = v * 10 + d;
    }
    out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    if (used) *used = i;
    return true;
}

bool whole_int(std::string_view field, int64_t& out) {
    size_t used = 0;
    return leading_int(field, out, &used) && used == field.size();
}

bool leading_real(std::string_view field, double& out) {
    const char* p = field.data();
    const char* const end = p + field.size();
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    if (const char* digits = decimal_digits(p, end, negative)) {
        if (exact_decimal(digits, end, negative, out)) return true;
        double v = 0;
        const auto r = std::from_chars(digits, end, v, std::chars_format::general);
        if (r.ec == std::errc()) {
            out = negative ? -v : v;
            return true;
        }
        if (r.ec == std::errc::invalid_argument) return false;  // no digits: strtod converts nothing either
        // Beyond the range of a double: strtod gives the infinity, the
        // subnormal or the zero.
    }
    return strtod_of(field, out);
}

const char* plain_decimal(const char* p, const char* end, double& out) {
    bool negative = false;
    const char* digits = decimal_digits(p, end, negative);
    return digits ? exact_decimal(digits, end, negative, out) : nullptr;
}

}  // namespace text
