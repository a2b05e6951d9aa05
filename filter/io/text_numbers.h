// Numbers at the start of a text field, read exactly as the C library reads
// them -- integers as strtoll in base 10, reals as strtod in the C locale,
// both skipping leading white space and taking what follows the number as
// not part of it -- but several times faster: plain decimal numbers take a
// direct path (one exact multiplication or division for those whose digits
// and power of ten a double holds exactly, else std::from_chars; both round
// correctly, as strtod does, so the doubles are the same bits), and
// everything else (hexadecimal reals,
// infinities and NaNs with their payloads, values beyond the range of a
// double) goes to strtod itself.  No locale is consulted.
#pragma once

#include <cstdint>
#include <string_view>

namespace text {

// The leading decimal integer of a field ("001" -> 1, "12.7" -> 12, "+5" ->
// 5); false when there is none or it does not fit 64 bits.  `used` (when
// given) receives the characters the number took, white space included.
[[nodiscard]] bool leading_int(std::string_view field, int64_t& out, size_t* used = nullptr);
// A field that is an integer and nothing else.
[[nodiscard]] bool whole_int(std::string_view field, int64_t& out);
// The leading real of a field; false when there is none.
[[nodiscard]] bool leading_real(std::string_view field, double& out);
// A number at p (no white space before it) that leading_real reads on its
// direct path -- a sign, digits, a fraction, an exponent, exact in a
// double: the end of its characters, with the value leading_real gives for
// it.  nullptr for anything else, which the caller reads with leading_real.
[[nodiscard]] const char* plain_decimal(const char* p, const char* end, double& out);

}  // namespace text
