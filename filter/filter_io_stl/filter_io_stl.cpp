// STL input: ascii and binary triangle surfaces.
//
// Both readers only fill m_coords (nine floats per facet: the x, y, z of its
// three vertices) and m_nfacets; setup_stl_geom then makes every facet a
// triangle with three nodes of its own (vertices are never merged).
//
// Ascii STL, one keyword per line (leading blanks and tabs, any case, any
// blanks between "facet" and "normal" or "outer" and "loop", LF or CRLF line
// ends):
//   solid <name>
//     facet normal <nx> <ny> <nz>
//       outer loop
//         vertex <x> <y> <z>          x 3
//       endloop
//     endfacet
//   endsolid <name>
//
// Binary STL, little-endian:
//   header      80 bytes (free text; may itself begin with "solid")
//   count       uint32
//   per facet   normal 3 x float32, vertices 9 x float32, attribute 2 bytes
// so a file of n facets is at least 84 + 50 n bytes long.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/step_values.h"
#include "filter_io_stl.h"
#include "io/binary_records.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

constexpr int64_t kHeaderBytes = 80;
constexpr int64_t kFacetBytes = 50;
// Node numbers are 32-bit: three nodes per facet must stay below 2^31.
constexpr int64_t kMaxFacets = INT32_MAX / 3;

// ---------------------------------------------------------------------------
// Lines of an ascii file
// ---------------------------------------------------------------------------

// Reads lines of any length without their line end ("\n" or "\r\n") and
// notes whether the file holds a zero byte, which no text file does.
class StlLineReader {
public:
    explicit StlLineReader(std::FILE* file) : file_(file), buffer_(1 << 16) {}

    // Where the next line starts, in bytes from where the reading started.
    [[nodiscard]] int64_t consumed() const { return consumed_; }

    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (pos_ == end_) {
                end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
                pos_ = 0;
                if (end_ == 0) break;
            }
            any = true;
            const char* start = buffer_.data() + pos_;
            const void* nl = std::memchr(start, '\n', end_ - pos_);
            const size_t n = nl ? static_cast<const char*>(nl) - start : end_ - pos_;
            line.append(start, n);
            pos_ += n;
            consumed_ += static_cast<int64_t>(n);
            if (nl) {
                ++pos_;
                ++consumed_;
                break;
            }
        }
        if (!any) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first_line_) {
            first_line_ = false;
            if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // UTF-8 byte-order mark
        }
        if (line.find('\0') != std::string::npos) saw_zero_byte_ = true;
        return true;
    }

    void restart() {
        std::rewind(file_);
        pos_ = end_ = 0;
        consumed_ = 0;
        first_line_ = true;
    }
    // Reads on from `offset` of the file, a line there being no first line.
    bool start_at(int64_t offset) {
        pos_ = end_ = 0;
        consumed_ = 0;
        first_line_ = offset == 0;
        return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
    }
    bool saw_zero_byte() const { return saw_zero_byte_; }

private:
    std::FILE* file_;
    std::vector<char> buffer_;
    size_t pos_ = 0, end_ = 0;
    int64_t consumed_ = 0;
    bool first_line_ = true;
    bool saw_zero_byte_ = false;
};

// ---------------------------------------------------------------------------
// Keywords
// ---------------------------------------------------------------------------

enum class Keyword { None, Vertex, FacetNormal, EndLoop, EndFacet, OuterLoop, Solid, EndSolid };

struct KeywordName {
    const char* text;
    Keyword keyword;
};

// Tested in this order; a line is recognised by the first one it begins with.
constexpr KeywordName kKeywords[] = {
    {"vertex", Keyword::Vertex},   {"facet normal", Keyword::FacetNormal}, {"endloop", Keyword::EndLoop},
    {"endfacet", Keyword::EndFacet}, {"outer loop", Keyword::OuterLoop},   {"solid", Keyword::Solid},
    {"endsolid", Keyword::EndSolid},
};

size_t first_non_blank(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i;
}

// Where the keyword ends when the line holds it at `at`, in any case and
// with any run of blanks and tabs between its two words ("facet  normal");
// npos otherwise.
size_t keyword_end(const std::string& line, size_t at, const char* word) {
    size_t i = at;
    for (const char* w = word; *w; ++w) {
        if (*w == ' ') {
            if (i == line.size() || (line[i] != ' ' && line[i] != '\t')) return std::string::npos;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            continue;
        }
        if (i == line.size() || std::tolower(static_cast<unsigned char>(line[i])) != *w) return std::string::npos;
        ++i;
    }
    return i;
}

// The keyword a line begins with (after its leading blanks), and where the
// text after it starts.
Keyword keyword_of(const std::string& line, size_t* rest = nullptr) {
    const size_t at = first_non_blank(line);
    for (const KeywordName& k : kKeywords) {
        const size_t end = keyword_end(line, at, k.text);
        if (end != std::string::npos) {
            if (rest) *rest = end;
            return k.keyword;
        }
    }
    return Keyword::None;
}

// The three numbers after "vertex", split at blanks and tabs.  "nan",
// "inf" or a number beyond the float range is no coordinate: it would end up
// in the bounding box of the whole surface.
enum class VertexLine { Ok, NotThreeNumbers, NotFinite };

VertexLine parse_vertex(const std::string& line, size_t rest, float xyz[3]) {
    const char* p = line.c_str() + rest;
    bool finite = true;
    for (int a = 0; a < 3; ++a) {
        while (*p == ' ' || *p == '\t') ++p;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || (*end != '\0' && *end != ' ' && *end != '\t')) return VertexLine::NotThreeNumbers;
        xyz[a] = static_cast<float>(v);
        finite = finite && std::isfinite(xyz[a]);
        p = end;
    }
    return finite ? VertexLine::Ok : VertexLine::NotFinite;
}

// ---------------------------------------------------------------------------
// Ascii reader
// ---------------------------------------------------------------------------

struct AsciiRead {
    std::FILE* file = nullptr;
    std::string path;
    int64_t facets_done = 0;

    ~AsciiRead() {
        if (file) std::fclose(file);
    }
    // The closing failure message, with nine floats per completed facet.
    Status fail() {
        log_message(LOG_ERROR, "ERROR: The stl_ascii_read function did not execute correctly:%i   .\n",
                    static_cast<int>(9 * facets_done));
        return RC_ERROR;
    }
};

// A binary STL file: a zero byte in the header or facet count, or a size of
// exactly 84 + 50 n for the count n that its bytes 80..83 give.
bool looks_binary(std::FILE* file, int64_t size) {
    unsigned char head[84];
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    if (std::memchr(head, 0, n)) return true;
    if (n < sizeof head) return false;
    uint32_t count = 0;
    std::memcpy(&count, head + kHeaderBytes, 4);
    return int64_t{count} > 0 && 84 + kFacetBytes * int64_t{count} == size;
}

// Lines that begin with "facet normal".
bool count_facets(StlLineReader& lines, AsciiRead& r, int64_t& count) {
    std::string line;
    count = 0;
    while (lines.next(line))
        if (keyword_of(line) == Keyword::FacetNormal) ++count;
    if (lines.saw_zero_byte()) {
        log_message(LOG_ERROR, "ERROR: %s holds zero bytes: it is a binary STL file, not an ascii one.\n",
                    r.path.c_str());
        return false;
    }
    if (count == 0) {
        log_message(LOG_ERROR, "ERROR: %s holds no \"facet normal\" line, so there is no facet to convert.\n",
                    r.path.c_str());
        return false;
    }
    if (count > kMaxFacets) {
        log_message(LOG_ERROR, "ERROR: %s holds %lld facets; at most %lld can be converted.\n", r.path.c_str(),
                    static_cast<long long>(count), static_cast<long long>(kMaxFacets));
        return false;
    }
    return true;
}

// The lines of one facet, after its "facet normal" line, up to "endfacet".
bool read_facet(StlInput& in, StlLineReader& lines, AsciiRead& r) {
    ConvertState& g = in.c.state;
    float* dest = g.m_coords.data() + 9 * r.facets_done;
    int vertices = 0;
    std::string line;
    while (lines.next(line)) {
        size_t rest = 0;
        switch (keyword_of(line, &rest)) {
        case Keyword::Vertex: {
            float xyz[3];
            const VertexLine parsed = parse_vertex(line, rest, xyz);
            if (parsed != VertexLine::Ok) {
                log_message(LOG_ERROR, "ERROR: facet %lld of %s: the vertex line \"%s\" %s.\n",
                            static_cast<long long>(r.facets_done + 1), r.path.c_str(), line.c_str(),
                            parsed == VertexLine::NotFinite ? "holds a coordinate that is not a finite number"
                                                            : "does not hold three numbers");
                return false;
            }
            if (vertices == 3) {
                log_message(LOG_ERROR, "ERROR: facet %lld of %s has more than three vertices.\n",
                            static_cast<long long>(r.facets_done + 1), r.path.c_str());
                return false;
            }
            std::copy(xyz, xyz + 3, dest + 3 * vertices);
            ++vertices;
            break;
        }
        case Keyword::EndFacet:
            if (vertices != 3) {
                log_message(LOG_ERROR, "ERROR: facet %lld of %s has %d vertices; a facet needs three.\n",
                            static_cast<long long>(r.facets_done + 1), r.path.c_str(), vertices);
                return false;
            }
            ++r.facets_done;
            return true;
        case Keyword::EndSolid:
            log_message(LOG_ERROR, "Unexpected 'endsolid'\n");
            return false;
        default:
            break;  // "outer loop", "endloop" and anything else inside a facet
        }
    }
    log_message(LOG_ERROR, "Unexpected end of file\n");
    return false;
}

// The outer level: the facets of every solid up to the end of the file (CAD
// exports write one "solid ... endsolid" per part; their facets make one
// surface).
bool read_facets(StlInput& in, StlLineReader& lines, AsciiRead& r) {
    std::string line;
    while (lines.next(line)) {
        switch (keyword_of(line)) {
        case Keyword::FacetNormal:
            if (r.facets_done >= in.m_nfacets) {
                log_message(LOG_ERROR, "ERROR: %s changed while it was read: more facets than the %d counted.\n",
                            r.path.c_str(), in.m_nfacets);
                return false;
            }
            if (!read_facet(in, lines, r)) return false;
            break;
        case Keyword::EndSolid:
            break;  // another solid may follow
        case Keyword::None: {
            const size_t at = first_non_blank(line);
            if (at == line.size() || line[at] == '#') break;  // empty line or comment
            log_message(LOG_INFO, " Bad STL command in facet  %s.\n", line.c_str());
            return false;
        }
        default:
            break;  // "solid", "vertex", "outer loop", ... outside a facet
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Binary reader
// ---------------------------------------------------------------------------

// Copies the vertices of `count` facet records (50 bytes each) into dest.
void unpack_facets(const unsigned char* records, int64_t count, float* dest) {
    for (int64_t f = 0; f < count; ++f) std::memcpy(dest + 9 * f, records + kFacetBytes * f + 12, 36);
}

// Facets [first_facet, first_facet + facets) of the file, which stands at
// the first of them, into m_coords.
bool read_facet_records(StlInput& in, RecordFile& file, const std::string& path, int64_t first_facet,
                        int64_t facets) {
    ConvertState& g = in.c.state;
    constexpr int64_t kChunk = 16384;
    // Chunks of facets, never more than the share holds.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::clamp<int64_t>(facets, 0, kChunk) * kFacetBytes));
    for (int64_t done = 0; done < facets;) {
        const int64_t n = std::min(kChunk, facets - done);
        if (!file.read_in_record(buffer.data(), n * kFacetBytes, "the facets")) {
            log_message(LOG_ERROR, "%s: the file ends inside facet %lld of %d.\n", path.c_str(),
                        static_cast<long long>(first_facet + done + 1), in.m_nfacets);
            return false;
        }
        float* first = g.m_coords.data() + 9 * done;
        unpack_facets(buffer.data(), n, first);
        const float* bad = std::find_if(first, first + 9 * n, [](float v) { return !std::isfinite(v); });
        if (bad != first + 9 * n) {
            log_message(LOG_ERROR, "%s: a vertex of facet %lld is not a finite number.\n", path.c_str(),
                        static_cast<long long>(first_facet + done + (bad - first) / 9 + 1));
            return false;
        }
        done += n;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Ascii shares
// ---------------------------------------------------------------------------
//
// Process r of R reads the bytes [S r / R, S (r + 1) / R) of a file of S
// bytes: the facets whose "facet normal" line starts there, each read to
// its "endfacet" wherever that lies, and the lines between them.  It starts
// at the first "facet normal" line that starts in its bytes (process 0 at
// the start of the file) and stops before the first one that starts behind
// them, where the next process starts: every line is read by one process.
// A share whose text is anything but well-formed facets and the lines a
// reading of the whole passes over is not read in shares: every process
// then reads the file whole, which reports what is wrong as it always does.

// The facets of a share that ends at `end`, their vertices appended to
// coords (nine floats a facet); false when the text is not as a reading of
// the whole accepts it.  The lines start at base + lines.consumed().
bool read_share_facets(StlLineReader& lines, int64_t base, int64_t end, bool from_start, std::vector<float>& coords) {
    std::string line;
    int64_t at = base;  // where `line` starts
    // To the first "facet normal" line of the share.
    bool pending = false;
    if (!from_start) {
        for (;;) {
            at = base + lines.consumed();
            if (!lines.next(line)) return !lines.saw_zero_byte();
            if (keyword_of(line) == Keyword::FacetNormal) break;
        }
        pending = true;
    }
    bool in_facet = false;
    int vertices = 0;
    float facet[9];
    for (;;) {
        if (!pending) {
            at = base + lines.consumed();
            if (!lines.next(line)) break;
        }
        pending = false;
        size_t rest = 0;
        const Keyword k = keyword_of(line, &rest);
        if (!in_facet) {
            if (k == Keyword::FacetNormal) {
                if (at >= end) break;  // the next share's first facet
                in_facet = true;
                vertices = 0;
            } else if (k == Keyword::None) {
                const size_t first = first_non_blank(line);
                if (first != line.size() && line[first] != '#') return false;  // a bad command
            }
            continue;
        }
        switch (k) {
            case Keyword::Vertex:
                if (vertices == 3 || parse_vertex(line, rest, facet + 3 * vertices) != VertexLine::Ok) return false;
                ++vertices;
                break;
            case Keyword::EndFacet:
                if (vertices != 3) return false;
                coords.insert(coords.end(), facet, facet + 9);
                in_facet = false;
                break;
            case Keyword::EndSolid:
            case Keyword::FacetNormal:  // counted, but never read as a facet
                return false;
            default:
                break;
        }
    }
    return !in_facet && !lines.saw_zero_byte();
}

template <typename T>
bool alloc(std::vector<T>& v, int64_t n) {
    try {
        v.assign(static_cast<size_t>(n), T{});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The surface file: geom_file in the pass's input directory.
std::string stl_file_path(const Conversion& c) { return path_join(c.pass.in_dir, c.param.geom_file); }

}  // namespace

Status stl_ascii_read_geom(StlInput& in) {
    ConvertState& g = in.c.state;
    AsciiRead r;
    r.path = stl_file_path(in.c);
    // Binary mode: CRLF line ends are handled by the line reader.
    r.file = open_input_file(r.path, "rb");
    if (!r.file) {
        log_message(LOG_ERROR, "ERROR: Can't open the STL ASCII input file: %s\n", r.path.c_str());
        return r.fail();
    }
    if (looks_binary(r.file, file_size(r.file))) {
        log_message(LOG_ERROR, "ERROR: %s is a binary STL file, not an ascii one (use stl_bin_file).\n",
                    r.path.c_str());
        return r.fail();
    }
    StlLineReader lines(r.file);
    int64_t count = 0;
    if (!count_facets(lines, r, count)) return r.fail();
    in.m_nfacets = static_cast<int32_t>(count);
    if (!alloc(g.m_coords, 9 * count)) {
        log_message(LOG_ERROR,
                    "ERROR: Allocating memory for the coordinates array size in function stl_ascii_read_geom %lld\n",
                    static_cast<long long>(52 * count));
        return r.fail();
    }
    lines.restart();
    log_message(LOG_INFO, "Preliminary facet Count :%i   .\n", in.m_nfacets);
    if (!read_facets(in, lines, r)) return r.fail();
    if (r.facets_done != in.m_nfacets) {
        log_message(LOG_ERROR,
                    "ERROR: %s holds %d \"facet normal\" lines, but %lld facets were read (the file changed "
                    "while it was read).\n",
                    r.path.c_str(), in.m_nfacets, static_cast<long long>(r.facets_done));
        return r.fail();
    }
    log_message(LOG_INFO, "Extracted %i facets %i .\n", static_cast<int>(r.facets_done), in.m_nfacets);
    return RC_OK;
}

Status stl_bin_read_geom(StlInput& in, MeshShare* share) {
    ConvertState& g = in.c.state;
    const std::string path = stl_file_path(in.c);
    RecordFile file;
    if (!file.open(path)) {
        log_message(LOG_ERROR, "Can't STL Binary input: %s\n", path.c_str());
        return RC_ERROR;
    }
    file.set_quiet(true);  // a short file is reported below, in the format's terms
    const int64_t size = file.size();
    char header[kHeaderBytes + 1] = {0};
    uint32_t count = 0;
    if (size < kHeaderBytes + 4 || !file.read_in_record(header, kHeaderBytes, "the header") ||
        !file.read_values(&count, 1, "the facet count")) {
        log_message(LOG_ERROR, "%s is too short for a binary STL file: %lld bytes, at least 84 are needed.\n",
                    path.c_str(), static_cast<long long>(size));
        return RC_ERROR;
    }
    log_message(LOG_INFO, "Header : %s\n", header);
    log_message(LOG_INFO, "Number of facets : %i \n", static_cast<int32_t>(count));
    // The count decides the allocation, so it must agree with the file first.
    const int64_t needed = kHeaderBytes + 4 + kFacetBytes * int64_t{count};
    if (needed > size) {
        log_message(LOG_ERROR,
                    "%s: the header gives %lld facets, which need %lld bytes, but the file holds %lld bytes (a "
                    "truncated file, or an ascii STL file given as stl_bin_file).\n",
                    path.c_str(), static_cast<long long>(count), static_cast<long long>(needed),
                    static_cast<long long>(size));
        return RC_ERROR;
    }
    if (count == 0 || count > kMaxFacets) {
        log_message(LOG_ERROR, "%s: the header gives %lld facets; 1 to %lld can be converted.\n", path.c_str(),
                    static_cast<long long>(count), static_cast<long long>(kMaxFacets));
        return RC_ERROR;
    }
    in.m_nfacets = static_cast<int32_t>(count);
    // A share: its run of the facets, whose three vertices are its nodes.
    int64_t first = 0, facets = count;
    if (share) {
        share_range(count, share->processes, share->rank, first, facets);
        share->elements = count;
        share->nodes = share->connections = 3 * int64_t{count};
        share->first_element = first;
        share->element_count = facets;
        share->first_node = 3 * first;
        share->node_count = 3 * facets;
        if (!file.seek(kHeaderBytes + 4 + kFacetBytes * first, "the facets")) return RC_ERROR;
    }
    if (!alloc(g.m_coords, 9 * facets)) {
        log_message(LOG_ERROR, "Error, allocating memory for the coordinates array size %lld\n",
                    static_cast<long long>(52 * facets));
        return RC_ERROR;
    }
    if (read_facet_records(in, file, path, first, facets)) return RC_OK;
    release_array(g.m_coords);  // nothing half read is kept
    return RC_ERROR;
}

Status setup_stl_geom(StlInput& in) {
    ConvertState& g = in.c.state;
    const int64_t facets = in.m_nfacets;
    const int64_t nodes = 3 * facets;
    if (facets <= 0 || static_cast<int64_t>(g.m_coords.size()) < 3 * nodes) {
        log_message(LOG_ERROR, "setup_stl_geom: no facets have been read.\n");
        return RC_ERROR;
    }
    in.c.state.m_several_types = 0;
    g.m_nelements = facets;
    g.m_elemcoms = 3;
    g.m_element_type = ELEM_TRIANGLE;
    g.m_nnodes = g.m_connectsize = nodes;
    g.m_nkinds = 1;
    if (!alloc(g.m_nullflag, 1) || !alloc(g.m_nulldata, g.m_nkinds)) {
        log_message(LOG_ERROR, "can not allocate memory(nulldatas).\n");
        return RC_ERROR;
    }

    log_message(LOG_INFO, "Try to allocate %i (m_ids).\n", static_cast<int>(nodes));
    if (!alloc(g.m_ids, nodes)) {
        log_message(LOG_ERROR, "can not allocate memory for m_ids in function setup_stl_geom .\n");
        return RC_ERROR;
    }
    set_box_of_nodes(g, nodes);
    for (int64_t i = 0; i < nodes; ++i) g.m_ids[i] = static_cast<int32_t>(i + 1);

    if (!alloc(g.m_elemids, facets) || !alloc(g.m_materials, facets) || !alloc(g.m_elemtypes, facets) ||
        !alloc(g.m_connections.owned(), nodes)) {
        log_message(LOG_ERROR, "Can not allocate memory for m_connections in function setup_stl_geom.\n");
        return RC_ERROR;
    }
    for (int64_t f = 0; f < facets; ++f) {
        g.m_elemids[f] = static_cast<int32_t>(f);
        g.m_elemtypes[f] = ELEM_TRIANGLE;
        for (int v = 0; v < 3; ++v) g.m_connections[3 * f + v] = static_cast<int32_t>(3 * f + v + 1);
    }
    g.m_types[ELEM_TRIANGLE] = in.m_nfacets;
    log_message(LOG_INFO, "NUMBER OF FACETS: %i\n", in.m_nfacets);
    in.c.nodesearch = 0;

    log_message(LOG_INFO, "|||| max -> %8.2f, %8.2f, %8.2f\n", g.m_max[0], g.m_max[1], g.m_max[2]);
    log_message(LOG_INFO, "|||| min -> %8.2f, %8.2f, %8.2f\n", g.m_min[0], g.m_min[1], g.m_min[2]);
    log_message(LOG_INFO, "|||| m_nelements       : %10d\n", static_cast<int>(g.m_nelements));
    log_message(LOG_INFO, "|||| m_connectsize     : %10d\n", static_cast<int>(g.m_connectsize));
    log_element_type_counts(g.m_types);
    return RC_OK;
}

// ---------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------

ShareRead StlReader::read_geometry_share(Conversion& c, MeshShare& share, std::string& why) {
    if (ascii_) return read_ascii_share(c, share, why);
    log_message(LOG_INFO, "INPUT IS STL BINARY.\n");
    if (!stl_bin_read_geom(*in_, &share)) {
        log_message(LOG_ERROR, "stl_bin_read_geom error in filter_convert .\n");
        return ShareRead::failed;
    }
    log_message(LOG_INFO, "INPUT IS STL.\n");
    return share_surface(c, share);
}

ShareRead StlReader::read_ascii_share(Conversion& c, MeshShare& share, std::string& why) {
    log_message(LOG_INFO, "INPUT IS STL ASCII.\n");
    const std::string path = stl_file_path(c);
    why = "its text is read whole where a share of it is not well formed";
    std::FILE* file = open_input_file(path, "rb");
    if (!file) return ShareRead::whole;
    const int64_t size = file_size(file);
    if (looks_binary(file, size)) {
        std::fclose(file);
        return ShareRead::whole;
    }
    int64_t begin = 0, bytes = 0;
    share_range(size, share.processes, share.rank, begin, bytes);
    StlLineReader lines(file);
    std::string partial;
    // From the first line that starts in the share's bytes: behind the line
    // that holds the byte before them.
    const int64_t base = begin == 0 ? 0 : begin - 1;
    bool ok = lines.start_at(base) && (begin == 0 || lines.next(partial));
    std::vector<float>& coords = c.state.m_coords;
    try {
        ok = ok && read_share_facets(lines, base, begin + bytes, begin == 0, coords);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    std::fclose(file);
    if (!ok) return ShareRead::whole;
    why.clear();
    share.found = static_cast<int64_t>(coords.size()) / 9;
    return ShareRead::read;
}

ShareRead StlReader::finish_geometry_share(Conversion& c, MeshShare& share, std::string& why) {
    if (!ascii_) return ShareRead::read;
    // The facets of every share are counted: the share's place among them.
    if (share.found_total == 0 || share.found_total > kMaxFacets) {
        why = "its facets are counted by a reading of the whole";
        return ShareRead::whole;
    }
    in_->m_nfacets = static_cast<int32_t>(share.found_total);
    share.elements = share.found_total;
    share.nodes = share.connections = 3 * share.found_total;
    share.first_element = share.found_before;
    share.element_count = share.found;
    share.first_node = 3 * share.found_before;
    share.node_count = 3 * share.found;
    log_message(LOG_INFO, "Preliminary facet Count :%i   .\n", in_->m_nfacets);
    log_message(LOG_INFO, "Extracted %i facets %i .\n", in_->m_nfacets, in_->m_nfacets);
    log_message(LOG_INFO, "INPUT IS STL.\n");
    return share_surface(c, share);
}

ShareRead StlReader::share_surface(Conversion& c, MeshShare& share) {
    // The share's facets are triangles of nodes of their own: their corners
    // are the nodes' numbers in the whole surface.
    ConvertState& g = c.state;
    g.m_several_types = 0;
    g.m_nnodes = share.node_count;
    g.m_nelements = share.element_count;
    g.m_elemcoms = 3;
    g.m_element_type = ELEM_TRIANGLE;
    g.m_connectsize = share.node_count;
    g.m_nkinds = 1;
    g.m_types[ELEM_TRIANGLE] = in_->m_nfacets;
    share.type_counts.fill(0);
    share.type_counts[ELEM_TRIANGLE] = share.element_count;
    std::vector<int32_t>& connections = g.m_connections.owned();
    if (!alloc(g.m_nullflag, 1) || !alloc(g.m_nulldata, 1) || !alloc(connections, share.node_count)) {
        log_message(LOG_ERROR, "can not allocate memory(nulldatas).\n");
        return ShareRead::failed;
    }
    for (int64_t i = 0; i < share.node_count; ++i) connections[static_cast<size_t>(i)] = static_cast<int32_t>(share.first_node + i + 1);
    c.nodesearch = 0;
    // The lines of the whole surface, its box once the processes have put
    // it together.
    log_message(LOG_INFO, "Try to allocate %i (m_ids).\n", static_cast<int>(share.nodes));
    log_message(LOG_INFO, "NUMBER OF FACETS: %i\n", in_->m_nfacets);
    log_later(LOG_INFO, [&g] { return strprintf("|||| max -> %8.2f, %8.2f, %8.2f\n", g.m_max[0], g.m_max[1], g.m_max[2]); });
    log_later(LOG_INFO, [&g] { return strprintf("|||| min -> %8.2f, %8.2f, %8.2f\n", g.m_min[0], g.m_min[1], g.m_min[2]); });
    log_message(LOG_INFO, "|||| m_nelements       : %10d\n", static_cast<int>(share.elements));
    log_message(LOG_INFO, "|||| m_connectsize     : %10d\n", static_cast<int>(share.connections));
    log_element_type_counts(g.m_types);
    return ShareRead::read;
}

Status StlReader::read_step_share(Conversion&, int, MeshShare& share, std::vector<float>& values,
                                  std::vector<float>&) {
    log_message(LOG_INFO, "ENTER STL BRANCH.\n");
    try {
        values.assign(static_cast<size_t>(share.node_count), std::numeric_limits<float>::min());
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(values).\n");
        return RC_ERROR;
    }
    return RC_OK;
}

GeometryResult StlReader::read_geometry(Conversion&) {
    log_message(LOG_INFO, ascii_ ? "INPUT IS STL ASCII.\n" : "INPUT IS STL BINARY.\n");
    if (!(ascii_ ? stl_ascii_read_geom(*in_) : stl_bin_read_geom(*in_, nullptr))) {
        log_message(LOG_ERROR, ascii_ ? "stl_ascii_read_geom error in filter_convert .\n"
                                      : "stl_bin_read_geom error in filter_convert .\n");
        return GeometryResult::failed;
    }
    log_message(LOG_INFO, "INPUT IS STL.\n");
    if (setup_stl_geom(*in_)) return GeometryResult::ok;
    log_message(LOG_ERROR, "setup_stl_geom error.\n");
    return GeometryResult::failed;
}

// STL surfaces carry no variables: every node gets the smallest positive
// normal float, and the step's range in the summary says so (a range of
// 0 .. 0 would describe values that no node holds).
Status StlReader::read_step(Conversion& c, int step) {
    ConvertState& s = c.state;
    log_message(LOG_INFO, "ENTER STL BRANCH.\n");
    const float tiny = std::numeric_limits<float>::min();
    std::vector<float>& values = s.m_values.owned();
    std::fill(values.begin(), values.begin() + s.m_nnodes, tiny);
    store_kind_range(s, c.step_row(step), 0, tiny, tiny);
    return RC_OK;
}
