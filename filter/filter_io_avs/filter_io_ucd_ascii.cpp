// AVS UCD ascii input: the multi-step step-list file and the classic
// single-step file.
//
// Multi-step layout (non-skipped lines, in order):
//   <step count>
//   data_geom | data | geom        every block holds geometry / only block 1
//                                  does / mode "geom" (block 1 only as well)
//   ... step1 ...                  block line: any line holding "step<n>"
//   <nnodes> <nelements>           geometry section (where the block has one)
//   <id> <x> <y> <z>               x nnodes
//   <id> <material> <type> <node ids ...>   x nelements
//   <node kinds> <element kinds>   data section
//   <ncomp> <veclen ...>           node data, when node kinds > 0:
//   <name>,<unit>                  x ncomp
//   <id> <values ...>              x nnodes, in the order of the node lines
//   (the same for the element data, x nelements)
//   ... step2 ...
//
// Classic single-step layout: the first non-skipped line holds five
// integers (nodes, cells, node kinds, cell kinds, model kinds) and doubles
// as the geometry header; the node data and then the cell data follow the
// geometry without a header line of their own; model data are ignored.
//
// Empty lines and lines that begin with "#" are skipped everywhere.  Fields
// are separated by blanks; in node, element and data lines tabs separate
// fields too.  Integers are the leading decimal integer of a field ("001"
// is 1, "12.7" is 12), reals are read in double precision and narrowed to
// float, and connectivity entries are read as reals and truncated -- all as
// the C library reads them (text_numbers.h).
//
// The step-list file stays open between the geometry phase and the steps;
// steps are found by reading forward, so they must be asked for in
// increasing order.
//
// The node, element and value lines, which are nearly all of a file, are
// parsed a stretch of the file at a time by the threads, each taking a
// chunk of whole lines (parse_lines); a failure is reported for the first
// failing line of the file, with its number, as a reading line by line
// finds it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/step_values.h"
#include "filter_io_ucd.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "io/text_numbers.h"
#include "parallel/parallel_work.h"

namespace {

// ---------------------------------------------------------------------------
// The open step-list file
// ---------------------------------------------------------------------------

bool file_is_open(UcdAsciiFile& ucd) {
    if (ucd.text.is_open()) return true;
    log_message(LOG_ERROR, "Can't open file : %s\n", ucd.path.c_str());
    return false;
}

// Where the next line starts, in bytes from the start of the file.
int64_t position(UcdAsciiFile& ucd) { return ucd.text.position(); }

int64_t bytes_left(UcdAsciiFile& ucd) { return ucd.size - position(ucd); }

bool is_skipped(std::string_view line) {
    return line.empty() || line[0] == '\n' || line[0] == '#' || (line.size() == 2 && line[0] == '\r' && line[1] == '\n');
}

// The next line that is not empty and not a comment; false at the end of
// the file.  *start receives where the line begins.
bool next_content_line(UcdAsciiFile& ucd, std::string_view& line, int64_t* start = nullptr) {
    for (;;) {
        const int64_t here = position(ucd);
        if (!ucd.text.next(line)) return false;
        ++ucd.line_no;
        if (is_skipped(line)) continue;
        if (start) *start = here;
        ++ucd.content_no;
        return true;
    }
}

void rewind_file(UcdAsciiFile& ucd) {
    (void)ucd.text.seek(0);
    ucd.line_no = 0;
}

// ---------------------------------------------------------------------------
// Fields and numbers
// ---------------------------------------------------------------------------

bool is_separator(char c, bool tabs_separate) {
    return c == ' ' || c == '\n' || c == '\r' || (tabs_separate && c == '\t');
}

// The fields of a line, one after the other: split at blanks (and tabs when
// tabs separate), the line end never part of a field.  A field is read up to
// a NUL byte in it, as the C library reads a string.
class FieldCursor {
public:
    FieldCursor(std::string_view line, bool tabs_separate)
        : p_(line.data()), end_(line.data() + line.size()), tabs_(tabs_separate) {}
    bool next(std::string_view& field) {
        while (p_ < end_ && is_separator(*p_, tabs_)) ++p_;
        if (p_ >= end_) return false;
        const char* begin = p_;
        const char* nul = nullptr;
        for (; p_ < end_ && !is_separator(*p_, tabs_); ++p_)
            if (*p_ == '\0' && !nul) nul = p_;
        field = std::string_view(begin, static_cast<size_t>((nul ? nul : p_) - begin));
        return true;
    }
    // The next field read as a real when it is a plain decimal number and
    // nothing else, as most value fields are: true with the value that
    // leading_real gives for it, read in one pass.  False, with the cursor
    // at the field, for any other field (or none), which next() then takes.
    bool next_plain_real(double& v) {
        while (p_ < end_ && is_separator(*p_, tabs_)) ++p_;
        const char* after = text::plain_decimal(p_, end_, v);
        if (!after || (after < end_ && !is_separator(*after, tabs_))) return false;
        p_ = after;
        return true;
    }
    // The fields left.
    size_t count_rest() {
        size_t n = 0;
        std::string_view f;
        while (next(f)) ++n;
        return n;
    }

private:
    const char* p_;
    const char* end_;
    bool tabs_;
};

// All the fields of a line, for the header lines.
class Fields {
public:
    void split(std::string_view line, bool tabs_separate) {
        fields_.clear();
        FieldCursor cursor(line, tabs_separate);
        for (std::string_view f; cursor.next(f);) fields_.push_back(f);
    }
    size_t size() const { return fields_.size(); }
    std::string_view operator[](size_t i) const { return fields_[i]; }

private:
    std::vector<std::string_view> fields_;
};

// The leading decimal integer of a field ("001" -> 1, "12.7" -> 12).
bool leading_int(std::string_view field, int64_t& out) { return text::leading_int(field, out); }

bool leading_int32(std::string_view field, int32_t& out) {
    int64_t v = 0;
    if (!leading_int(field, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// A field that is an integer and nothing else.
bool whole_int(std::string_view field, int64_t& out) { return text::whole_int(field, out); }

bool leading_real(std::string_view field, double& out) { return text::leading_real(field, out); }

// A connectivity entry: a real truncated towards zero ("12.7" -> 12).  A
// field of a few digits is the integer itself.
bool node_id_field(std::string_view field, int32_t& out) {
    if (!field.empty() && field.size() <= 9) {
        int64_t v = 0;
        size_t used = 0;
        if (field[0] >= '0' && field[0] <= '9' && text::leading_int(field, v, &used) && used == field.size()) {
            out = static_cast<int32_t>(v);
            return true;
        }
    }
    double v = 0;
    if (!leading_real(field, v) || !std::isfinite(v)) return false;
    v = std::trunc(v);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// A field as a C string, for the messages and the type names.
std::string as_string(std::string_view field) { return std::string(field); }

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

void fail_at_line(UcdAsciiFile& ucd, const std::string& what) {
    if (ucd.quiet) return;
    log_message(LOG_ERROR, "%s, line %lld: %s.\n", ucd.path.c_str(), static_cast<long long>(ucd.line_no),
                what.c_str());
}

void fail_at_end(UcdAsciiFile& ucd, const std::string& what) {
    if (ucd.quiet) return;
    log_message(LOG_ERROR, "%s: the file ends early: %s.\n", ucd.path.c_str(), what.c_str());
}

// ---------------------------------------------------------------------------
// Runs of content lines, parsed by the threads
// ---------------------------------------------------------------------------

// The text a run's window takes at most, and the chunks it is cut into per
// thread (several, so that uneven lines even out).
constexpr size_t kWindowBytes = size_t{8} << 20;
constexpr int kChunksPerThread = 4;

// Cuts a stretch of whole lines into about `parts` chunks, each ending
// after a line feed (or at the end of the stretch).
std::vector<std::string_view> cut_at_line_ends(std::string_view text, int parts) {
    std::vector<std::string_view> chunks;
    size_t begin = 0;
    for (int i = 1; i <= parts && begin < text.size(); ++i) {
        size_t end = i == parts ? text.size() : std::max(begin, text.size() * static_cast<size_t>(i) / parts);
        if (end < text.size()) {
            const void* feed = std::memchr(text.data() + end, '\n', text.size() - end);
            end = feed ? static_cast<size_t>(static_cast<const char*>(feed) - text.data()) + 1 : text.size();
        }
        if (end > begin) chunks.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return chunks;
}

// Calls visit(line) for every line of a chunk; stops when visit returns false.
template <typename Visit>
void for_each_line(std::string_view chunk, Visit&& visit) {
    const char* p = chunk.data();
    const char* end = p + chunk.size();
    while (p < end) {
        const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* next = feed ? feed + 1 : end;
        if (!visit(std::string_view(p, static_cast<size_t>(next - p)))) return;
        p = next;
    }
}

// Per-window work of a run that collects results per chunk (the element
// connectivity): begin(chunks) before the chunks are parsed, end() after
// they all succeeded, in file order.  The default does nothing.
struct NoWindowWork {
    void begin(size_t) {}
    bool end() { return true; }
};

// `count` content lines from the position on, handed to
// parse(index, line, chunk), index from 0 in the run and chunk the line's
// chunk in its window, on the threads.  parse returns an empty string or
// what is wrong with the line.  The failure of the first failing line in
// file order is logged with its line number (the lines after it are not
// read); a file that ends before the run does fails with
// end_message(lines read).  Lines that are skipped (empty lines, comments)
// are passed over as next_content_line does; at the end the position and
// the line number are those of the run's last line.  Without parse
// (count_only) the lines are only counted.
template <typename EndMessage, typename Parse, typename Window = NoWindowWork>
bool parse_lines(UcdAsciiFile& ucd, int64_t count, EndMessage&& end_message, Parse&& parse, bool count_only = false,
                 Window&& window = Window{}) {
    int64_t done = 0;
    while (done < count) {
        const std::string_view text = ucd.text.lines_ahead(kWindowBytes);
        if (text.empty()) {
            fail_at_end(ucd, end_message(done));
            return false;
        }
        // A line takes some 32 bytes: the threads the window's lines are worth.
        const int team = team_for(static_cast<int64_t>(text.size() / 32));
        const bool threads = team > 1;
        std::vector<std::string_view> chunks = cut_at_line_ends(text, threads ? team * kChunksPerThread : 1);
        const size_t C = chunks.size();
        // Lines and content lines of every chunk.
        std::vector<int64_t> lines(C, 0), contents(C, 0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (threads)
        for (size_t c = 0; c < C; ++c)
            for_each_line(chunks[c], [&](std::string_view line) {
                ++lines[c];
                if (!is_skipped(line)) ++contents[c];
                return true;
            });
        // The run may end inside the window: its last content line ends the
        // chunk that holds it, and the chunks after it are not read.
        const int64_t need = count - done;
        std::vector<int64_t> first_index(C, 0), first_line(C, 0);
        int64_t taken = 0, taken_lines = 0;
        size_t used = C;
        for (size_t c = 0; c < C; ++c) {
            first_index[c] = done + taken;
            first_line[c] = ucd.line_no + taken_lines + 1;
            if (taken + contents[c] < need) {
                taken += contents[c];
                taken_lines += lines[c];
                continue;
            }
            size_t cut = 0;
            int64_t in_chunk = 0, chunk_lines = 0;
            for_each_line(chunks[c], [&](std::string_view line) {
                cut += line.size();
                ++chunk_lines;
                if (!is_skipped(line)) ++in_chunk;
                return taken + in_chunk < need;
            });
            chunks[c] = chunks[c].substr(0, cut);
            taken += in_chunk;
            taken_lines += chunk_lines;
            used = c + 1;
            break;
        }
        chunks.resize(used);
        size_t consumed = 0;
        for (const std::string_view& chunk : chunks) consumed += chunk.size();

        if (!count_only) {
            window.begin(used);
            // The first failing line: its index in the run, number and message.
            std::mutex lock;
            int64_t failed_index = INT64_MAX, failed_line = 0;
            std::string failure;
            std::atomic<bool> out_of_memory{false};
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (threads)
            for (size_t c = 0; c < used; ++c) {
                int64_t index = first_index[c], line_no = first_line[c] - 1;
                try {
                    for_each_line(chunks[c], [&](std::string_view line) {
                        ++line_no;
                        if (is_skipped(line)) return true;
                        std::string why = parse(index, line, c);
                        if (!why.empty()) {
                            std::lock_guard<std::mutex> hold(lock);
                            if (index < failed_index) {
                                failed_index = index;
                                failed_line = line_no;
                                failure = std::move(why);
                            }
                            return false;
                        }
                        ++index;
                        return true;
                    });
                } catch (const std::exception&) {
                    out_of_memory = true;
                }
            }
            if (out_of_memory) {
                if (!ucd.quiet) log_message(LOG_ERROR, "can not allocate memory(m_connections).\n");
                return false;
            }
            if (failed_index != INT64_MAX) {
                ucd.line_no = failed_line;
                fail_at_line(ucd, failure);
                return false;
            }
            if (!window.end()) return false;
        }
        ucd.text.advance(consumed);
        ucd.line_no += taken_lines;
        ucd.content_no += taken;
        done += taken;
    }
    return true;
}

struct GeometryHeader {
    int64_t nodes = 0;
    int64_t elements = 0;
};

// The header line: node and element counts, the first two fields.  Only
// blanks separate them (a classic file's first line may use tabs as well).
bool read_geometry_header(UcdAsciiFile& ucd, GeometryHeader& h) {
    std::string_view line;
    if (!next_content_line(ucd, line)) {
        fail_at_end(ucd, "the geometry header line (node and element counts) is missing");
        return false;
    }
    Fields f;
    f.split(line, ucd.classic);
    if (f.size() < 2 || !leading_int(f[0], h.nodes) || !leading_int(f[1], h.elements)) {
        fail_at_line(ucd, "the geometry header needs the node and element counts as its first two fields");
        return false;
    }
    if (h.nodes <= 0 || h.elements <= 0) {
        fail_at_line(ucd, strprintf("the geometry header gives %lld nodes and %lld elements; both must be above 0",
                               static_cast<long long>(h.nodes), static_cast<long long>(h.elements)));
        return false;
    }
    if (h.nodes > INT32_MAX || h.elements > INT32_MAX) {
        fail_at_line(ucd, "the geometry header's counts exceed the 32-bit node and element numbers");
        return false;
    }
    // Guard against wild allocations: every node and element line takes
    // more than 4 bytes ("1 0 0 0\n" is 8), so a file that cannot hold the
    // counted lines at that rate is refused before anything is allocated.
    // Shorter shortfalls are found line by line.
    const int64_t left = bytes_left(ucd);
    if ((h.nodes + h.elements) * 4 > left + 1) {
        fail_at_line(ucd, strprintf("the geometry header announces %lld nodes and %lld elements, more than the %lld "
                               "bytes left in the file can hold",
                               static_cast<long long>(h.nodes), static_cast<long long>(h.elements),
                               static_cast<long long>(left)));
        return false;
    }
    return true;
}


// The node lines of nodes first ... first + n - 1 (from 0) of the
// section's `total` into m_ids and m_coords.
bool read_node_lines(UcdAsciiFile& ucd, int64_t first, int64_t n, int64_t total) {
    ConvertState& g = ucd.c.state;
    int32_t* ids = g.m_ids.data();
    float* coords = g.m_coords.data();
    return parse_lines(
        ucd, n,
        [&](int64_t read) {
            return strprintf("%lld of the %lld node lines were read", static_cast<long long>(first + read),
                             static_cast<long long>(total));
        },
        [&](int64_t i, std::string_view line, size_t) -> std::string {
            FieldCursor f(line, true);
            std::string_view field[4];
            size_t got = 0;
            while (got < 4 && f.next(field[got])) ++got;
            if (got < 4)
                return strprintf("node line %lld has %zu fields; an id and x, y, z are needed",
                                 static_cast<long long>(first + i + 1), got);
            double xyz[3];
            if (!leading_int32(field[0], ids[i]) || !leading_real(field[1], xyz[0]) ||
                !leading_real(field[2], xyz[1]) || !leading_real(field[3], xyz[2]))
                return strprintf("node line %lld is not an integer id followed by three reals",
                                 static_cast<long long>(first + i + 1));
            for (int a = 0; a < 3; ++a) coords[3 * i + a] = static_cast<float>(xyz[a]);
            return {};
        });
}

// Node ids other than 1, 2, 3, ... in file order turn the node search on.
void check_node_ids(UcdAsciiFile& ucd) {
    ConvertState& g = ucd.c.state;
    ucd.c.nodesearch = 0;
    const int32_t* ids = g.m_ids.data();
    const int64_t i = first_index_where(g.m_nnodes, [&](int64_t n) { return ids[n] != n + 1; });
    if (i < 0) return;
    ucd.c.nodesearch = 1;
    log_message(LOG_INFO, "     mids[%10d]        : %d\n", static_cast<int>(i), g.m_ids[i]);
    log_message(LOG_INFO, "     Fparam.nodesearch : %d\n", ucd.c.nodesearch);
}

void set_bounding_box(UcdAsciiFile& ucd) {
    ConvertState& g = ucd.c.state;
    set_box_of_nodes(g, g.m_nnodes);
    log_message(LOG_INFO, "|||| max -> %8.2f, %8.2f, %8.2f\n", g.m_max[0], g.m_max[1], g.m_max[2]);
    log_message(LOG_INFO, "|||| min -> %8.2f, %8.2f, %8.2f\n", g.m_min[0], g.m_min[1], g.m_min[2]);
}

// The connectivity of every chunk of a window, joined in file order once
// the window's lines are parsed, with the per-type counts.
struct ElementChunks {
    ConvertState& g;
    int64_t room;  // entries reserved for the connectivity once the first element's type is known
    std::vector<std::vector<int32_t>> connections;
    std::vector<std::array<int64_t, kElementTypeCodes>> types;
    // The type name met last in each chunk, and its code.
    std::vector<std::string> last_name;
    std::vector<int> last_code;
    void begin(size_t chunks) {
        connections.assign(chunks, {});
        types.assign(chunks, {});
        last_name.assign(chunks, std::string(1, '\0'));  // no field reads as a NUL byte alone
        last_code.assign(chunks, 0);
    }
    bool end() {
        try {
            std::vector<int32_t>& all = g.m_connections.owned();
            if (all.capacity() == 0 && g.m_nelements > 0)
                all.reserve(static_cast<size_t>(
                    std::min(g.m_nelements * element_node_count(g.m_elemtypes[0]), room)));
            for (const std::vector<int32_t>& c : connections)
                all.insert(all.end(), c.begin(), c.end());
        } catch (const std::exception&) {
            log_message(LOG_ERROR, "can not allocate memory(m_connections).\n");
            return false;
        }
        for (const auto& t : types)
            for (int code = 0; code < kElementTypeCodes; ++code) g.m_types[code] += static_cast<int32_t>(t[code]);
        return true;
    }
};

// The element lines of elements first ... first + m_nelements - 1 (from 0)
// of the section's `total` into m_elemids, m_materials, m_elemtypes and
// m_connections, with their type census in m_types.
bool read_element_lines(UcdAsciiFile& ucd, int64_t first, int64_t total) {
    ConvertState& g = ucd.c.state;
    const int64_t E = g.m_nelements;
    // Room for the whole connectivity when every element has the first
    // one's type (each entry takes at least two bytes of the file).
    ElementChunks chunks{g, bytes_left(ucd) / 2 + 1, {}, {}, {}, {}};
    const bool ok = parse_lines(
        ucd, E,
        [&](int64_t read) {
            return strprintf("%lld of the %lld element lines were read", static_cast<long long>(first + read),
                             static_cast<long long>(total));
        },
        [&](int64_t e, std::string_view line, size_t chunk) -> std::string {
            FieldCursor f(line, true);
            std::string_view id, material, type;
            const bool three = f.next(id) && f.next(material) && f.next(type);
            if (!three || !leading_int32(id, g.m_elemids[e]) || !leading_int32(material, g.m_materials[e]))
                return strprintf("element line %lld needs an integer id, an integer material and a type name",
                                 static_cast<long long>(first + e + 1));
            // Elements come in runs of one type: the name of the element
            // before in the chunk is matched first.
            std::string& last_name = chunks.last_name[chunk];
            if (type != last_name) {
                last_name = as_string(type);
                chunks.last_code[chunk] = ucd_type_code_of_name(last_name.c_str());
            }
            const std::string& type_name = last_name;
            const int code = chunks.last_code[chunk];
            const int corners = element_node_count(code);
            std::string_view node[kMaxElementNodes];
            int found = 0;
            while (found < corners && f.next(node[found])) ++found;
            if (found < corners)
                return strprintf("element line %lld (type \"%s\") has %d node ids; %d are needed",
                                 static_cast<long long>(first + e + 1), type_name.c_str(), found, corners);
            std::vector<int32_t>& out = chunks.connections[chunk];
            for (int k = 0; k < corners; ++k) {
                int32_t v = 0;
                if (!node_id_field(node[k], v))
                    return strprintf("element line %lld: the node id \"%s\" is not a number",
                                     static_cast<long long>(first + e + 1), as_string(node[k]).c_str());
                out.push_back(v);
            }
            g.m_elemtypes[e] = static_cast<int8_t>(code);
            chunks.types[chunk][code] += 1;
            return {};
        },
        false, chunks);
    if (!ok) return false;
    g.m_element_type = g.m_elemtypes[E - 1];
    g.m_elemcoms = element_node_count(g.m_element_type);
    return true;
}

void log_geometry_summary(UcdAsciiFile& ucd) {
    const ConvertState& g = ucd.c.state;
    log_message(LOG_INFO, "|||| m_nelements       : %10d\n", static_cast<int>(g.m_nelements));
    log_message(LOG_INFO, "|||| m_connectsize     : %10d\n", static_cast<int>(g.m_connectsize));
    log_element_type_counts(g.m_types);
}

// ---------------------------------------------------------------------------
// Data section
// ---------------------------------------------------------------------------

// The components of one data block (node or element data).
struct ComponentBlock {
    std::vector<int32_t> veclen;
    std::vector<Name16> name, unit;
};

Name16 blank_padded(const std::string& text) {
    Name16 field;
    field.fill(' ');
    std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
    return field;
}

// "<name>,<unit>": the text before the first comma is the name, the rest of
// the line (without its line end) the unit.
void parse_label(std::string_view text, Name16& name, Name16& unit) {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (char& c : line)
        if (c == '\t') c = ' ';
    const size_t comma = line.find(',');
    name = blank_padded(line.substr(0, comma));
    unit = blank_padded(comma == std::string::npos ? std::string() : line.substr(comma + 1));
}

// The component line and the label lines of a block of `kinds` values.
bool read_components(UcdAsciiFile& ucd, const char* what, int32_t kinds, ComponentBlock& block) {
    std::string_view line;
    if (!next_content_line(ucd, line)) {
        fail_at_end(ucd, strprintf("the %s component line is missing", what));
        return false;
    }
    Fields f;
    f.split(line, true);
    int64_t count = 0;
    if (f.size() < 1 || !leading_int(f[0], count) || count < 1 || count > kinds) {
        fail_at_line(ucd, strprintf("the %s component line must begin with a component count from 1 to %d", what,
                               kinds));
        return false;
    }
    if (f.size() < static_cast<size_t>(1 + count)) {
        fail_at_line(ucd, strprintf("the %s component line gives %lld components but %zu vector lengths", what,
                               static_cast<long long>(count), f.size() - 1));
        return false;
    }
    int64_t sum = 0;
    block.veclen.assign(static_cast<size_t>(count), 0);
    for (int64_t c = 0; c < count; ++c) {
        int64_t v = 0;
        if (!leading_int(f[1 + c], v) || v < 1 || v > kinds) {
            fail_at_line(ucd, strprintf("the vector length of %s component %lld is not a count from 1 to %d", what,
                                   static_cast<long long>(c + 1), kinds));
            return false;
        }
        block.veclen[c] = static_cast<int32_t>(v);
        sum += v;
    }
    if (sum != kinds) {
        fail_at_line(ucd, strprintf("the %s components' vector lengths add up to %lld, but the data header gives %d "
                               "values",
                               what, static_cast<long long>(sum), kinds));
        return false;
    }
    block.name.resize(static_cast<size_t>(count));
    block.unit.resize(static_cast<size_t>(count));
    for (int64_t c = 0; c < count; ++c) {
        if (!next_content_line(ucd, line)) {
            fail_at_end(ucd, strprintf("%lld of the %lld %s label lines were read", static_cast<long long>(c),
                                  static_cast<long long>(count), what));
            return false;
        }
        parse_label(line, block.name[c], block.unit[c]);
    }
    return true;
}

// `lines` value lines of an id and `kinds` reals each.  With dest, value k
// of line i goes to dest[i * stride + k]; without, the lines are passed over.
// A share reads lines first ... first + lines - 1 (from 0) of a section of
// `total` lines; the messages count in the section.
bool read_value_lines(UcdAsciiFile& ucd, const char* what, int64_t lines, int32_t kinds, float* dest, int64_t stride,
                      int64_t first = 0, int64_t total = -1) {
    if (total < 0) total = lines;
    return parse_lines(
        ucd, lines,
        [&](int64_t read) {
            return strprintf("%lld of the %lld %s value lines were read", static_cast<long long>(first + read),
                             static_cast<long long>(total), what);
        },
        [&](int64_t i, std::string_view line, size_t) -> std::string {
            FieldCursor f(line, true);
            std::string_view field;
            size_t fields = f.next(field) ? 1 : 0;  // the id, not read
            float* row = dest + i * stride;
            // Every value is read; the count of the fields is checked before
            // a value that is not a number is reported.
            std::string_view first_bad;
            bool bad = false;
            for (int32_t k = 0; k < kinds; ++k, ++fields) {
                double v = 0;
                if (f.next_plain_real(v)) {
                    row[k] = static_cast<float>(v);
                    continue;
                }
                if (!f.next(field)) break;
                if (leading_real(field, v)) {
                    row[k] = static_cast<float>(v);
                } else if (!bad) {
                    bad = true;
                    first_bad = field;
                }
            }
            if (fields < static_cast<size_t>(1 + kinds)) {
                fields += f.count_rest();
                return strprintf("%s value line %lld has %zu values; %d are needed", what,
                                 static_cast<long long>(first + i + 1),
                                 fields == 0 ? size_t{0} : fields - 1, kinds);
            }
            if (bad)
                return strprintf("%s value line %lld: \"%s\" is not a number", what, static_cast<long long>(first + i + 1),
                                 as_string(first_bad).c_str());
            return {};
        },
        dest == nullptr);
}

struct DataHeader {
    int32_t node_kinds = 0;
    int32_t elem_kinds = 0;
};

bool read_data_header(UcdAsciiFile& ucd, DataHeader& h) {
    if (ucd.classic) {
        h.node_kinds = ucd.classic_node_kinds;
        h.elem_kinds = ucd.classic_cell_kinds;
        return true;
    }
    std::string_view line;
    if (!next_content_line(ucd, line)) {
        fail_at_end(ucd, "the data header line (values per node and per element) is missing");
        return false;
    }
    Fields f;
    f.split(line, true);
    int64_t nk = 0, ek = 0;
    if (f.size() < 2 || !leading_int(f[0], nk) || !leading_int(f[1], ek)) {
        fail_at_line(ucd, "the data header needs the values per node and per element as its first two fields");
        return false;
    }
    if (nk < 0 || ek < 0 || nk > INT32_MAX / 2 || ek > INT32_MAX / 2) {
        fail_at_line(ucd, strprintf("the data header gives %lld values per node and %lld per element", 
                               static_cast<long long>(nk), static_cast<long long>(ek)));
        return false;
    }
    h.node_kinds = static_cast<int32_t>(nk);
    h.elem_kinds = static_cast<int32_t>(ek);
    return true;
}

// Every value takes at least two bytes of the file ("0 ").
bool values_fit_in_file(UcdAsciiFile& ucd, const char* what, int64_t lines, int32_t kinds) {
    const int64_t left = bytes_left(ucd);
    if (kinds > 0 && lines > (left + 1) / 2 / kinds) {
        fail_at_line(ucd, strprintf("%lld %s value lines of %d values do not fit in the %lld bytes left in the file",
                               static_cast<long long>(lines), what, kinds, static_cast<long long>(left)));
        return false;
    }
    return true;
}

// The geometry phase only counts the value lines, but the driver sizes the
// value arrays from the counts of the data header: lines that cannot hold
// that many values (each takes at least two bytes, "0 ") are refused here.
bool pass_over_value_lines(UcdAsciiFile& ucd, const char* what, int64_t lines, int32_t kinds) {
    const int64_t start = position(ucd);
    if (!read_value_lines(ucd, what, lines, kinds, nullptr, 0)) return false;
    const int64_t taken = start < 0 ? bytes_left(ucd) : position(ucd) - start;
    if (lines * kinds <= taken / 2) return true;
    fail_at_line(ucd, strprintf("the %lld %s value lines take %lld bytes, too few for %d values each",
                           static_cast<long long>(lines), what, static_cast<long long>(taken), kinds));
    return false;
}

// The component tables of the conversion state: node components first.
bool set_component_tables(UcdAsciiFile& ucd, const DataHeader& h, const ComponentBlock& nodes, const ComponentBlock& elems) {
    ConvertState& g = ucd.c.state;
    g.m_nnodekinds = h.node_kinds;
    g.m_nelemkinds = h.elem_kinds;
    g.m_nnodecomponents = static_cast<int32_t>(nodes.veclen.size());
    g.m_nelemcomponents = static_cast<int32_t>(elems.veclen.size());
    g.m_nkinds = g.m_nnodekinds + g.m_nelemkinds;
    g.m_ncomponents = g.m_nnodecomponents + g.m_nelemcomponents;
    g.m_component_name.clear();
    g.m_component_unit.clear();
    g.m_veclen.clear();
    g.m_nullflag.clear();
    g.m_nulldata.clear();
    if (g.m_ncomponents <= 0) return true;
    try {
        for (const ComponentBlock* b : {&nodes, &elems}) {
            g.m_component_name.insert(g.m_component_name.end(), b->name.begin(), b->name.end());
            g.m_component_unit.insert(g.m_component_unit.end(), b->unit.begin(), b->unit.end());
            g.m_veclen.insert(g.m_veclen.end(), b->veclen.begin(), b->veclen.end());
        }
        g.m_nullflag.assign(static_cast<size_t>(g.m_nkinds), 0);
        g.m_nulldata.assign(static_cast<size_t>(g.m_nkinds), 0.0f);
    } catch (const std::exception&) {
        log_message(LOG_ERROR, "can not allocate memory(m_veclen).\n");
        return false;
    }
    return true;
}

// The arrays a step is read into must match the layout of the first step.
bool step_arrays_fit(UcdAsciiFile& ucd, int step, const DataHeader& h) {
    const ConvertState& g = ucd.c.state;
    const int64_t kinds = int64_t{h.node_kinds} + h.elem_kinds;
    if (h.node_kinds != g.m_nnodekinds || h.elem_kinds != g.m_nelemkinds ||
        static_cast<int64_t>(g.m_values.size()) < g.m_nnodes * kinds) {
        log_message(LOG_ERROR,
                    "%s: step %d holds %d node and %d element values, which does not match the %d node and %d "
                    "element values set up for the conversion.\n",
                    ucd.path.c_str(), step, h.node_kinds, h.elem_kinds, g.m_nnodekinds, g.m_nelemkinds);
        return false;
    }
    const int64_t row = int64_t{step} - ucd.c.param.start_step;
    if (row < 0 || static_cast<int64_t>(g.m_value_min.size()) < (row + 1) * kinds ||
        static_cast<int64_t>(g.m_value_max.size()) < (row + 1) * kinds) {
        log_message(LOG_ERROR, "%s: step %d lies outside the converted steps %lld to %lld.\n", ucd.path.c_str(),
                    step, static_cast<long long>(ucd.c.param.start_step), static_cast<long long>(ucd.c.param.end_step));
        return false;
    }
    return true;
}

// A step's components must be those of the first step (the same count and
// vector lengths), which the summary and the value files describe; the same
// number of values laid out in other components would be mislabelled.
bool same_components(UcdAsciiFile& ucd, int step, const char* what, const ComponentBlock& block, int32_t first, int32_t count) {
    const ConvertState& g = ucd.c.state;
    bool same = static_cast<int64_t>(block.veclen.size()) == count &&
                static_cast<int64_t>(g.m_veclen.size()) >= int64_t{first} + count;
    for (int32_t c = 0; same && c < count; ++c) same = block.veclen[c] == g.m_veclen[first + c];
    if (same) return true;
    log_message(LOG_ERROR,
                "%s: the %s components of step %d (%zu components) differ from those set up for the conversion "
                "(%d components) in number or vector length.\n",
                ucd.path.c_str(), what, step, block.veclen.size(), count);
    return false;
}

// Element values become node values: the mean over the element corners that
// name the node (an element naming a node twice counts twice); a node in no
// element gets the null value, 0.
void average_element_data(UcdAsciiFile& ucd, const std::vector<float>& elem_values) {
    ConvertState& g = ucd.c.state;
    const int64_t ek = g.m_nelemkinds;
    average_onto_nodes<float>(
        g.m_nnodes, ek, NodeElementLists{g}, [&](int64_t e, int64_t k) { return elem_values[e * ek + k]; },
        KindNulls{nullptr, g.m_nulldata.data() + g.m_nnodekinds}, g.m_values.owned().data() + g.m_nnodekinds,
        g.m_nkinds, true);
}

// ---------------------------------------------------------------------------
// The first line: step count or classic header
// ---------------------------------------------------------------------------

// Five integer fields: nodes, cells, node kinds, cell kinds, model kinds.
bool is_classic_header(std::string_view line, int64_t counts[5]) {
    Fields f;
    f.split(line, true);
    if (f.size() < 5) return false;
    for (int i = 0; i < 5; ++i)
        if (!whole_int(f[i], counts[i])) return false;
    return true;
}

bool open_classic(UcdAsciiFile& ucd, const int64_t counts[5], int64_t header_pos) {
    if (counts[2] < 0 || counts[3] < 0 || counts[2] > INT32_MAX / 2 || counts[3] > INT32_MAX / 2) {
        fail_at_line(ucd, strprintf("the header gives %lld node and %lld cell values", static_cast<long long>(counts[2]),
                               static_cast<long long>(counts[3])));
        return false;
    }
    if (ucd.c.param.end_step > ucd.c.param.start_step) {
        log_message(LOG_ERROR,
                    "%s holds a single step (its first line gives the node, cell and data counts), so steps "
                    "%lld to %lld can not be converted from it; set end_step to start_step.\n",
                    ucd.path.c_str(), static_cast<long long>(ucd.c.param.start_step),
                    static_cast<long long>(ucd.c.param.end_step));
        return false;
    }
    ucd.classic = true;
    ucd.classic_header_pos = header_pos;
    ucd.classic_header_line = ucd.line_no;
    ucd.classic_node_kinds = static_cast<int32_t>(counts[2]);
    ucd.classic_cell_kinds = static_cast<int32_t>(counts[3]);
    ucd.m_ucd_step_mode = 2;  // one block, holding geometry and data
    return true;
}

int mode_of(std::string_view line) {
    if (line.find("data_geom") != std::string_view::npos) return 1;
    if (line.find("data") != std::string_view::npos) return 2;
    if (line.find("geom") != std::string_view::npos) return 3;
    return 0;
}

// Block 1 always holds the geometry (the geometry phase reads it there);
// with "data_geom" every block does.
bool block_holds_geometry(UcdAsciiFile& ucd, int step) {
    return ucd.classic || ucd.m_ucd_step_mode == 1 || step == 1;
}

bool found_block(UcdAsciiFile& ucd, int step) {
    if (ucd.step_found) return true;
    log_message(LOG_ERROR, "%s: no block line for step %d (a line holding \"step%d\") after line %lld.\n",
                ucd.path.c_str(), step, step, static_cast<long long>(ucd.line_no));
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

Status read_ucd_inp_file(UcdAsciiFile& ucd) {
    ucd.close();
    ucd.path = path_join(ucd.c.pass.in_dir, ucd.c.param.ucd_inp);
    if (!ucd.text.open(ucd.path)) {
        log_message(LOG_ERROR, "Can't open file : %s\n", ucd.path.c_str());
        ucd.close();
        return RC_ERROR;
    }
    ucd.size = ucd.text.size();
    ucd.m_ucd_step_mode = 0;
    ucd.nstep = 1;

    std::string_view line;
    int64_t start = 0;
    if (!next_content_line(ucd, line, &start)) {
        log_message(LOG_ERROR, "%s: the file holds no step count line.\n", ucd.path.c_str());
        ucd.close();
        return RC_ERROR;
    }
    if (mode_of(line) != 0) {
        log_message(LOG_ERROR, "Not support ucd-binary by avsinp-file : %s\n", ucd.path.c_str());
        ucd.close();
        return RC_ERROR;
    }
    int64_t counts[5];
    if (is_classic_header(line, counts)) {
        if (!open_classic(ucd, counts, start)) {
            ucd.close();
            return RC_ERROR;
        }
        ucd.m_ucdbin = 0;
        return RC_OK;
    }
    Fields f;
    f.split(line, true);
    int64_t nstep = 0;
    if (f.size() < 1 || !leading_int(f[0], nstep)) {
        fail_at_line(ucd, "the first line must hold the step count (or, in a single-step file, the five counts)");
        ucd.close();
        return RC_ERROR;
    }
    ucd.nstep = nstep;
    ucd.m_ucdbin = 0;
    if (next_content_line(ucd, line)) ucd.m_ucd_step_mode = mode_of(line);
    return RC_OK;
}

Status seek_ucd_step(UcdAsciiFile& ucd, int step) {
    if (!file_is_open(ucd)) return RC_ERROR;
    ucd.step_found = false;
    ucd.step_line_pos = -1;
    if (ucd.classic) {
        // The single block starts at the first line, which is its geometry header.
        if (!ucd.text.seek(ucd.classic_header_pos)) {
            log_message(LOG_ERROR, "%s: can not go back to the geometry header.\n", ucd.path.c_str());
            return RC_ERROR;
        }
        ucd.line_no = ucd.classic_header_line - 1;
        ucd.step_found = true;
        return RC_OK;
    }
    const std::string needle = strprintf("step%d", step);
    std::string_view line;
    int64_t start = -1;
    while (next_content_line(ucd, line, &start)) {
        if (line.find(needle) != std::string_view::npos) {
            ucd.step_found = true;
            ucd.step_line_pos = start;
            return RC_OK;
        }
    }
    return RC_OK;
}

Status read_ucd_ascii_geom(UcdAsciiFile& ucd) {
    if (!file_is_open(ucd)) return RC_ERROR;
    ConvertState& g = ucd.c.state;
    GeometryHeader h;
    if (!read_geometry_header(ucd, h)) return RC_ERROR;
    g.m_nnodes = h.nodes;
    g.m_nelements = h.elements;
    if (!allocate_array(g.m_ids, h.nodes, "m_ids") || !allocate_array(g.m_coords, 3 * h.nodes, "m_coords")) return RC_ERROR;
    if (!allocate_array(g.m_elemids, h.elements, "m_connections") || !allocate_array(g.m_materials, h.elements, "m_connections") ||
        !allocate_array(g.m_elemtypes, h.elements, "m_connections"))
        return RC_ERROR;
    if (!read_node_lines(ucd, 0, h.nodes, h.nodes)) return RC_ERROR;
    check_node_ids(ucd);
    set_bounding_box(ucd);
    try {
        g.m_connections.clear();
        if (!read_element_lines(ucd, 0, h.elements)) return RC_ERROR;
        std::vector<int32_t>& all = g.m_connections.owned();
        if (all.capacity() > all.size() + all.size() / 4) all.shrink_to_fit();
    } catch (const std::exception&) {
        log_message(LOG_ERROR, "can not allocate memory(m_connections).\n");
        return RC_ERROR;
    }
    g.m_connectsize = static_cast<int64_t>(g.m_connections.size());
    const int8_t* types = g.m_elemtypes.data();
    g.m_several_types = first_index_where(g.m_nelements, [&](int64_t e) { return types[e] != types[0]; }) >= 0;
    log_geometry_summary(ucd);
    return RC_OK;
}

Status skip_ucd_geometry(UcdAsciiFile& ucd) {
    if (!ucd.text.is_open()) return RC_ERROR;
    GeometryHeader h;
    if (!read_geometry_header(ucd, h)) return RC_ERROR;
    const int64_t lines = h.nodes + h.elements;
    return parse_lines(
        ucd, lines,
        [&](int64_t read) {
            return strprintf("the geometry section holds %lld of its %lld node and element lines",
                             static_cast<long long>(read), static_cast<long long>(lines));
        },
        [](int64_t, std::string_view, size_t) { return std::string(); }, true);
}

Status read_ucd_ascii_data(UcdAsciiFile& ucd, int step) {
    if (!file_is_open(ucd)) return RC_ERROR;
    ConvertState& g = ucd.c.state;
    if (g.m_nnodes <= 0 || g.m_nelements <= 0) {
        log_message(LOG_ERROR, "%s: the data section can not be read before the geometry.\n", ucd.path.c_str());
        return RC_ERROR;
    }
    DataHeader h;
    if (!read_data_header(ucd, h)) return RC_ERROR;
    const bool fill = step >= 0;
    if (fill && !step_arrays_fit(ucd, step, h)) return RC_ERROR;
    const int64_t kinds = int64_t{h.node_kinds} + h.elem_kinds;

    ComponentBlock nodes, elems;
    if (h.node_kinds != 0) {
        if (!read_components(ucd, "node", h.node_kinds, nodes)) return RC_ERROR;
        if (fill && !same_components(ucd, step, "node", nodes, 0, g.m_nnodecomponents)) return RC_ERROR;
        if (fill) {
            if (!read_value_lines(ucd, "node", g.m_nnodes, h.node_kinds, g.m_values.owned().data(), kinds))
                return RC_ERROR;
        } else if (!pass_over_value_lines(ucd, "node", g.m_nnodes, h.node_kinds)) {
            return RC_ERROR;
        }
    }
    std::vector<float> elem_values;
    if (h.elem_kinds != 0) {
        if (!read_components(ucd, "element", h.elem_kinds, elems)) return RC_ERROR;
        if (fill && !same_components(ucd, step, "element", elems, g.m_nnodecomponents, g.m_nelemcomponents))
            return RC_ERROR;
        if (!fill) {
            if (!pass_over_value_lines(ucd, "element", g.m_nelements, h.elem_kinds)) return RC_ERROR;
        } else if (!values_fit_in_file(ucd, "element", g.m_nelements, h.elem_kinds) ||
                   !allocate_array(elem_values, g.m_nelements * h.elem_kinds, "fvalues")) {
            return RC_ERROR;
        }
        if (fill && !read_value_lines(ucd, "element", g.m_nelements, h.elem_kinds, elem_values.data(), h.elem_kinds))
            return RC_ERROR;
    }
    if (!set_component_tables(ucd, h, nodes, elems)) return RC_ERROR;
    if (!fill) return RC_OK;
    if (h.elem_kinds != 0) average_element_data(ucd, elem_values);
    record_step_ranges(g, ucd.c.step_row(step));
    return RC_OK;
}

Status read_ucd_ascii_geometry_phase(UcdAsciiFile& ucd) {
    if (!file_is_open(ucd)) return RC_ERROR;
    ucd.block1_line_pos = ucd.block1_data_pos = -1;
    if (seek_ucd_step(ucd, 1) != RC_OK || !found_block(ucd, 1)) return RC_ERROR;
    const int64_t block_line_pos = ucd.step_line_pos;
    if (read_ucd_ascii_geom(ucd) != RC_OK) return RC_ERROR;
    const int64_t data_pos = ucd.text.position(), data_line = ucd.line_no;
    if (read_ucd_ascii_data(ucd, -1) != RC_OK) return RC_ERROR;
    if (!ucd.classic) {
        ucd.block1_line_pos = block_line_pos;
        ucd.block1_data_pos = data_pos;
        ucd.block1_data_line = data_line;
    }
    rewind_file(ucd);
    return RC_OK;
}

Status read_ucd_ascii_step(UcdAsciiFile& ucd, int step) {
    if (!file_is_open(ucd)) return RC_ERROR;
    if (ucd.classic && step != ucd.c.param.start_step) {
        log_message(LOG_ERROR, "%s holds a single step, converted as step %lld; step %d is not in it.\n",
                    ucd.path.c_str(), static_cast<long long>(ucd.c.param.start_step), step);
        return RC_ERROR;
    }
    if (seek_ucd_step(ucd, step) != RC_OK || !found_block(ucd, step)) return RC_ERROR;
    if (block_holds_geometry(ucd, step)) {
        // Block 1 again: its geometry was read and checked line by line in
        // the geometry phase, which noted where it ends.
        if (ucd.block1_line_pos >= 0 && ucd.step_line_pos == ucd.block1_line_pos) {
            if (!ucd.text.seek(ucd.block1_data_pos)) {
                log_message(LOG_ERROR, "%s: can not go to the data section of step %d.\n", ucd.path.c_str(), step);
                return RC_ERROR;
            }
            ucd.line_no = ucd.block1_data_line;
        } else if (skip_ucd_geometry(ucd) != RC_OK) {
            return RC_ERROR;
        }
    }
    return read_ucd_ascii_data(ucd, step);
}

void UcdAsciiFile::close() {
    text.close();
    path.clear();
    size = 0;
    line_no = 0;
    step_found = false;
    classic = false;
    classic_header_pos = 0;
    classic_header_line = 0;
    classic_node_kinds = 0;
    classic_cell_kinds = 0;
    step_line_pos = -1;
    block1_line_pos = block1_data_pos = -1;
    block1_data_line = 0;
}

// ---------------------------------------------------------------------------
// Shares: one process's part of the mesh and of every step's values
// ---------------------------------------------------------------------------
//
// The places of the lines are known only by counting them, so the
// processes count together: each counts the lines that start in its byte
// range of the file from block 1's geometry header (the base) to the end,
// marking every kLineMarkStep-th content line, and all gather every range's
// marks.  Content line i of the base on (0 is the geometry header, 1 ... N
// the node lines, N + 1 ... N + E the element lines, then the data
// section) is then found by a seek to the mark before it and a walk of at
// most kLineMarkStep content lines, so a process reads only its nodes',
// elements' and values' lines, besides the headers that every process reads.
//
// A share's geometry that a reading of the whole would refuse (or a mesh of
// several element types, which is converted per type) is read whole by
// every process, which reports it as before; a step's failure is reported
// by the processes whose lines it is in, with the serial message.

namespace {

constexpr int64_t kLineMarkStep = 1024;

// Counts the lines that start in [begin, end) (begin at or after base;
// a line starts at the base or after a line feed), marking every
// kLineMarkStep-th content line of them from the first.
bool index_lines(const std::string& path, int64_t base, int64_t begin, int64_t end,
                 std::vector<UcdAsciiFile::LineMark>& marks, int64_t& contents, int64_t& lines) {
    marks.clear();
    contents = lines = 0;
    if (begin >= end) return true;
    std::FILE* file = open_input_file(path, "rb");
    if (!file) return false;
    constexpr size_t kBuffer = size_t{4} << 20;
    std::vector<char> buffer(kBuffer);
    int64_t at = begin > base ? begin - 1 : begin;  // the byte before the range: a line feed?
    bool ok = fseeko(file, at, SEEK_SET) == 0;
    bool at_line_start = begin == base, in_line = false;
    int64_t line_bytes = 0;
    char head[2] = {0, 0};
    bool done = false;
    // Ends the line that began at line_start (line_bytes long, head its
    // first two bytes): a content line or a skipped one.
    auto end_line = [&] {
        const bool skipped = line_bytes == 0 || head[0] == '\n' || head[0] == '#' ||
                             (line_bytes == 2 && head[0] == '\r' && head[1] == '\n');
        ++lines;
        if (!skipped) ++contents;
        in_line = false;
    };
    while (ok && !done) {
        const size_t got = std::fread(buffer.data(), 1, kBuffer, file);
        if (got == 0) {
            ok = std::ferror(file) == 0;
            break;
        }
        size_t i = 0;
        // Behind the line that holds the byte before the range.
        if (!at_line_start && !in_line) {
            const void* feed = std::memchr(buffer.data(), '\n', got);
            if (!feed) {
                at += static_cast<int64_t>(got);
                if (at >= end) done = true;
                continue;
            }
            i = static_cast<size_t>(static_cast<const char*>(feed) - buffer.data()) + 1;
            at_line_start = true;
        }
        while (i < got) {
            if (!in_line) {
                const int64_t here = at + static_cast<int64_t>(i);
                if (here >= end) {
                    done = true;
                    break;
                }
                if (contents % kLineMarkStep == 0 && (marks.empty() || marks.back().content != contents))
                    marks.push_back({contents, here, lines});
                in_line = true;
                line_bytes = 0;
                head[0] = head[1] = 0;
            }
            const void* feed = std::memchr(buffer.data() + i, '\n', got - i);
            const size_t stop = feed ? static_cast<size_t>(static_cast<const char*>(feed) - buffer.data()) + 1 : got;
            for (size_t k = i; k < stop && line_bytes + static_cast<int64_t>(k - i) < 2; ++k)
                head[line_bytes + static_cast<int64_t>(k - i)] = buffer[k];
            line_bytes += static_cast<int64_t>(stop - i);
            i = stop;
            if (feed) end_line();
        }
        at += static_cast<int64_t>(got);
    }
    if (ok && in_line) end_line();  // the last line of the file, without a line feed
    std::fclose(file);
    return ok;
}

// Moves to content line i from the base (at most `contents`): false when
// the file cannot be read there.
bool seek_content(UcdAsciiFile& ucd, int64_t i) {
    if (i < 0 || i > ucd.contents || ucd.marks.empty()) return false;
    auto mark = std::upper_bound(ucd.marks.begin(), ucd.marks.end(), i,
                                 [](int64_t v, const UcdAsciiFile::LineMark& m) { return v < m.content; });
    if (mark == ucd.marks.begin()) return false;
    --mark;
    if (!ucd.text.seek(mark->position)) return false;
    ucd.line_no = ucd.base_line_no + mark->lines;
    ucd.content_no = mark->content;
    std::string_view line;
    while (ucd.content_no < i)
        if (!next_content_line(ucd, line)) return false;
    return true;
}

// Passes over `lines` content lines (a run of a section of `total` that
// begins `first` lines into it); a file that ends before them fails with
// `end_message(lines of the section there are)`.
template <typename EndMessage>
bool pass_over_lines(UcdAsciiFile& ucd, int64_t lines, EndMessage&& end_message) {
    const int64_t from = ucd.content_no;
    if (from + lines <= ucd.contents && seek_content(ucd, from + lines)) return true;
    fail_at_end(ucd, end_message(std::max<int64_t>(0, ucd.contents - from)));
    return false;
}

// The value lines of a data section as the geometry phase checks them
// (pass_over_value_lines): they must be there, and take at least two bytes
// a value.
bool check_value_lines(UcdAsciiFile& ucd, const char* what, int64_t lines, int32_t kinds) {
    const int64_t start = position(ucd), from = ucd.content_no;
    std::string_view line;
    const bool there = lines == 0 || (from + lines <= ucd.contents && seek_content(ucd, from + lines - 1) &&
                                      next_content_line(ucd, line));
    if (!there) {
        fail_at_end(ucd, strprintf("%lld of the %lld %s value lines were read",
                                   static_cast<long long>(std::max<int64_t>(0, ucd.contents - from)),
                                   static_cast<long long>(lines), what));
        return false;
    }
    const int64_t taken = position(ucd) - start;
    if (lines * kinds <= taken / 2) return true;
    fail_at_line(ucd, strprintf("the %lld %s value lines take %lld bytes, too few for %d values each",
                                static_cast<long long>(lines), what, static_cast<long long>(taken), kinds));
    return false;
}

// The share's node and element lines, and block 1's data section (its
// component layout), as read_ucd_ascii_geom and read_ucd_ascii_data(-1)
// read them; false (quietly) where the share cannot be read so.
bool read_geometry_lines(UcdAsciiFile& ucd, MeshShare& share) {
    ConvertState& g = ucd.c.state;
    const int64_t N = share.nodes, E = share.elements;
    share_range(N, share.processes, share.rank, share.first_node, share.node_count);
    share_range(E, share.processes, share.rank, share.first_element, share.element_count);
    const int64_t n = share.node_count, e = share.element_count;
    g.m_nnodes = n;
    g.m_nelements = e;
    if (!allocate_array(g.m_ids, n, "m_ids") || !allocate_array(g.m_coords, 3 * n, "m_coords") ||
        !allocate_array(g.m_elemids, e, "m_connections") || !allocate_array(g.m_materials, e, "m_connections") ||
        !allocate_array(g.m_elemtypes, e, "m_connections"))
        return false;
    if (n > 0 && (!seek_content(ucd, 1 + share.first_node) || !read_node_lines(ucd, share.first_node, n, N)))
        return false;
    // The share's census, counted where the reading of the whole counts it.
    int32_t before[kElementTypeCodes];
    std::copy(std::begin(g.m_types), std::end(g.m_types), before);
    bool read = true;
    try {
        g.m_connections.clear();
        read = e == 0 ||
               (seek_content(ucd, 1 + N + share.first_element) && read_element_lines(ucd, share.first_element, E));
    } catch (const std::exception&) {
        read = false;
    }
    for (int code = 0; code < kElementTypeCodes; ++code) {
        share.type_counts[static_cast<size_t>(code)] = g.m_types[code] - before[code];
        g.m_types[code] = before[code];
    }
    if (!read) return false;
    g.m_connectsize = static_cast<int64_t>(g.m_connections.size());
    // Block 1's data section, which every process reads for the layout.
    if (!seek_content(ucd, 1 + N + E)) return false;
    DataHeader h;
    ComponentBlock nodes, elems;
    if (!read_data_header(ucd, h)) return false;
    if (h.node_kinds != 0 && (!read_components(ucd, "node", h.node_kinds, nodes) ||
                              !check_value_lines(ucd, "node", N, h.node_kinds)))
        return false;
    if (h.elem_kinds != 0 && (!read_components(ucd, "element", h.elem_kinds, elems) ||
                              !check_value_lines(ucd, "element", E, h.elem_kinds)))
        return false;
    ucd.block1_data_content = 1 + N + E;
    ucd.next_block_content = ucd.content_no;
    ucd.next_block = 2;
    return set_component_tables(ucd, h, nodes, elems);
}

// A step's data section from the position on: the share's node values into
// values (m_nkinds a node) and element values into element_values
// (m_nelemkinds an element); with `read` false, only passed over.
bool read_share_data(UcdAsciiFile& ucd, int step, const MeshShare& whole, bool read, std::vector<float>* values,
                     std::vector<float>* element_values) {
    ConvertState& g = ucd.c.state;
    DataHeader h;
    if (!read_data_header(ucd, h)) return false;
    const MeshShare* share = read ? &whole : nullptr;
    if (share && (h.node_kinds != g.m_nnodekinds || h.elem_kinds != g.m_nelemkinds)) {
        log_message(LOG_ERROR,
                    "%s: step %d holds %d node and %d element values, which does not match the %d node and %d "
                    "element values set up for the conversion.\n",
                    ucd.path.c_str(), step, h.node_kinds, h.elem_kinds, g.m_nnodekinds, g.m_nelemkinds);
        return false;
    }
    const int64_t N = whole.nodes, E = whole.elements;
    // One section: its component lines, then the share's value lines.
    auto section = [&](const char* what, int32_t kinds, int32_t first_component, int32_t components, int64_t lines,
                       int64_t first, int64_t count, std::vector<float>* dest, int64_t stride) {
        ComponentBlock block;
        if (!read_components(ucd, what, kinds, block)) return false;
        if (share && !same_components(ucd, step, what, block, first_component, components)) return false;
        const int64_t start = ucd.content_no;
        auto ends_early = [&](int64_t there) {
            return strprintf("%lld of the %lld %s value lines were read", static_cast<long long>(there),
                             static_cast<long long>(lines), what);
        };
        if (share && count > 0) {
            if (!pass_over_lines(ucd, first, ends_early)) return false;
            if (dest->size() < static_cast<size_t>(count * stride)) {
                if (!values_fit_in_file(ucd, what, count, kinds) || !allocate_array(*dest, count * stride, "fvalues"))
                    return false;
            }
            if (!read_value_lines(ucd, what, count, kinds, dest->data(), stride, first, lines)) return false;
        }
        if (!seek_content(ucd, start)) return false;
        return pass_over_lines(ucd, lines, ends_early);
    };
    if (h.node_kinds != 0 &&
        !section("node", h.node_kinds, 0, g.m_nnodecomponents, N, share ? share->first_node : 0,
                 share ? share->node_count : 0, values, g.m_nkinds))
        return false;
    if (h.elem_kinds != 0 &&
        !section("element", h.elem_kinds, g.m_nnodecomponents, g.m_nelemcomponents, E,
                 share ? share->first_element : 0, share ? share->element_count : 0, element_values, g.m_nelemkinds))
        return false;
    ucd.next_block_content = ucd.content_no;
    return true;
}

}  // namespace

ShareRead read_ucd_ascii_geom_share(UcdAsciiFile& ucd, MeshShare& share, std::string& why) {
    why = "its text is read whole where a share of it is not well formed";
    ucd.quiet = true;
    ucd.marks.clear();
    if (!ucd.text.is_open() || seek_ucd_step(ucd, 1) != RC_OK || !ucd.step_found) return ShareRead::whole;
    const int64_t base = position(ucd);
    ucd.base_line_no = ucd.line_no;
    ucd.content_no = 0;
    GeometryHeader h;
    if (!read_geometry_header(ucd, h)) return ShareRead::whole;
    share.nodes = h.nodes;
    share.elements = h.elements;
    int64_t begin = 0, bytes = 0;
    share_range(ucd.size - base, share.processes, share.rank, begin, bytes);
    int64_t lines = 0;
    if (!index_lines(ucd.path, base, base + begin, base + begin + bytes, ucd.marks, share.found, lines)) {
        log_message(LOG_ERROR, "can not read %s .\n", ucd.path.c_str());
        return ShareRead::failed;
    }
    ucd.range_lines = lines;
    why.clear();
    return ShareRead::read;
}

ShareRead finish_ucd_ascii_geom_share(UcdAsciiFile& ucd, MeshShare& share, std::string& why) {
    why = "its text is read whole where a share of it is not well formed";
    ConvertState& g = ucd.c.state;
    ParallelRun& processes = *ucd.c.parallel;
    const size_t R = static_cast<size_t>(processes.size()), me = static_cast<size_t>(processes.rank());
    // Every range's marks, with the counts before it.
    std::vector<int64_t> counts(3 * R, 0);
    counts[me] = static_cast<int64_t>(ucd.marks.size());
    counts[R + me] = share.found;
    counts[2 * R + me] = ucd.range_lines;
    processes.sum(counts);
    std::vector<int64_t> part_bytes(R + 1, 0);
    int64_t content_before = 0, lines_before = 0;
    for (size_t r = 0; r < R; ++r) {
        part_bytes[r + 1] = part_bytes[r] + counts[r] * static_cast<int64_t>(sizeof(UcdAsciiFile::LineMark));
        if (r < me) {
            content_before += counts[R + r];
            lines_before += counts[2 * R + r];
        }
    }
    std::vector<UcdAsciiFile::LineMark> all;
    bool ok = true;
    try {
        all.resize(static_cast<size_t>(part_bytes[R] / static_cast<int64_t>(sizeof(UcdAsciiFile::LineMark))));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Every process gathers (the sizes are the same on all): without room,
    // a process takes part with no table and fails afterwards.
    std::vector<int64_t> room = {ok ? 0 : 1};
    processes.sum(room);
    if (room[0] == 0) {
        for (UcdAsciiFile::LineMark& m : ucd.marks) {
            m.content += content_before;
            m.lines += lines_before;
        }
        std::copy(ucd.marks.begin(), ucd.marks.end(), all.begin() + part_bytes[me] / static_cast<int64_t>(sizeof(UcdAsciiFile::LineMark)));
        processes.gather_parts(all.data(), part_bytes);
        ucd.marks.swap(all);
    }
    ucd.contents = 0;
    for (size_t r = 0; r < R; ++r) ucd.contents += counts[R + r];
    // The share's lines, then the census of the whole mesh.
    ok = room[0] == 0 && ucd.contents >= 1 + share.nodes + share.elements && read_geometry_lines(ucd, share);
    std::vector<int64_t> census(static_cast<size_t>(kElementTypeCodes) + 2, 0);
    int64_t unordered = -1;
    if (ok) {
        for (int code = 0; code < kElementTypeCodes; ++code) census[static_cast<size_t>(code)] = share.type_counts[static_cast<size_t>(code)];
        const int32_t* ids = g.m_ids.data();
        const int64_t first = share.first_node;
        unordered = first_index_where(share.node_count, [&](int64_t i) { return ids[i] != first + i + 1; });
        census[kElementTypeCodes] = unordered >= 0 ? 1 : 0;
    }
    census[kElementTypeCodes + 1] = ok ? 0 : 1;
    processes.sum(census);
    if (census[kElementTypeCodes + 1] > 0) return ShareRead::whole;
    int types = 0, code = -1;
    for (int t = 0; t < kElementTypeCodes; ++t)
        if (census[static_cast<size_t>(t)] > 0) {
            ++types;
            code = t;
        }
    if (types != 1) {
        why = "it mixes element types";
        return ShareRead::whole;
    }
    ucd.quiet = false;
    why.clear();
    for (int t = 0; t < kElementTypeCodes; ++t) {
        share.type_counts[static_cast<size_t>(t)] = census[static_cast<size_t>(t)];
        g.m_types[t] += static_cast<int32_t>(census[static_cast<size_t>(t)]);
    }
    g.m_several_types = 0;
    g.m_element_type = static_cast<int8_t>(code);
    g.m_elemcoms = element_node_count(code);
    share.connections = share.elements * g.m_elemcoms;
    // The node search, made by the processes together when any share's ids
    // are out of order: an id names the first node that carries it.
    ucd.c.nodesearch = 0;
    share.search = census[kElementTypeCodes] > 0;
    NodeIdSearch& ids = share.ids;
    ids = NodeIdSearch{};
    ids.last_id_wins = false;
    ids.negative_ids_refused = false;
    if (unordered >= 0) {
        ids.first_unordered = share.first_node + unordered;
        ids.first_unordered_id = g.m_ids[unordered];
    }
    if (share.search) {
        ids.node_ids.assign(g.m_ids.begin(), g.m_ids.begin() + share.node_count);
        share.element_ids.assign(g.m_elemids.begin(), g.m_elemids.begin() + share.element_count);
    }
    log_node_search_later(ids);
    log_box_later(g);
    log_message(LOG_INFO, "|||| m_nelements       : %10d\n", static_cast<int>(share.elements));
    log_message(LOG_INFO, "|||| m_connectsize     : %10d\n", static_cast<int>(share.connections));
    log_element_type_counts(g.m_types);
    return ShareRead::read;
}

Status read_ucd_ascii_step_share(UcdAsciiFile& ucd, int step, const MeshShare& share, std::vector<float>& values,
                                 std::vector<float>& element_values) {
    if (!file_is_open(ucd)) return RC_ERROR;
    ConvertState& g = ucd.c.state;
    if (ucd.classic && step != ucd.c.param.start_step) {
        log_message(LOG_ERROR, "%s holds a single step, converted as step %lld; step %d is not in it.\n",
                    ucd.path.c_str(), static_cast<long long>(ucd.c.param.start_step), step);
        return RC_ERROR;
    }
    try {
        values.assign(static_cast<size_t>(share.node_count * g.m_nkinds), 0.0f);
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(values).\n");
        return RC_ERROR;
    }
    // Block 1's data section is where the geometry phase found it; a later
    // block is found by the search that follows the last data section read
    // or passed over, the blocks before the step passed over.
    if (ucd.classic || step == 1) {
        if (!seek_content(ucd, ucd.block1_data_content)) {
            log_message(LOG_ERROR, "%s: can not go to the data section of step %d.\n", ucd.path.c_str(), step);
            return RC_ERROR;
        }
        return read_share_data(ucd, step, share, true, &values, &element_values) ? RC_OK : RC_ERROR;
    }
    for (;;) {
        int block = ucd.next_block;
        if (block > step || !seek_content(ucd, ucd.next_block_content)) {
            log_message(LOG_ERROR, "%s: can not go to the data section of step %d.\n", ucd.path.c_str(), step);
            return RC_ERROR;
        }
        std::string_view line;
        bool found = false;
        // A block before the step is passed over through the index when its
        // block line comes first; a list whose block lines leave that block
        // out has the step's block line searched for from there instead, as
        // the reading of the whole searches for it.
        if (block < step) {
            found = next_content_line(ucd, line) && line.find(strprintf("step%d", block)) != std::string_view::npos;
            if (!found) {
                if (!seek_content(ucd, ucd.next_block_content)) {
                    log_message(LOG_ERROR, "%s: can not go to the data section of step %d.\n", ucd.path.c_str(),
                                step);
                    return RC_ERROR;
                }
                block = step;
            }
        }
        const std::string needle = strprintf("step%d", block);
        while (!found && next_content_line(ucd, line)) found = line.find(needle) != std::string_view::npos;
        ucd.step_found = found;
        if (!found_block(ucd, step)) return RC_ERROR;
        if (block_holds_geometry(ucd, block)) {
            GeometryHeader h;
            if (!read_geometry_header(ucd, h)) return RC_ERROR;
            const int64_t lines = h.nodes + h.elements;
            if (!pass_over_lines(ucd, lines, [&](int64_t there) {
                    return strprintf("the geometry section holds %lld of its %lld node and element lines",
                                     static_cast<long long>(there), static_cast<long long>(lines));
                }))
                return RC_ERROR;
        }
        const bool converted = block == step;
        if (!read_share_data(ucd, step, share, converted, &values, &element_values)) return RC_ERROR;
        ucd.next_block = block + 1;
        if (converted) return RC_OK;
    }
}
