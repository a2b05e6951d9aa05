// The counts of a legacy VTK file, checked against the bytes after them
// (vtk_declared_sizes.h).
//
// A legacy file is three header lines and then sections, each a keyword
// line with its counts followed by its data:
//
//   # vtk DataFile Version 5.1
//   any title
//   ASCII                                     (or BINARY)
//   DATASET UNSTRUCTURED_GRID
//   POINTS 8 float                            8 x 3 values
//   CELLS 3 16                                5.x: OFFSETS and CONNECTIVITY arrays;
//   OFFSETS vtktypeint64                        older files: 16 integers
//   ...
//   CELL_TYPES 2                              2 integers
//   POINT_DATA 8                              attributes of 8 tuples each:
//   SCALARS s float 1                           SCALARS, VECTORS, NORMALS, TENSORS,
//   LOOKUP_TABLE default                        TENSORS6, TEXTURE_COORDINATES,
//   ...                                         COLOR_SCALARS, LOOKUP_TABLE, FIELD ...
//
// In a binary file every block of data starts after the line feed that
// ends its keyword line and has an exact size (big-endian numbers of the
// declared type; bits packed eight to a byte; 32-bit integers for the cells
// and cell types of older files; strings each behind a length of one to
// eight bytes), so it is passed over by seeking.  In an ascii file a number
// takes two bytes at the least (a digit and a blank), so a count larger
// than the bytes left can hold is refused before any value is read; the
// values are then scanned once, each as istream's >> reads it, which is how
// VTK reads them.
//
// The sections are followed as VTK 9.1's legacy readers follow them:
// keywords are words of at most 255 bytes matched by their first letters
// in any case, an array may be followed by a METADATA block (lines up to an
// empty one), and a value that is not a number ends its block: VTK warns
// and goes on reading keywords from that value on, so the check does too.
// Where VTK stops (an unknown keyword, a count that is no number) the check
// stops and leaves the file to VTK.  Only the places where VTK would read
// or allocate past what the file holds are refused.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/binary_records.h"
#include "io/filter_log.h"
#include "vtk_declared_sizes.h"
#include "vtk_declared_sizes_input.h"

namespace {

// Whether a check goes on after a section, stops where VTK stops reading
// (the file passes), or has refused the file (after its message).
enum class Flow { on, stop, refused };

// The data types of VTK's legacy arrays, in the order VTK tries them: the
// first whose name starts the word is taken.  "variant" is one that VTK
// knows but reads by looping over the declared count whatever the file
// holds; it is not converted, like every name not listed.
struct LegacyType {
    const char* name;
    int bits;       // in a binary file; 0 for strings
    bool floating;  // ascii values read as floating-point numbers (else integers)
};
constexpr LegacyType kLegacyTypes[] = {
    {"bit", 1, false},           {"char", 8, false},          {"signed_char", 8, false},
    {"unsigned_char", 8, false}, {"short", 16, false},        {"unsigned_short", 16, false},
    // vtkIdType arrays are written as 32-bit integers.
    {"vtkidtype", 32, false},    {"int", 32, false},          {"unsigned_int", 32, false},
    {"long", 64, false},         {"unsigned_long", 64, false}, {"vtktypeint64", 64, false},
    {"vtktypeuint64", 64, false}, {"float", 32, true},         {"double", 64, true},
    {"string", 0, false},        {"utf8_string", 0, false},
};
constexpr const char* kLegacyTypeNames =
    "bit, char, signed_char, unsigned_char, short, unsigned_short, vtkidtype, int, unsigned_int, long, "
    "unsigned_long, vtktypeint64, vtktypeuint64, float, double, string and utf8_string";

// The word starts with the keyword, in any case (VTK lowers the word and
// compares the keyword's length).
bool is_key(const std::string& word, const char* key) {
    const size_t n = std::strlen(key);
    if (word.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) != key[i]) return false;
    return true;
}

const LegacyType* legacy_type(const std::string& word) {
    for (const LegacyType& t : kLegacyTypes)
        if (is_key(word, t.name)) return &t;
    return nullptr;
}

enum Kind { STRUCTURED_POINTS, STRUCTURED_GRID, RECTILINEAR_GRID, POLYDATA, UNSTRUCTURED_GRID, NO_KIND };

Kind kind_of(const std::string& word) {
    constexpr const char* names[] = {"structured_points", "structured_grid", "rectilinear_grid", "polydata",
                                     "unstructured_grid"};
    for (int k = 0; k < NO_KIND; ++k)
        if (is_key(word, names[k])) return static_cast<Kind>(k);
    return NO_KIND;
}

// A section for the messages: its keyword (and name), where its keyword
// starts, and what its count declares ("8 points").
struct Section {
    std::string name;
    int64_t at = 0;
    std::string declares;
};

class LegacyFile {
public:
    LegacyFile(const std::string& path, SizesInput& in) : path_(path), in_(in) {}
    Status check();

private:
    // ---- words, numbers and lines as VTK's reader takes them ----
    void skip_blanks() {
        int c = in_.peek();
        while (c >= 0 && sizes_is_blank(c)) {
            in_.get();
            c = in_.peek();
        }
    }
    // The next word of at most 255 bytes (a longer one is the next words).
    bool word(std::string& out) {
        skip_blanks();
        word_at_ = in_.position();
        out.clear();
        for (int c = in_.peek(); c >= 0 && !sizes_is_blank(c) && out.size() < 255; c = in_.peek())
            out.push_back(static_cast<char>(in_.get()));
        return !out.empty();
    }
    bool number(bool floating);
    bool integer(int64_t& value, bool int32);
    void rest_of_line() {
        for (int c = in_.get(); c >= 0 && c != '\n'; c = in_.get()) {
        }
    }
    // A line, of which the first 255 bytes are kept (as VTK keeps them).
    bool line(std::string& out) {
        if (in_.at_end()) return false;
        out.clear();
        for (int c = in_.get(); c >= 0 && c != '\n'; c = in_.get())
            if (out.size() < 255) out.push_back(static_cast<char>(c));
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return true;
    }
    enum class End { all, not_a_number, end_of_file };
    End values(int64_t count, bool floating, int64_t& read);

    // ---- sections ----
    Flow dataset_sections();
    Flow attribute_sections(bool points, int64_t count, int64_t count_at);
    // The attributes of one POINT_DATA or CELL_DATA; `switched` when the
    // other one starts (points, count and count_at are then its own).
    Flow attributes_of(bool& points, int64_t& count, int64_t& count_at, bool& switched);
    Flow array(const std::string& type, int64_t tuples, int64_t components, const Section& s);
    Flow ascii_numbers(int64_t count, bool floating, const char* type, const Section& s);
    Flow binary_block(int64_t bytes, int64_t count, const char* type, int bits, const Section& s);
    Flow strings(int64_t count, const Section& s);
    void metadata();
    Flow cells(const Section& s);
    Flow field(const std::string& where);
    Flow count_after(const char* keyword, const char* unit, int64_t& count, Section& s);
    Flow fixed_numbers(int count, bool floating);
    Flow structured_points_counts(bool points, int64_t count, const Section& s);

    // ---- messages ----
    Flow refuse_bytes(const Section& s, int64_t values, const char* type, int64_t left, int64_t at_most);
    Flow refuse_end(const Section& s, int64_t values, const char* type, int64_t read);
    Flow refuse_negative(const Section& s);

    const std::string& path_;
    SizesInput& in_;
    bool binary_ = false;
    bool version5_ = false;  // 5.x: cells as OFFSETS and CONNECTIVITY arrays
    Kind kind_ = NO_KIND;
    int64_t word_at_ = 0;
    // Structured points: the grid DIMENSIONS make, and whether point or
    // cell data of that grid's size back it.
    bool dims_seen_ = false;
    int64_t dims_[3] = {0, 0, 0};
    int64_t dims_at_ = 0;
    bool grid_backed_ = false;
};

// One number as istream's >> takes it: a sign, digits, and for floating-
// point numbers a fraction and an exponent.  What it takes is taken even
// when it is no number ("-" or "1e"), as istream leaves it.
bool LegacyFile::number(bool floating) {
    auto digit = [](int ch) { return ch >= '0' && ch <= '9'; };
    int c = in_.peek();
    if (c == '+' || c == '-') {
        in_.get();
        c = in_.peek();
    }
    bool mantissa = false;
    for (; digit(c); c = in_.peek()) {
        in_.get();
        mantissa = true;
    }
    if (!floating) return mantissa;
    if (c == '.') {
        in_.get();
        for (c = in_.peek(); digit(c); c = in_.peek()) {
            in_.get();
            mantissa = true;
        }
    }
    if (!mantissa) return false;
    if (c != 'e' && c != 'E') return true;
    in_.get();
    c = in_.peek();
    if (c == '+' || c == '-') {
        in_.get();
        c = in_.peek();
    }
    bool exponent = false;
    for (; digit(c); c = in_.peek()) {
        in_.get();
        exponent = true;
    }
    return exponent;
}

// A count: a decimal integer (VTK reads counts with >> too); false when
// there is none or it does not fit its type (64 bits, or 32 for int32).
bool LegacyFile::integer(int64_t& value, bool int32) {
    skip_blanks();
    word_at_ = in_.position();
    int c = in_.peek();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        in_.get();
        c = in_.peek();
    }
    if (c < '0' || c > '9') return false;
    const int64_t limit = int32 ? INT32_MAX : INT64_MAX;
    bool overflow = false;
    value = 0;
    for (; c >= '0' && c <= '9'; c = in_.peek()) {
        in_.get();
        const int d = c - '0';
        if (value > (limit - d) / 10)
            overflow = true;
        else
            value = value * 10 + d;
    }
    if (negative) value = -value;
    return !overflow;
}

// number() on the bytes [p, end) of the buffer: where the number ends, or
// nullptr when it reaches `end` and so might go on past the buffer.
const unsigned char* number_in(const unsigned char* p, const unsigned char* end, bool floating, bool& ok) {
    auto digit = [](unsigned char ch) { return static_cast<unsigned>(ch - '0') < 10u; };
    if (p < end && (*p == '+' || *p == '-')) ++p;
    bool mantissa = false;
    for (; p < end && digit(*p); ++p) mantissa = true;
    if (p == end) return nullptr;
    if (floating && *p == '.') {
        for (++p; p < end && digit(*p); ++p) mantissa = true;
        if (p == end) return nullptr;
    }
    ok = mantissa;
    if (!floating || !mantissa || (*p != 'e' && *p != 'E')) return p;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    bool exponent = false;
    for (; p < end && digit(*p); ++p) exponent = true;
    ok = exponent;
    return p == end ? nullptr : p;
}

// The values are scanned in the buffer itself; a number that reaches the
// buffer's end is read byte by byte across it.
LegacyFile::End LegacyFile::values(int64_t count, bool floating, int64_t& read) {
    read = 0;
    while (read < count) {
        size_t bytes = 0;
        const unsigned char* const base = in_.window(bytes);
        if (!base) return End::end_of_file;
        const unsigned char* const end = base + bytes;
        const unsigned char* p = base;
        bool across = false;
        while (read < count) {
            const unsigned char* q = p;
            while (q < end && sizes_is_blank(*q)) ++q;
            p = q;
            if (q == end) break;
            bool ok = false;
            const unsigned char* after = number_in(q, end, floating, ok);
            if (!after) {
                across = true;
                break;
            }
            p = after;
            if (!ok) {
                in_.advance(static_cast<size_t>(p - base));
                return End::not_a_number;
            }
            ++read;
        }
        in_.advance(static_cast<size_t>(p - base));
        if (!across) continue;
        if (!number(floating)) return End::not_a_number;
        ++read;
    }
    return End::all;
}

Flow LegacyFile::refuse_bytes(const Section& s, int64_t values, const char* type, int64_t left, int64_t at_most) {
    log_message(LOG_ERROR,
                "The VTK file %s: %s (at byte %lld) declares %s (%lld values of type %s), but the %lld bytes after "
                "it can hold at most %lld.\n",
                path_.c_str(), s.name.c_str(), static_cast<long long>(s.at), s.declares.c_str(),
                static_cast<long long>(values), type, static_cast<long long>(left < 0 ? 0 : left),
                static_cast<long long>(at_most < 0 ? 0 : at_most));
    return Flow::refused;
}

Flow LegacyFile::refuse_end(const Section& s, int64_t values, const char* type, int64_t read) {
    log_message(LOG_ERROR,
                "The VTK file %s: %s (at byte %lld) declares %s (%lld values of type %s), but the file ends after "
                "%lld of them.\n",
                path_.c_str(), s.name.c_str(), static_cast<long long>(s.at), s.declares.c_str(),
                static_cast<long long>(values), type, static_cast<long long>(read));
    return Flow::refused;
}

Flow LegacyFile::refuse_negative(const Section& s) {
    log_message(LOG_ERROR, "The VTK file %s: %s (at byte %lld) declares %s, a negative count.\n", path_.c_str(),
                s.name.c_str(), static_cast<long long>(s.at), s.declares.c_str());
    return Flow::refused;
}

Flow LegacyFile::ascii_numbers(int64_t count, bool floating, const char* type, const Section& s) {
    if (count == 0) return Flow::on;
    // A number and its blank take two bytes; the last number may end the file.
    const int64_t left = in_.left();
    if (saturating_mul(count, 2) - 1 > left) return refuse_bytes(s, count, type, left, (left + 1) / 2);
    int64_t read = 0;
    // A value that is no number ends the block where it stands, as in VTK.
    if (values(count, floating, read) == End::end_of_file) return refuse_end(s, count, type, read);
    return Flow::on;
}

// A binary block of exactly `bytes` bytes at the position (the caller has
// passed the line feed that ends the keyword line, after which it starts).
Flow LegacyFile::binary_block(int64_t bytes, int64_t count, const char* type, int bits, const Section& s) {
    const int64_t left = in_.left();
    if (bytes > left) return refuse_bytes(s, count, type, left, bits == 1 ? saturating_mul(left, 8) : left / (bits / 8));
    in_.skip(bytes);
    return Flow::on;
}

// Strings: in ascii one a line (after the keyword line), in binary each
// behind its length, whose first byte's two high bits give the length's
// own size: 11 one byte (6 bits of length), 10 two bytes (14 bits), 01
// four bytes (30 bits), 00 eight bytes, big-endian.
Flow LegacyFile::strings(int64_t count, const Section& s) {
    rest_of_line();
    const int64_t left = in_.left();
    if (count > left) return refuse_bytes(s, count, "string", left, left);
    for (int64_t i = 0; i < count; ++i) {
        if (in_.at_end()) return refuse_end(s, count, "string", i);
        if (!binary_) {
            rest_of_line();
            continue;
        }
        const int first = in_.get();
        const int size = (first >> 6) == 3 ? 1 : (first >> 6) == 2 ? 2 : (first >> 6) == 1 ? 4 : 8;
        uint64_t length = static_cast<uint64_t>(first) & (size == 8 ? 0xFF : 0x3F);
        for (int b = 1; b < size; ++b) {
            const int next = in_.get();
            if (next < 0) return refuse_end(s, count, "string", i);
            length = (length << 8) | static_cast<uint64_t>(next);
        }
        if (length > static_cast<uint64_t>(in_.left())) return refuse_end(s, count, "string", i);
        in_.skip(static_cast<int64_t>(length));
    }
    return Flow::on;
}

// After an array, a METADATA block (component names, information keys)
// runs to its first empty line.
void LegacyFile::metadata() {
    const int64_t back = in_.position();
    std::string w;
    if (!word(w) || !is_key(w, "metadata")) {
        in_.seek(back);
        return;
    }
    rest_of_line();
    std::string text;
    while (line(text) && !text.empty()) {
    }
}

Flow LegacyFile::array(const std::string& type, int64_t tuples, int64_t components, const Section& s) {
    if (tuples < 0 || components < 0) return refuse_negative(s);
    const LegacyType* t = legacy_type(type);
    if (!t) {
        log_message(LOG_ERROR,
                    "The VTK file %s: %s (at byte %lld) declares %s of type %s, which is not converted (the types "
                    "are %s).\n",
                    path_.c_str(), s.name.c_str(), static_cast<long long>(s.at), s.declares.c_str(), type.c_str(),
                    kLegacyTypeNames);
        return Flow::refused;
    }
    const int64_t count = saturating_mul(tuples, components);
    Flow f = Flow::on;
    if (t->bits == 0)
        f = strings(count, s);
    else if (!binary_)
        f = ascii_numbers(count, t->floating, t->name, s);
    else if (count > 0) {  // VTK reads nothing, not even the line feed, for no values
        rest_of_line();
        f = binary_block(t->bits == 1 ? saturating_add(count, 7) / 8 : saturating_mul(count, t->bits / 8), count,
                         t->name, t->bits, s);
    }
    if (f == Flow::on) metadata();
    return f;
}

// "KEYWORD count ...": the count, with the section named for messages.
Flow LegacyFile::count_after(const char* keyword, const char* unit, int64_t& count, Section& s) {
    s.name = keyword;
    s.at = word_at_;
    if (!integer(count, false)) return Flow::stop;  // VTK: "Cannot read ..."
    s.declares = std::to_string(count) + " " + unit;
    return count < 0 ? refuse_negative(s) : Flow::on;
}

// DIMENSIONS, SPACING, ORIGIN ...: a few numbers.
Flow LegacyFile::fixed_numbers(int count, bool floating) {
    int64_t read = 0;
    return values(count, floating, read) == End::all ? Flow::on : Flow::stop;
}

// A cell list: in 5.x files two counts and the arrays OFFSETS and
// CONNECTIVITY; before, the number of cells and of the integers that list
// them (each cell its point count, then its points).
Flow LegacyFile::cells(const Section& keyword) {
    Section s = keyword;
    int64_t first = 0, second = 0;
    if (!integer(first, false) || !integer(second, false)) return Flow::stop;
    if (version5_) {
        s.declares = std::to_string(first) + " offsets and " + std::to_string(second) + " connectivity entries";
        if (first < 0 || second < 0) return refuse_negative(s);
        if (first < 1) return Flow::on;  // no cells: VTK reads no arrays
        std::string w, type;
        for (const char* part : {"offsets", "connectivity"}) {
            if (!word(w)) return Flow::stop;
            const int64_t at = word_at_;
            if (!is_key(w, part) || !word(type)) return Flow::stop;
            const int64_t n = part[0] == 'o' ? first : second;
            const Section a{std::string(part[0] == 'o' ? "OFFSETS" : "CONNECTIVITY") + " of " + keyword.name, at,
                            std::to_string(n) + " entries"};
            const Flow f = array(type, n, 1, a);
            if (f != Flow::on) return f;
        }
        return Flow::on;
    }
    s.declares = std::to_string(first) + " cells in " + std::to_string(second) + " integers";
    if (first < 0 || second < 0) return refuse_negative(s);
    if (second < first) {
        log_message(LOG_ERROR,
                    "The VTK file %s: %s (at byte %lld) declares %s, but every cell takes one integer at least (its "
                    "point count).\n",
                    path_.c_str(), s.name.c_str(), static_cast<long long>(s.at), s.declares.c_str());
        return Flow::refused;
    }
    if (binary_) {
        rest_of_line();  // the cells of older files always read the line feed
        return second == 0 ? Flow::on : binary_block(saturating_mul(second, 4), second, "int", 32, s);
    }
    return ascii_numbers(second, false, "int", s);
}

// FIELD name count, then count arrays "name components tuples type" (or
// NULL_ARRAY), each with its data.  VTK reads the arrays' headers without
// looking whether they were there, so an array without one is refused: VTK
// would go on for the declared number of arrays.
Flow LegacyFile::field(const std::string& where) {
    const int64_t at = word_at_;
    std::string name;
    int64_t arrays = 0;
    if (!word(name) || !integer(arrays, true)) return Flow::stop;  // VTK: "Cannot read field header!"
    Section s{"FIELD " + name + where, at, std::to_string(arrays) + " arrays"};
    if (arrays < 0) return refuse_negative(s);
    // The shortest array takes 9 bytes ("a 1 0 int") and a blank.
    const int64_t left = in_.left();
    if (arrays > 0 && saturating_mul(arrays, 10) - 1 > left) {
        log_message(LOG_ERROR,
                    "The VTK file %s: %s (at byte %lld) declares %s, but the %lld bytes after it can hold at most "
                    "%lld.\n",
                    path_.c_str(), s.name.c_str(), static_cast<long long>(at), s.declares.c_str(),
                    static_cast<long long>(left), static_cast<long long>((left + 1) / 10));
        return Flow::refused;
    }
    for (int64_t a = 0; a < arrays; ++a) {
        std::string array_name, type;
        int64_t components = 0, tuples = 0;
        if (!word(array_name)) return refuse_end(s, arrays, "array", a);
        if (array_name == "NULL_ARRAY") continue;
        const int64_t array_at = word_at_;
        if (!integer(components, false) || !integer(tuples, false) || !word(type)) {
            log_message(LOG_ERROR,
                        "The VTK file %s: array %lld (%s) of %s (at byte %lld) has no component count, tuple count "
                        "and data type.\n",
                        path_.c_str(), static_cast<long long>(a), array_name.c_str(), s.name.c_str(),
                        static_cast<long long>(array_at));
            return Flow::refused;
        }
        const Section as{"array " + array_name + " of " + s.name, array_at,
                         std::to_string(tuples) + " tuples of " + std::to_string(components) + " components"};
        const Flow f = array(type, tuples, components, as);
        if (f != Flow::on) return f;
    }
    return Flow::on;
}

// Structured points: the point or cell data must be of the grid's size
// (VTK refuses other sizes as well).
Flow LegacyFile::structured_points_counts(bool points, int64_t count, const Section& s) {
    if (kind_ != STRUCTURED_POINTS || !dims_seen_) return Flow::on;
    int64_t expected = 1;
    for (const int64_t d : dims_) {
        const int64_t n = points ? d : (d > 1 ? d - 1 : 1);
        expected = d < 1 ? 0 : saturating_mul(expected, n);
    }
    if (count == expected) return Flow::on;
    log_message(LOG_ERROR,
                "The VTK file %s: %s (at byte %lld) declares %s, but its DIMENSIONS %lld %lld %lld make %lld.\n",
                path_.c_str(), s.name.c_str(), static_cast<long long>(s.at), s.declares.c_str(),
                static_cast<long long>(dims_[0]), static_cast<long long>(dims_[1]), static_cast<long long>(dims_[2]),
                static_cast<long long>(expected));
    return Flow::refused;
}

// POINT_DATA or CELL_DATA and their attributes, each of `count` tuples;
// CELL_DATA inside POINT_DATA (and the other way round) starts the other,
// as often as the file switches (VTK recurses; the check loops).
Flow LegacyFile::attribute_sections(bool points, int64_t count, int64_t count_at) {
    for (bool switched = true; switched;) {
        switched = false;
        Flow f = attributes_of(points, count, count_at, switched);
        if (f != Flow::on || !switched) return f;
    }
    return Flow::on;
}

Flow LegacyFile::attributes_of(bool& points, int64_t& count, int64_t& count_at, bool& switched) {
    Section data{points ? "POINT_DATA" : "CELL_DATA", count_at,
                 std::to_string(count) + (points ? " points" : " cells")};
    Flow f = structured_points_counts(points, count, data);
    std::string w, name, type, key;
    while (f == Flow::on && word(w)) {
        const int64_t at = word_at_;
        auto section = [&](const char* keyword, int64_t components) {
            return Section{std::string(keyword) + " " + name + " of the " + data.name, at,
                           std::to_string(count) + " tuples of " + std::to_string(components) + " components"};
        };
        if (is_key(w, "scalars")) {
            // SCALARS name type [components]; LOOKUP_TABLE table
            if (!word(name) || !word(type) || !word(key)) return Flow::stop;
            int64_t components = 1;
            if (!is_key(key, "lookup_table") || key.size() != 12) {
                // VTK takes the number with atoi.
                components = static_cast<int>(std::strtol(key.c_str(), nullptr, 10));
                if (components < 1 || !word(key)) return Flow::stop;
            }
            if (!is_key(key, "lookup_table") || key.size() != 12 || !word(key)) return Flow::stop;
            f = array(type, count, components, section("SCALARS", components));
            grid_backed_ = grid_backed_ || count > 0;
        } else if (is_key(w, "vectors") || is_key(w, "normals") || is_key(w, "tensors") ||
                   is_key(w, "global_ids") || is_key(w, "pedigree_ids") || is_key(w, "edge_flags")) {
            const int components = is_key(w, "vectors") || is_key(w, "normals") ? 3
                                   : is_key(w, "tensors6")                      ? 6
                                   : is_key(w, "tensors")                       ? 9
                                                                                : 1;
            if (!word(name) || !word(type)) return Flow::stop;
            std::string keyword = w;
            for (char& ch : keyword) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            f = array(type, count, components, section(keyword.c_str(), components));
            grid_backed_ = grid_backed_ || count > 0;
        } else if (is_key(w, "texture_coordinates")) {
            int64_t dim = 0;
            if (!word(name) || !integer(dim, true) || !word(type)) return Flow::stop;
            if (dim < 1 || dim > 3) return Flow::stop;  // VTK: "Unsupported texture coordinates dimension"
            f = array(type, count, dim, section("TEXTURE_COORDINATES", dim));
            grid_backed_ = grid_backed_ || count > 0;
        } else if (is_key(w, "color_scalars")) {
            // Bytes in a binary file, floating-point numbers in an ascii one.
            int64_t components = 0;
            if (!word(name) || !integer(components, true)) return Flow::stop;
            f = array(binary_ ? "unsigned_char" : "float", count, components, section("COLOR_SCALARS", components));
            grid_backed_ = grid_backed_ || count > 0;
        } else if (is_key(w, "lookup_table")) {
            // LOOKUP_TABLE name size: size colours of four components.
            int64_t size = 0;
            if (!word(name) || !integer(size, true)) return Flow::stop;
            const Section s{"LOOKUP_TABLE " + name + " of the " + data.name, at, std::to_string(size) + " colours"};
            if (size < 0) return refuse_negative(s);
            if (binary_) {
                rest_of_line();  // read even for no colours
                f = binary_block(saturating_mul(size, 4), saturating_mul(size, 4), "unsigned_char", 8, s);
            } else {
                f = ascii_numbers(saturating_mul(size, 4), true, "float", s);
            }
        } else if (is_key(w, "field")) {
            f = field(" of the " + data.name);
        } else if (is_key(w, points ? "cell_data" : "point_data")) {
            Section s;
            if ((f = count_after(points ? "CELL_DATA" : "POINT_DATA", points ? "cells" : "points", count, s)) !=
                Flow::on)
                return f;
            points = !points;
            count_at = s.at;
            switched = true;
            return Flow::on;
        } else {
            return Flow::stop;  // VTK: "Unsupported point (cell) attribute type"
        }
    }
    return f;
}

Flow LegacyFile::dataset_sections() {
    std::string w, type;
    Flow f = Flow::on;
    while (f == Flow::on && word(w)) {
        const int64_t at = word_at_;
        Section s;
        int64_t count = 0;
        const bool structured = kind_ == STRUCTURED_POINTS || kind_ == STRUCTURED_GRID || kind_ == RECTILINEAR_GRID;
        if (is_key(w, "field")) {
            f = field("");
        } else if (structured && is_key(w, "dimensions")) {
            dims_at_ = at;
            for (int64_t& d : dims_)
                if (!integer(d, true)) return Flow::stop;
            dims_seen_ = true;
        } else if (structured && is_key(w, "extent")) {
            f = fixed_numbers(6, false);
        } else if (kind_ == STRUCTURED_POINTS &&
                   (is_key(w, "spacing") || is_key(w, "aspect_ratio") || is_key(w, "origin"))) {
            f = fixed_numbers(3, true);
        } else if ((kind_ == STRUCTURED_GRID || kind_ == POLYDATA || kind_ == UNSTRUCTURED_GRID) &&
                   is_key(w, "points")) {
            if ((f = count_after("POINTS", "points", count, s)) != Flow::on) return f;
            if (!word(type)) return Flow::stop;
            f = array(type, count, 3, s);
        } else if (kind_ == STRUCTURED_GRID && is_key(w, "blanking")) {
            if ((f = count_after("BLANKING", "points", count, s)) != Flow::on) return f;
            if (!word(type)) return Flow::stop;
            f = array(type, count, 1, s);
        } else if (kind_ == RECTILINEAR_GRID &&
                   (is_key(w, "x_coordinate") || is_key(w, "y_coordinate") || is_key(w, "z_coordinate"))) {
            const std::string axis(1, static_cast<char>(std::toupper(static_cast<unsigned char>(w[0]))));
            const std::string keyword = axis + "_COORDINATES";
            if ((f = count_after(keyword.c_str(), "coordinates", count, s)) != Flow::on) return f;
            if (!word(type)) return Flow::stop;
            f = array(type, count, 1, s);
        } else if (kind_ == POLYDATA && (is_key(w, "vertices") || is_key(w, "lines") || is_key(w, "polygons") ||
                                         is_key(w, "triangle_strips"))) {
            std::string keyword = w;
            for (char& ch : keyword) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            f = cells(Section{keyword, at, ""});
        } else if (kind_ == UNSTRUCTURED_GRID && is_key(w, "cells")) {
            f = cells(Section{"CELLS", at, ""});
        } else if (kind_ == UNSTRUCTURED_GRID && is_key(w, "cell_types")) {
            if ((f = count_after("CELL_TYPES", "cell types", count, s)) != Flow::on) return f;
            if (binary_) {
                rest_of_line();  // read even for no cells
                if (count > 0) f = binary_block(saturating_mul(count, 4), count, "int", 32, s);
            } else {
                f = ascii_numbers(count, false, "int", s);
            }
        } else if (is_key(w, "cell_data") || is_key(w, "point_data")) {
            const bool points = is_key(w, "point_data");
            if ((f = count_after(points ? "POINT_DATA" : "CELL_DATA", points ? "points" : "cells", count, s)) !=
                Flow::on)
                return f;
            return attribute_sections(points, count, s.at);
        } else {
            return Flow::stop;  // VTK: "Unrecognized keyword"
        }
    }
    return f;
}

Status LegacyFile::check() {
    std::string first, title, w;
    // The first line is compared over its first 20 bytes, as VTK does.
    if (!line(first) || first.compare(0, 20, "# vtk DataFile Versi") != 0) return RC_OK;
    int major = 0, minor = 0;
    if (std::sscanf(first.c_str(), "# vtk DataFile Version %d.%d", &major, &minor) != 2) major = 0;
    version5_ = major >= 5;
    if (!line(title) || !word(w)) return RC_OK;
    if (is_key(w, "ascii"))
        binary_ = false;
    else if (is_key(w, "binary"))
        binary_ = true;
    else
        return RC_OK;
    if (!word(w)) return RC_OK;
    Flow f = Flow::stop;
    if (is_key(w, "dataset")) {
        if (!word(w) || (kind_ = kind_of(w)) == NO_KIND) return RC_OK;
        f = dataset_sections();
    } else if (is_key(w, "point_data") || is_key(w, "cell_data")) {
        // Data without a geometry.
        const bool points = is_key(w, "point_data");
        Section s;
        int64_t count = 0;
        f = count_after(points ? "POINT_DATA" : "CELL_DATA", points ? "points" : "cells", count, s);
        if (f == Flow::on) f = attribute_sections(points, count, s.at);
    }
    if (f == Flow::refused) return RC_ERROR;
    // A grid of structured points needs no data: one that no point or cell
    // data backs is bounded by the file's size, so that a header of a few
    // bytes cannot make the conversion build billions of nodes.
    if (kind_ == STRUCTURED_POINTS && dims_seen_ && !grid_backed_) {
        int64_t points = 1;
        for (const int64_t d : dims_) points = saturating_mul(points, d < 0 ? 0 : d);
        if (points > in_.size()) {
            log_message(LOG_ERROR,
                        "The VTK file %s: DIMENSIONS (at byte %lld) declare a grid of %lld x %lld x %lld points that "
                        "no point or cell data backs, and such a grid may have at most as many points as the file "
                        "has bytes (%lld).\n",
                        path_.c_str(), static_cast<long long>(dims_at_), static_cast<long long>(dims_[0]),
                        static_cast<long long>(dims_[1]), static_cast<long long>(dims_[2]),
                        static_cast<long long>(in_.size()));
            return RC_ERROR;
        }
    }
    return RC_OK;
}

}  // namespace

Status vtk_legacy_declared_sizes(const std::string& path) {
    SizesInput in;
    if (!in.open(path)) return RC_OK;  // the reader names a file it cannot open
    LegacyFile file(path, in);
    return file.check();
}
