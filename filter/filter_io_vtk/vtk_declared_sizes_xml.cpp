// The declared sizes of a VTK XML file, checked against the data it holds
// (vtk_declared_sizes.h).
//
// An XML data set is a tree of elements whose attributes declare the sizes
// (a Piece's NumberOfPoints and NumberOfCells, or its Extent within the
// data set's WholeExtent; a DataArray's type and NumberOfComponents) and
// whose arrays hold their values in one of three ways:
//
//   format="ascii"     the numbers as text inside the DataArray element;
//   format="binary"    base64 text inside the element: the byte counts
//                      below, encoded on their own, then the data;
//   format="appended"  the byte counts and the data at `offset` bytes
//                      after the "_" that starts the AppendedData element,
//                      raw or base64 (its encoding attribute).
//
// The byte counts in front of binary data are words of the file's
// header_type (UInt32 unless it says UInt64), in its byte_order:
//
//   not compressed:  [ N ] N bytes of data
//   compressed:      [ B ][ S ][ L ][ C_1 ] ... [ C_B ] C_1 + ... + C_B bytes of
//                    data: B blocks of S bytes each when uncompressed, the
//                    last of L bytes (S when L is 0), block i C_i bytes
//                    when compressed
//
// Every array's declared values (tuples x components x the type's size)
// must be there: in ascii text (a number and its blank take two bytes),
// or in binary data whose byte counts give that many bytes uncompressed and
// whose data fits in what the element or the appended section holds.
// Structured pieces must lie within the whole extent and cover it (VTK
// sizes the data set's arrays by the whole extent and copies each piece
// into its place).  A parallel file's pieces are checked as files of their
// own, and the arrays they hold must have the types and component counts
// the parallel file declares for them: VTK copies piece arrays into arrays
// made from the declarations, by the declared sizes.
//
// The file is parsed with expat up to the AppendedData element, whose raw
// data is no XML (VTK's parser stops there too); the text of inline arrays
// is passed over without the parser, counted in place (it holds no markup),
// and no array is decoded beyond its byte counts.  A file that is not well
// formed XML passes: VTK reports it and reads nothing.
#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter_io_vtk_kinds.h"
#include "io/binary_records.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "vtk_declared_sizes.h"
#include "vtk_declared_sizes_input.h"
#include "vtk_pieces.h"

namespace {

struct XmlType {
    const char* name;
    int bits;  // 0: strings, which are not checked
};
constexpr XmlType kXmlTypes[] = {{"Int8", 8},    {"UInt8", 8},    {"Int16", 16},   {"UInt16", 16},
                                 {"Int32", 32},  {"UInt32", 32},  {"Int64", 64},   {"UInt64", 64},
                                 {"Float32", 32}, {"Float64", 64}, {"Bit", 1},      {"String", 0}};

const XmlType* xml_type(const char* name) {
    for (const XmlType& t : kXmlTypes)
        if (std::strcmp(name, t.name) == 0) return &t;
    return nullptr;
}

// An attribute that must be a whole number: digits with an optional sign,
// blanks around them.
bool parse_integer(const char* text, int64_t& value) {
    if (!text) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    while (*end && sizes_is_blank(static_cast<unsigned char>(*end))) ++end;
    if (*end) return false;
    value = v;
    return true;
}

const char* attribute(const XML_Char** atts, const char* name) {
    for (int i = 0; atts[i]; i += 2)
        if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
    return nullptr;
}

// An index box: x0 x1 y0 y1 z0 z1, both ends included.
struct Extent {
    int64_t e[6] = {0, 0, 0, 0, 0, 0};
    bool given = false;

    [[nodiscard]] int64_t length(int axis) const { return std::max<int64_t>(e[2 * axis + 1] - e[2 * axis] + 1, 0); }
    [[nodiscard]] int64_t points() const {
        return saturating_mul(saturating_mul(length(0), length(1)), length(2));
    }
    // VTK's count: an axis of one point counts one cell; an empty axis none.
    [[nodiscard]] int64_t cells() const {
        int64_t n = 1;
        for (int a = 0; a < 3; ++a) n = saturating_mul(n, length(a) > 1 ? length(a) - 1 : length(a));
        return n;
    }
    [[nodiscard]] Extent intersection(const Extent& other) const {
        Extent out;
        out.given = true;
        for (int a = 0; a < 3; ++a) {
            out.e[2 * a] = std::max(e[2 * a], other.e[2 * a]);
            out.e[2 * a + 1] = std::min(e[2 * a + 1], other.e[2 * a + 1]);
        }
        return out;
    }
    [[nodiscard]] bool within(const Extent& whole) const {
        for (int a = 0; a < 3; ++a)
            if (e[2 * a] < whole.e[2 * a] || e[2 * a + 1] > whole.e[2 * a + 1]) return false;
        return true;
    }
    [[nodiscard]] std::string text() const {
        return strprintf("%lld %lld %lld %lld %lld %lld", static_cast<long long>(e[0]), static_cast<long long>(e[1]),
                         static_cast<long long>(e[2]), static_cast<long long>(e[3]), static_cast<long long>(e[4]),
                         static_cast<long long>(e[5]));
    }
};

bool parse_extent(const char* text, Extent& out) {
    if (!text) return false;
    const char* p = text;
    for (int64_t& v : out.e) {
        errno = 0;
        char* end = nullptr;
        const long long n = std::strtoll(p, &end, 10);
        if (end == p || errno == ERANGE) return false;
        v = n;
        p = end;
    }
    while (*p && sizes_is_blank(static_cast<unsigned char>(*p))) ++p;
    out.given = *p == '\0';
    return out.given;
}

// How the file stores the byte counts in front of binary data.
struct BinaryLayout {
    int word_bytes = 4;
    bool big_endian = false;
    bool compressed = false;
};

// The byte counts in front of one array's binary data, taken a byte at a
// time as they are decoded (inline) or read (appended).
class ByteCounts {
public:
    explicit ByteCounts(const BinaryLayout& layout) : layout_(layout) {}

    [[nodiscard]] bool done() const { return words_ > 0 && words_ == words_needed(); }
    void push(unsigned char byte) {
        if (done()) return;
        word_ = layout_.big_endian ? (word_ << 8) | byte : word_ | (static_cast<uint64_t>(byte) << (8 * filled_));
        if (++filled_ < layout_.word_bytes) return;
        const int64_t value = word_ > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(word_);
        if (!layout_.compressed || words_ == 0) first_ = value;
        if (layout_.compressed && words_ == 1) block_ = value;
        if (layout_.compressed && words_ == 2) last_ = value;
        if (layout_.compressed && words_ >= 3) compressed_ = saturating_add(compressed_, value);
        ++words_;
        word_ = 0;
        filled_ = 0;
    }
    // The bytes of the counts themselves: known once the first word (or,
    // compressed, the first three) are in.
    [[nodiscard]] int64_t header_bytes() const { return saturating_mul(words_needed(), layout_.word_bytes); }
    // The bytes of data behind the counts, as stored.
    [[nodiscard]] int64_t data_bytes() const { return layout_.compressed ? compressed_ : first_; }
    // The bytes of data once uncompressed.
    [[nodiscard]] int64_t uncompressed_bytes() const {
        if (!layout_.compressed) return first_;
        if (first_ == 0) return 0;
        return saturating_add(saturating_mul(first_ - 1, block_), last_ == 0 ? block_ : last_);
    }

private:
    [[nodiscard]] int64_t words_needed() const {
        if (!layout_.compressed) return 1;
        return words_ < 3 ? 3 : saturating_add(3, first_);
    }

    BinaryLayout layout_;
    uint64_t word_ = 0;
    int filled_ = 0;
    int64_t words_ = 0;
    int64_t first_ = 0, block_ = 0, last_ = 0, compressed_ = 0;
};

// Base64 text: four characters give three bytes; "=" pads the last group.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;  // '=' and anything else
}

// The fewest base64 characters that `bytes` bytes take (VTK's writer
// encodes the byte counts and the data each on its own, padded, which
// takes a few more; other writers encode them together).
int64_t base64_chars(int64_t bytes) { return saturating_mul(saturating_add(bytes, 2) / 3, 4); }

// Decodes base64 into ByteCounts until they are complete, and counts the
// bytes all the text decodes to: each group of four characters three, less
// one for each "=" that pads it (blanks are passed over, as VTK's decoder
// does), so that the byte counts and the data may be encoded on their own
// or together.  Past the byte counts the text is only counted.
class Base64Counts {
public:
    explicit Base64Counts(const BinaryLayout& layout) : counts(layout) {}
    void take(const char* text, size_t n) {
        size_t i = 0;
        for (; i < n && !counts.done(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (sizes_is_blank(c)) continue;
            ++chars_;
            pads_ += c == '=';
            group_[grouped_++] = c;
            if (grouped_ < 4) continue;
            grouped_ = 0;
            int v[4];
            for (int k = 0; k < 4; ++k) v[k] = base64_value(group_[k]);
            if (v[0] < 0 || v[1] < 0) continue;
            counts.push(static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)));
            if (v[2] < 0) continue;
            counts.push(static_cast<unsigned char>(((v[1] & 15) << 4) | (v[2] >> 2)));
            if (v[3] < 0) continue;
            counts.push(static_cast<unsigned char>(((v[2] & 3) << 6) | v[3]));
        }
        // Counted in blocks of a fixed length, which the compiler turns
        // into vector instructions: the text may be most of a large file.
        const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
        int64_t blanks = 0, pads = 0;
        size_t k = i;
        for (; k + 256 <= n; k += 256) {
            unsigned block_blanks = 0, block_pads = 0;
            for (size_t j = 0; j < 256; ++j) {
                const unsigned c = t[k + j];
                block_blanks += (c == 32u) | (c - 9u < 5u);
                block_pads += c == 61u;
            }
            blanks += block_blanks;
            pads += block_pads;
        }
        for (; k < n; ++k) {
            blanks += sizes_is_blank(t[k]);
            pads += t[k] == '=';
        }
        chars_ += static_cast<int64_t>(n - i) - blanks;
        pads_ += pads;
    }
    // The bytes the text decodes to.
    [[nodiscard]] int64_t bytes() const { return std::max<int64_t>(chars_ / 4 * 3 - pads_, 0); }
    ByteCounts counts;

private:
    unsigned char group_[4] = {0, 0, 0, 0};
    int grouped_ = 0;
    int64_t chars_ = 0, pads_ = 0;
};

// One array of the file as the checks see it.
struct ArrayInfo {
    std::string section;  // PointData, CellData, Points, Coordinates, Cells, Verts ..., FieldData
    std::string name;
    int index = 0;        // its place in its section
    const XmlType* type = nullptr;
    int64_t components = 1;
};

// The data of an array in the file, to be checked against what it must hold.
struct ArrayData {
    std::string describe;    // "DataArray \"p\" of the PointData of piece 0"
    std::string declares;    // "4 tuples of 3 components", empty when the file declares no count for it
    const XmlType* type = nullptr;
    int64_t values = -1;     // -1: unknown (connectivity, faces)
    int64_t offset = 0;      // appended data only
};

struct PieceInfo {
    Extent extent;
    std::string source;  // parallel files
    int64_t points = 0, cells = 0;
    int64_t kind_cells[4] = {0, 0, 0, 0};  // Verts, Lines, Strips, Polys
    bool has_points_array = false, has_types_array = false;
    bool has_offsets[4] = {false, false, false, false};
    bool has_data_array = false;  // a point or cell array
};

constexpr const char* kCellKinds[4] = {"Verts", "Lines", "Strips", "Polys"};

class XmlFile {
public:
    // A piece file of a parallel file is read for the extent the parallel
    // file gives it, not for its own whole extent.
    XmlFile(const std::string& path, SizesInput& in, bool piece_file = false)
        : path_(path), in_(in), piece_file_(piece_file) {}
    // Parses the file and checks its own sizes.  `well_formed` tells
    // whether it was a VTK XML file that could be followed to its end (or
    // to its appended data); only then can it be refused.
    Status check(bool& well_formed);

    std::string root_type;
    bool parallel = false;
    Extent whole;
    std::vector<PieceInfo> pieces;
    std::vector<ArrayInfo> arrays;  // piece arrays; in a parallel file the declared ones

private:
    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts) {
        static_cast<XmlFile*>(self)->start(name, atts);
    }
    static void XMLCALL on_end(void* self, const XML_Char* name) { static_cast<XmlFile*>(self)->end(name); }
    static void XMLCALL on_text(void* self, const XML_Char* text, int n) {
        static_cast<XmlFile*>(self)->text(text, n);
    }
    void start(const char* name, const char** atts);
    void end(const char* name);
    void text(const char* s, int n);

    void start_root(const char** atts);
    void start_piece(const char** atts);
    void start_array(const char* element, const char** atts);
    void start_appended(const char** atts);
    void finish_inline_array();
    // Counts the text of the inline array from `pos` to the next '<';
    // returns the position of that '<'.
    int64_t take_array_text(int64_t pos);
    void check_appended();
    void check_binary(const ArrayData& a, const ByteCounts& counts, int64_t held, const char* held_what);
    void check_structure();
    [[nodiscard]] bool structured() const {
        return root_type == "ImageData" || root_type == "RectilinearGrid" || root_type == "StructuredGrid";
    }
    // Keeps the first refusal; it is written once the whole file is known
    // to be well formed.
    void refuse(std::string message) {
        if (refusal_.empty()) refusal_ = std::move(message);
    }
    std::string piece_name() const {
        return strprintf("piece %lld", static_cast<long long>(pieces.empty() ? 0 : pieces.size() - 1));
    }

    const std::string& path_;
    SizesInput& in_;
    const bool piece_file_;
    XML_Parser parser_ = nullptr;
    int64_t fed_ = 0;          // bytes given to the parser
    int64_t feed_end_ = 0;     // the file position after them
    bool text_pending_ = false;
    BinaryLayout layout_;
    int depth_ = 0;
    bool vtk_file_ = false;
    std::string section_;
    int section_index_ = 0;
    std::string refusal_;
    // The array whose inline data is being read, at depth array_depth_.
    int array_depth_ = -1;
    ArrayData inline_;
    bool inline_ascii_ = false;
    int64_t inline_chars_ = 0;
    std::unique_ptr<Base64Counts> inline_base64_;
    // Appended data: the arrays that use it, and where it starts.
    std::vector<ArrayData> appended_;
    bool appended_seen_ = false, appended_encoded_ = false;
    int64_t appended_start_ = 0;
};

void XmlFile::start_root(const char** atts) {
    vtk_file_ = true;
    const char* type = attribute(atts, "type");
    root_type = type ? type : "";
    if (root_type.size() > 1 && root_type[0] == 'P' && root_type != "PolyData") {
        parallel = true;
        root_type.erase(0, 1);
    }
    const char* order = attribute(atts, "byte_order");
    layout_.big_endian = order && std::strcmp(order, "BigEndian") == 0;
    const char* header = attribute(atts, "header_type");
    layout_.word_bytes = header && std::strcmp(header, "UInt64") == 0 ? 8 : 4;
    layout_.compressed = attribute(atts, "compressor") != nullptr;
}

void XmlFile::start_piece(const char** atts) {
    PieceInfo p;
    const std::string number = strprintf("piece %lld", static_cast<long long>(pieces.size()));
    if (structured()) {
        const char* extent = attribute(atts, "Extent");
        if (extent && !parse_extent(extent, p.extent))
            refuse(strprintf("The VTK file %s: %s declares Extent=\"%s\", which is not six integers.\n",
                             path_.c_str(), number.c_str(), extent));
        if (p.extent.given && whole.given && !p.extent.within(whole))
            refuse(strprintf("The VTK file %s: %s has the extent %s, which does not lie within the whole extent %s.\n",
                             path_.c_str(), number.c_str(), p.extent.text().c_str(), whole.text().c_str()));
        p.points = p.extent.points();
        p.cells = p.extent.cells();
    }
    const char* source = attribute(atts, "Source");
    p.source = source ? source : "";
    auto count = [&](const char* key, int64_t& out) {
        const char* v = attribute(atts, key);
        if (!v) return;
        if (!parse_integer(v, out) || out < 0) {
            refuse(strprintf("The VTK file %s: %s declares %s=\"%s\", which is not a count.\n", path_.c_str(),
                             number.c_str(), key, v));
            out = 0;
        }
    };
    if (!structured() && !parallel) {
        count("NumberOfPoints", p.points);
        if (root_type == "PolyData") {
            for (int k = 0; k < 4; ++k) {
                count((std::string("NumberOf") + kCellKinds[k]).c_str(), p.kind_cells[k]);
                p.cells = saturating_add(p.cells, p.kind_cells[k]);
            }
        } else {
            count("NumberOfCells", p.cells);
        }
    }
    pieces.push_back(p);
}

void XmlFile::start_array(const char* element, const char** atts) {
    const char* name_attr = attribute(atts, "Name");
    const char* type_name = attribute(atts, "type");
    ArrayInfo info;
    info.section = section_;
    info.name = name_attr ? name_attr : "";
    info.index = section_index_++;
    std::string describe = strprintf("%s \"%s\" of the %s", element, info.name.c_str(), section_.c_str());
    if (section_ != "FieldData" && !parallel) describe += " of " + piece_name();
    if (!type_name) return;  // VTK reports an array without a type
    info.type = xml_type(type_name);
    if (!info.type) {
        refuse(strprintf("The VTK file %s: %s is of type %s, which is not converted.\n", path_.c_str(),
                         describe.c_str(), type_name));
        return;
    }
    if (const char* comps = attribute(atts, "NumberOfComponents")) {
        if (!parse_integer(comps, info.components) || info.components < 1 || info.components > INT32_MAX) {
            refuse(strprintf("The VTK file %s: %s declares NumberOfComponents=\"%s\", which is not a component "
                             "count (1 to %d).\n",
                             path_.c_str(), describe.c_str(), comps, INT32_MAX));
            return;
        }
    }
    arrays.push_back(info);
    if (parallel || info.type->bits == 0) return;  // declarations hold no data; strings are not checked

    // The tuples the array must hold, from its piece (or its own count).
    int64_t tuples = -1;
    PieceInfo* p = pieces.empty() ? nullptr : &pieces.back();
    if (section_ == "FieldData") {
        if (const char* n = attribute(atts, "NumberOfTuples")) {
            if (!parse_integer(n, tuples) || tuples < 0) {
                refuse(strprintf("The VTK file %s: %s declares NumberOfTuples=\"%s\", which is not a count.\n",
                                 path_.c_str(), describe.c_str(), n));
                return;
            }
        }
    } else if (!p) {
        return;  // an array outside a piece: VTK reports it
    } else if (section_ == "PointData" || section_ == "Points") {
        tuples = p->points;
        if (section_ == "Points") p->has_points_array = true;
        if (section_ == "PointData") p->has_data_array = true;
    } else if (section_ == "CellData") {
        tuples = p->cells;
        p->has_data_array = true;
    } else if (section_ == "Coordinates") {
        if (info.index < 3) tuples = p->extent.length(info.index);
    } else if (section_ == "Cells") {
        if (info.name == "offsets" || info.name == "types" || info.name == "faceoffsets") tuples = p->cells;
        if (info.name == "types") p->has_types_array = true;
    } else {
        for (int k = 0; k < 4; ++k) {
            if (section_ == kCellKinds[k] && info.name == "offsets") {
                tuples = p->kind_cells[k];
                p->has_offsets[k] = true;
            }
        }
    }
    ArrayData a;
    a.describe = describe;
    a.type = info.type;
    if (tuples >= 0) {
        a.values = saturating_mul(tuples, info.components);
        a.declares = strprintf("%lld tuples of %lld components", static_cast<long long>(tuples),
                               static_cast<long long>(info.components));
    }
    const char* format = attribute(atts, "format");
    if (format && std::strcmp(format, "appended") == 0) {
        if (parse_integer(attribute(atts, "offset"), a.offset) && a.offset >= 0) appended_.push_back(a);
        return;  // VTK reports an appended array without an offset
    }
    array_depth_ = depth_;
    // The start tag ends the bytes just given to the parser (which end at
    // a '>'): its text, up to the next '<', is then read here, past the
    // parser, which needs no more than the markup.
    text_pending_ = XML_GetCurrentByteIndex(parser_) + XML_GetCurrentByteCount(parser_) == fed_;
    inline_ = a;
    inline_chars_ = 0;
    inline_ascii_ = !(format && std::strcmp(format, "binary") == 0);
    inline_base64_.reset(inline_ascii_ ? nullptr : new Base64Counts(layout_));
}

// The bytes a number of values of a type take.
int64_t value_bytes(const XmlType* type, int64_t values) {
    return type->bits == 1 ? saturating_add(values, 7) / 8 : saturating_mul(values, type->bits / 8);
}

void XmlFile::check_binary(const ArrayData& a, const ByteCounts& counts, int64_t held, const char* held_what) {
    if (!counts.done()) {
        refuse(strprintf("The VTK file %s: %s has %s of %lld bytes, which end inside the byte counts in front of "
                         "its data.\n",
                         path_.c_str(), a.describe.c_str(), held_what, static_cast<long long>(held)));
        return;
    }
    const int64_t needed = a.values >= 0 ? value_bytes(a.type, a.values) : 0;
    if (counts.uncompressed_bytes() < needed) {
        refuse(strprintf("The VTK file %s: %s declares %s (%lld values of type %s, %lld bytes), but its data holds "
                         "%lld bytes.\n",
                         path_.c_str(), a.describe.c_str(), a.declares.c_str(), static_cast<long long>(a.values),
                         a.type->name, static_cast<long long>(needed),
                         static_cast<long long>(counts.uncompressed_bytes())));
        return;
    }
}

void XmlFile::finish_inline_array() {
    array_depth_ = -1;
    const ArrayData& a = inline_;
    if (inline_ascii_) {
        if (a.values > 0 && saturating_mul(a.values, 2) - 1 > inline_chars_)
            refuse(strprintf("The VTK file %s: %s declares %s (%lld values of type %s), but its %lld bytes of ascii "
                             "data can hold at most %lld.\n",
                             path_.c_str(), a.describe.c_str(), a.declares.c_str(), static_cast<long long>(a.values),
                             a.type->name, static_cast<long long>(inline_chars_),
                             static_cast<long long>((inline_chars_ + 1) / 2)));
        return;
    }
    const Base64Counts& b = *inline_base64_;
    check_binary(a, b.counts, b.bytes(), "binary data");
    if (!b.counts.done()) return;
    const int64_t needed = saturating_add(b.counts.header_bytes(), b.counts.data_bytes());
    if (needed > b.bytes())
        refuse(strprintf("The VTK file %s: %s declares %lld bytes of binary data (%lld with its byte counts), but "
                         "its base64 text decodes to %lld bytes.\n",
                         path_.c_str(), a.describe.c_str(), static_cast<long long>(b.counts.data_bytes()),
                         static_cast<long long>(needed), static_cast<long long>(b.bytes())));
}

void XmlFile::start_appended(const char** atts) {
    const char* encoding = attribute(atts, "encoding");
    appended_encoded_ = encoding && std::strcmp(encoding, "base64") == 0;
    // The data starts after the "_" that follows the start tag, which ends
    // the bytes given to the parser last.
    const int64_t tag_end = feed_end_ - (fed_ - XML_GetCurrentByteIndex(parser_) - XML_GetCurrentByteCount(parser_));
    in_.seek(tag_end);
    int c = in_.get();
    while (c >= 0 && sizes_is_blank(c)) c = in_.get();
    appended_seen_ = c == '_';
    appended_start_ = in_.position();
    XML_StopParser(parser_, XML_FALSE);
}

void XmlFile::check_appended() {
    for (const ArrayData& a : appended_) {
        if (!appended_seen_) return;  // VTK reports appended arrays without appended data
        const int64_t at = saturating_add(appended_start_, a.offset);
        const int64_t held = in_.size() - std::min(at, in_.size());
        ByteCounts raw(layout_);
        Base64Counts encoded(layout_);
        ByteCounts& counts = appended_encoded_ ? encoded.counts : raw;
        // The counts, read a piece at a time (a compressed array's block
        // count is only known from its first words).
        std::string piece;
        for (int64_t pos = at; !counts.done() && pos < in_.size(); pos += static_cast<int64_t>(piece.size())) {
            in_.read_at(pos, 64 * 1024, piece);
            if (piece.empty()) break;
            if (appended_encoded_) {
                encoded.take(piece.data(), piece.size());
            } else {
                for (size_t i = 0; i < piece.size() && !raw.done(); ++i) raw.push(static_cast<unsigned char>(piece[i]));
            }
        }
        check_binary(a, counts, held, appended_encoded_ ? "appended base64 data" : "appended data");
        if (!counts.done()) continue;
        const int64_t stored = saturating_add(counts.header_bytes(), counts.data_bytes());
        const int64_t needed = appended_encoded_ ? base64_chars(stored) : stored;
        if (needed > held)
            refuse(strprintf("The VTK file %s: %s declares %lld bytes of data at offset %lld of the appended data "
                             "(%lld bytes with its byte counts%s), but the file holds %lld bytes from there.\n",
                             path_.c_str(), a.describe.c_str(), static_cast<long long>(counts.data_bytes()),
                             static_cast<long long>(a.offset), static_cast<long long>(stored),
                             appended_encoded_ ? strprintf(", %lld characters in base64", static_cast<long long>(needed)).c_str()
                                               : "",
                             static_cast<long long>(held)));
    }
}

// What the pieces together must have: arrays for what they declare, and,
// structured, points enough to fill the whole extent (VTK's serial readers
// size the data set by it and leave what no piece holds as it finds it).
// A piece file of a parallel file is read for its piece's extent only,
// which check_pieces checks.
void XmlFile::check_structure() {
    int64_t covered = 0;
    bool any_data = false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const PieceInfo& p = pieces[i];
        covered = saturating_add(covered, p.points);
        any_data = any_data || p.has_data_array;
        if (parallel) continue;
        const bool needs_points = root_type == "UnstructuredGrid" || root_type == "PolyData" || root_type == "StructuredGrid";
        if (needs_points && p.points > 0 && !p.has_points_array)
            refuse(strprintf("The VTK file %s: piece %zu declares %lld points but holds no Points array.\n",
                             path_.c_str(), i, static_cast<long long>(p.points)));
        if (root_type == "UnstructuredGrid" && p.cells > 0 && !p.has_types_array)
            refuse(strprintf("The VTK file %s: piece %zu declares %lld cells but holds no cell types.\n",
                             path_.c_str(), i, static_cast<long long>(p.cells)));
        for (int k = 0; root_type == "PolyData" && k < 4; ++k)
            if (p.kind_cells[k] > 0 && !p.has_offsets[k])
                refuse(strprintf("The VTK file %s: piece %zu declares %lld %s but holds no offsets for them.\n",
                                 path_.c_str(), i, static_cast<long long>(p.kind_cells[k]), kCellKinds[k]));
    }
    if (!structured() || !whole.given || piece_file_) return;
    const int64_t points = whole.points();
    if (covered < points)
        refuse(strprintf("The VTK file %s: its whole extent %s holds %lld points, but its pieces hold only %lld.\n",
                         path_.c_str(), whole.text().c_str(), static_cast<long long>(points),
                         static_cast<long long>(covered)));
    // An image needs no arrays; one that holds none is bounded by the size
    // of its file, so that a few bytes cannot declare billions of nodes.
    if (!parallel && root_type == "ImageData" && !any_data && points > in_.size())
        refuse(strprintf("The VTK file %s: its whole extent %s holds %lld points that no point or cell data backs, "
                         "and such a grid may have at most as many points as the file has bytes (%lld).\n",
                         path_.c_str(), whole.text().c_str(), static_cast<long long>(points),
                         static_cast<long long>(in_.size())));
}

void XmlFile::start(const char* name, const char** atts) {
    ++depth_;
    if (depth_ == 1) {
        if (std::strcmp(name, "VTKFile") == 0) start_root(atts);
        return;
    }
    if (!vtk_file_) return;
    if (depth_ == 2 && std::strcmp(name, (parallel ? "P" + root_type : root_type).c_str()) == 0) {
        if (const char* extent = attribute(atts, "WholeExtent"); extent && structured()) {
            if (!parse_extent(extent, whole))
                refuse(strprintf("The VTK file %s: its WholeExtent=\"%s\" is not six integers.\n", path_.c_str(),
                                 extent));
        }
        return;
    }
    if (std::strcmp(name, "Piece") == 0) {
        start_piece(atts);
        section_.clear();
    } else if (std::strcmp(name, "AppendedData") == 0) {
        start_appended(atts);
    } else if (std::strcmp(name, "DataArray") == 0 || std::strcmp(name, "Array") == 0 ||
               std::strcmp(name, "PDataArray") == 0) {
        if (!section_.empty() && array_depth_ < 0) start_array(name, atts);
    } else if (array_depth_ < 0) {
        // A section: PointData, CellData, Points, Coordinates, Cells, Verts
        // ..., FieldData, or their parallel declarations PPointData ...
        section_ = name;
        if (parallel && section_.size() > 1 && section_[0] == 'P' && section_ != "Polys" && section_ != "Points")
            section_.erase(0, 1);
        section_index_ = 0;
    }
}

void XmlFile::end(const char*) {
    if (depth_ == array_depth_) finish_inline_array();
    --depth_;
}

int64_t XmlFile::take_array_text(int64_t pos) {
    in_.seek(pos);
    size_t bytes = 0;
    while (const unsigned char* window = in_.window(bytes)) {
        const void* lt = std::memchr(window, '<', bytes);
        const size_t n = lt ? static_cast<size_t>(static_cast<const unsigned char*>(lt) - window) : bytes;
        text(reinterpret_cast<const char*>(window), static_cast<int>(n));
        in_.advance(n);
        if (lt) break;
    }
    return in_.position();
}

void XmlFile::text(const char* s, int n) {
    if (depth_ != array_depth_) return;  // the text of the array element itself, not of its InformationKey
    if (inline_ascii_)
        inline_chars_ += n;
    else
        inline_base64_->take(s, static_cast<size_t>(n));
}

Status XmlFile::check(bool& well_formed) {
    well_formed = false;
    parser_ = XML_ParserCreate(nullptr);
    if (!parser_) return RC_OK;  // the reader will fail to parse it as well
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_text);
    // The parser is given the file up to each '>' in turn, so that after
    // each piece it has seen every tag that piece ends; the text of an
    // inline array, which may be most of the file, is counted here instead.
    bool parsed = true;
    for (int64_t pos = 0;;) {
        if (text_pending_) {
            text_pending_ = false;
            pos = take_array_text(pos);
        }
        in_.seek(pos);
        size_t bytes = 0;
        const unsigned char* window = in_.window(bytes);
        if (!window) {
            parsed = XML_Parse(parser_, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
            break;
        }
        const void* gt = std::memchr(window, '>', bytes);
        const size_t n = gt ? static_cast<size_t>(static_cast<const unsigned char*>(gt) - window) + 1 : bytes;
        fed_ += static_cast<int64_t>(n);
        feed_end_ = pos + static_cast<int64_t>(n);
        if (XML_Parse(parser_, reinterpret_cast<const char*>(window), static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) {
            parsed = XML_GetErrorCode(parser_) == XML_ERROR_ABORTED;  // stopped at the appended data
            break;
        }
        pos = feed_end_;
    }
    XML_ParserFree(parser_);
    parser_ = nullptr;
    if (!parsed || !vtk_file_) return RC_OK;
    well_formed = true;
    check_appended();
    check_structure();
    if (refusal_.empty()) return RC_OK;
    log_message(LOG_ERROR, "%s", refusal_.c_str());
    return RC_ERROR;
}

// A parallel file's pieces: each a file of its own, holding the declared
// arrays with their declared types and sizes, within the piece's extent.
Status check_pieces(const std::string& path, const XmlFile& whole) {
    // A process of several that reads only its pieces of unstructured data
    // (vtk_held.h) checks only those.
    int64_t first = 0, end = static_cast<int64_t>(whole.pieces.size());
    if (const VtkPieceScope* pieces = VtkPieceScope::current();
        pieces && (whole.root_type == "UnstructuredGrid" || whole.root_type == "PolyData"))
        vtk_pieces_of(end, pieces->piece(), pieces->pieces(), first, end);
    for (size_t i = static_cast<size_t>(first); i < static_cast<size_t>(end); ++i) {
        const PieceInfo& declared = whole.pieces[i];
        if (declared.source.empty()) continue;
        const std::string file = vtk_path_beside(path, declared.source);
        SizesInput in;
        if (!in.open(file)) continue;  // named by the caller
        XmlFile piece(file, in, true);
        bool well_formed = false;
        if (piece.check(well_formed) != RC_OK) return RC_ERROR;
        if (!well_formed) continue;  // VTK reports it
        if (declared.extent.given && piece.whole.given && !declared.extent.within(piece.whole)) {
            log_message(LOG_ERROR,
                        "The VTK file %s: piece %zu has the extent %s, but its file %s holds the extent %s.\n",
                        path.c_str(), i, declared.extent.text().c_str(), file.c_str(), piece.whole.text().c_str());
            return RC_ERROR;
        }
        if (declared.extent.given && piece.whole.given) {
            int64_t held = 0;
            for (const PieceInfo& p : piece.pieces) held = saturating_add(held, p.extent.intersection(declared.extent).points());
            if (held < declared.extent.points()) {
                log_message(LOG_ERROR,
                            "The VTK file %s: piece %zu has the extent %s of %lld points, but the pieces of its file %s "
                            "hold only %lld of them.\n",
                            path.c_str(), i, declared.extent.text().c_str(),
                            static_cast<long long>(declared.extent.points()), file.c_str(), static_cast<long long>(held));
                return RC_ERROR;
            }
        }
        for (const ArrayInfo& d : whole.arrays) {
            for (const ArrayInfo& a : piece.arrays) {
                const bool same = a.section == d.section &&
                                  (d.section == "Points" || d.section == "Coordinates" ? a.index == d.index
                                                                                         : a.name == d.name);
                if (!same || !a.type || !d.type || (a.type == d.type && a.components == d.components)) continue;
                log_message(LOG_ERROR,
                            "The VTK file %s: piece %zu (%s) holds the %s array \"%s\" as %lld components of type "
                            "%s, but the parallel file declares %lld components of type %s.\n",
                            path.c_str(), i, file.c_str(), d.section.c_str(), a.name.c_str(),
                            static_cast<long long>(a.components), a.type->name,
                            static_cast<long long>(d.components), d.type->name);
                return RC_ERROR;
            }
        }
    }
    return RC_OK;
}

}  // namespace

Status vtk_xml_declared_sizes(const std::string& path) {
    SizesInput in;
    if (!in.open(path)) return RC_OK;  // the reader names a file it cannot open
    XmlFile file(path, in);
    bool well_formed = false;
    if (file.check(well_formed) != RC_OK) return RC_ERROR;
    if (!well_formed || !file.parallel) return RC_OK;
    return check_pieces(path, file);
}
