#include "text_numbers.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace text {

namespace {

// White space as the C locale's isspace has it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t skip_space(std::string_view f) {
    size_t i = 0;
    while (i < f.size() && is_space(f[i])) ++i;
    return i;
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
    size_t i = skip_space(field);
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    const bool decimal = i < field.size() && (is_digit(field[i]) || field[i] == '.') &&
                         !(field[i] == '0' && i + 1 < field.size() && (field[i + 1] == 'x' || field[i + 1] == 'X'));
    if (decimal) {
        double v = 0;
        const auto r = std::from_chars(field.data() + i, field.data() + field.size(), v, std::chars_format::general);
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

}  // namespace text
