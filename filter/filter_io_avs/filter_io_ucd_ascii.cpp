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
// float, and connectivity entries are read as reals and truncated.
//
// The step-list file stays open between the geometry phase and the steps;
// steps are found by reading forward, so they must be asked for in
// increasing order.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "convert_state.h"
#include "filter_io_ucd.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "step_values.h"

namespace {

// ---------------------------------------------------------------------------
// The open step-list file
// ---------------------------------------------------------------------------

bool file_is_open(UcdAsciiFile& ucd) {
    if (ucd.file) return true;
    log_message(LOG_ERROR, "Can't open file : %s\n", ucd.c.state.filename.c_str());
    return false;
}

// Where the next line starts, in bytes from the start of the file.
long position(UcdAsciiFile& ucd) {
    return std::ftell(ucd.file);
}

int64_t bytes_left(UcdAsciiFile& ucd) {
    const long here = position(ucd);
    return here < 0 ? ucd.size : ucd.size - here;
}

bool is_skipped(const std::string& line) {
    return line.empty() || line[0] == '\n' || line[0] == '#' || (line.size() == 2 && line[0] == '\r' && line[1] == '\n');
}

// The next line that is not empty and not a comment; false at the end of
// the file.  *start receives where the line begins.
bool next_content_line(UcdAsciiFile& ucd, std::string& line, long* start = nullptr) {
    for (;;) {
        const long here = start ? position(ucd) : 0;
        if (!ucd.lines.next(ucd.file, line)) return false;
        ++ucd.line_no;
        if (is_skipped(line)) continue;
        if (start) *start = here;
        return true;
    }
}

void rewind_file(UcdAsciiFile& ucd) {
    std::rewind(ucd.file);
    ucd.line_no = 0;
}

// ---------------------------------------------------------------------------
// Fields and numbers
// ---------------------------------------------------------------------------

// Splits a line in place at blanks (and tabs when tabs_separate) into
// NUL-terminated fields; the line end is never part of a field.
class Fields {
public:
    void split(std::string& line, bool tabs_separate) {
        fields_.clear();
        char* p = line.data();
        char* end = p + line.size();
        auto separator = [tabs_separate](char c) {
            return c == ' ' || c == '\n' || c == '\r' || (tabs_separate && c == '\t');
        };
        while (p < end) {
            while (p < end && separator(*p)) *p++ = '\0';
            if (p >= end) break;
            fields_.push_back(p);
            while (p < end && !separator(*p)) ++p;
        }
    }
    size_t size() const { return fields_.size(); }
    const char* operator[](size_t i) const { return fields_[i]; }

private:
    std::vector<char*> fields_;
};

// The leading decimal integer of a field ("001" -> 1, "12.7" -> 12).
bool leading_int(const char* field, int64_t& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(field, &end, 10);
    if (end == field || errno == ERANGE) return false;
    out = v;
    return true;
}

bool leading_int32(const char* field, int32_t& out) {
    int64_t v = 0;
    if (!leading_int(field, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// A field that is an integer and nothing else.
bool whole_int(const char* field, int64_t& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(field, &end, 10);
    if (end == field || *end != '\0' || errno == ERANGE) return false;
    out = v;
    return true;
}

bool leading_real(const char* field, double& out) {
    char* end = nullptr;
    out = std::strtod(field, &end);
    return end != field;
}

// A connectivity entry: a real truncated towards zero ("12.7" -> 12).
bool node_id_field(const char* field, int32_t& out) {
    double v = 0;
    if (!leading_real(field, v) || !std::isfinite(v)) return false;
    v = std::trunc(v);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

void fail_at_line(UcdAsciiFile& ucd, const std::string& what) {
    log_message(LOG_ERROR, "%s, line %lld: %s.\n", ucd.path.c_str(), static_cast<long long>(ucd.line_no),
                what.c_str());
}

void fail_at_end(UcdAsciiFile& ucd, const std::string& what) {
    log_message(LOG_ERROR, "%s: the file ends early: %s.\n", ucd.path.c_str(), what.c_str());
}

// ---------------------------------------------------------------------------
// Geometry section
// ---------------------------------------------------------------------------

struct GeometryHeader {
    int64_t nodes = 0;
    int64_t elements = 0;
};

// The header line: node and element counts, the first two fields.  Only
// blanks separate them (a classic file's first line may use tabs as well).
bool read_geometry_header(UcdAsciiFile& ucd, GeometryHeader& h) {
    std::string line;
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

bool read_node_lines(UcdAsciiFile& ucd) {
    ConvertState& g = ucd.c.state;
    std::string line;
    Fields f;
    for (int64_t i = 0; i < g.m_nnodes; ++i) {
        if (!next_content_line(ucd, line)) {
            fail_at_end(ucd, strprintf("%lld of the %lld node lines were read", static_cast<long long>(i),
                                  static_cast<long long>(g.m_nnodes)));
            return false;
        }
        f.split(line, true);
        double xyz[3];
        if (f.size() < 4) {
            fail_at_line(ucd, strprintf("node line %lld has %zu fields; an id and x, y, z are needed",
                                   static_cast<long long>(i + 1), f.size()));
            return false;
        }
        if (!leading_int32(f[0], g.m_ids[i]) || !leading_real(f[1], xyz[0]) || !leading_real(f[2], xyz[1]) ||
            !leading_real(f[3], xyz[2])) {
            fail_at_line(ucd, strprintf("node line %lld is not an integer id followed by three reals",
                                   static_cast<long long>(i + 1)));
            return false;
        }
        for (int a = 0; a < 3; ++a) g.m_coords[3 * i + a] = static_cast<float>(xyz[a]);
    }
    return true;
}

// Node ids other than 1, 2, 3, ... in file order turn the node search on.
void check_node_ids(UcdAsciiFile& ucd) {
    ConvertState& g = ucd.c.state;
    ucd.c.nodesearch = 0;
    for (int64_t i = 0; i < g.m_nnodes; ++i) {
        if (g.m_ids[i] != i + 1) {
            ucd.c.nodesearch = 1;
            log_message(LOG_INFO, "     mids[%10d]        : %d\n", static_cast<int>(i), g.m_ids[i]);
            log_message(LOG_INFO, "     Fparam.nodesearch : %d\n", ucd.c.nodesearch);
            return;
        }
    }
}

void set_bounding_box(UcdAsciiFile& ucd) {
    ConvertState& g = ucd.c.state;
    set_box_of_nodes(g, g.m_nnodes);
    log_message(LOG_INFO, "|||| max -> %8.2f, %8.2f, %8.2f\n", g.m_max[0], g.m_max[1], g.m_max[2]);
    log_message(LOG_INFO, "|||| min -> %8.2f, %8.2f, %8.2f\n", g.m_min[0], g.m_min[1], g.m_min[2]);
}

bool read_element_lines(UcdAsciiFile& ucd) {
    ConvertState& g = ucd.c.state;
    std::string line;
    Fields f;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        if (!next_content_line(ucd, line)) {
            fail_at_end(ucd, strprintf("%lld of the %lld element lines were read", static_cast<long long>(e),
                                  static_cast<long long>(g.m_nelements)));
            return false;
        }
        f.split(line, true);
        if (f.size() < 3 || !leading_int32(f[0], g.m_elemids[e]) || !leading_int32(f[1], g.m_materials[e])) {
            fail_at_line(ucd, strprintf("element line %lld needs an integer id, an integer material and a type name",
                                   static_cast<long long>(e + 1)));
            return false;
        }
        const int code = ucd_type_code_of_name(f[2]);
        const int corners = element_node_count(code);
        // Room for the whole connectivity when every element has the first
        // one's type (each entry takes at least two bytes of the file).
        if (e == 0) g.m_connections.reserve(static_cast<size_t>(std::min(g.m_nelements * corners, bytes_left(ucd) / 2 + 1)));
        if (f.size() < static_cast<size_t>(3 + corners)) {
            fail_at_line(ucd, strprintf("element line %lld (type \"%s\") has %zu node ids; %d are needed",
                                   static_cast<long long>(e + 1), f[2], f.size() - 3, corners));
            return false;
        }
        for (int k = 0; k < corners; ++k) {
            int32_t id = 0;
            if (!node_id_field(f[3 + k], id)) {
                fail_at_line(ucd, strprintf("element line %lld: the node id \"%s\" is not a number",
                                       static_cast<long long>(e + 1), f[3 + k]));
                return false;
            }
            g.m_connections.push_back(id);
        }
        g.m_elemtypes[e] = static_cast<int8_t>(code);
        g.m_elemcoms = corners;
        g.m_element_type = static_cast<int8_t>(code);
        g.m_types[code] += 1;
    }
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
void parse_label(std::string line, Name16& name, Name16& unit) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (char& c : line)
        if (c == '\t') c = ' ';
    const size_t comma = line.find(',');
    name = blank_padded(line.substr(0, comma));
    unit = blank_padded(comma == std::string::npos ? std::string() : line.substr(comma + 1));
}

// The component line and the label lines of a block of `kinds` values.
bool read_components(UcdAsciiFile& ucd, const char* what, int32_t kinds, ComponentBlock& block) {
    std::string line;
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
bool read_value_lines(UcdAsciiFile& ucd, const char* what, int64_t lines, int32_t kinds, float* dest, int64_t stride) {
    std::string line;
    Fields f;
    for (int64_t i = 0; i < lines; ++i) {
        if (!next_content_line(ucd, line)) {
            fail_at_end(ucd, strprintf("%lld of the %lld %s value lines were read", static_cast<long long>(i),
                                  static_cast<long long>(lines), what));
            return false;
        }
        if (!dest) continue;
        f.split(line, true);
        if (f.size() < static_cast<size_t>(1 + kinds)) {
            fail_at_line(ucd, strprintf("%s value line %lld has %zu values; %d are needed", what,
                                   static_cast<long long>(i + 1), f.size() == 0 ? size_t{0} : f.size() - 1, kinds));
            return false;
        }
        float* row = dest + i * stride;
        for (int32_t k = 0; k < kinds; ++k) {
            double v = 0;
            if (!leading_real(f[1 + k], v)) {
                fail_at_line(ucd, strprintf("%s value line %lld: \"%s\" is not a number", what,
                                       static_cast<long long>(i + 1), f[1 + k]));
                return false;
            }
            row[k] = static_cast<float>(v);
        }
    }
    return true;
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
    std::string line;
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
    const long start = position(ucd);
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
        KindNulls{nullptr, g.m_nulldata.data() + g.m_nnodekinds}, g.m_values.data() + g.m_nnodekinds, g.m_nkinds,
        true);
}

// ---------------------------------------------------------------------------
// The first line: step count or classic header
// ---------------------------------------------------------------------------

// Five integer fields: nodes, cells, node kinds, cell kinds, model kinds.
bool is_classic_header(std::string line, int64_t counts[5]) {
    Fields f;
    f.split(line, true);
    if (f.size() < 5) return false;
    for (int i = 0; i < 5; ++i)
        if (!whole_int(f[i], counts[i])) return false;
    return true;
}

bool open_classic(UcdAsciiFile& ucd, const int64_t counts[5], long header_pos) {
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

int mode_of(const std::string& line) {
    if (line.find("data_geom") != std::string::npos) return 1;
    if (line.find("data") != std::string::npos) return 2;
    if (line.find("geom") != std::string::npos) return 3;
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
    ConvertState& g = ucd.c.state;
    ucd.close();
    g.filename = path_join(ucd.c.pass.in_dir, ucd.c.param.ucd_inp);
    ucd.path = g.filename;
    ucd.file = open_input_file(g.filename, "r");
    if (!ucd.file) {
        log_message(LOG_ERROR, "Can't open file : %s\n", g.filename.c_str());
        ucd.close();
        return RC_ERROR;
    }
    constexpr size_t kBufferBytes = 1 << 20;
    ucd.buffer = std::make_unique<char[]>(kBufferBytes);
    std::setvbuf(ucd.file, ucd.buffer.get(), _IOFBF, kBufferBytes);
    ucd.size = file_size(ucd.file);
    ucd.m_ucd_step_mode = 0;
    ucd.nstep = 1;

    std::string line;
    long start = 0;
    if (!next_content_line(ucd, line, &start)) {
        log_message(LOG_ERROR, "%s: the file holds no step count line.\n", ucd.path.c_str());
        ucd.close();
        return RC_ERROR;
    }
    if (mode_of(line) != 0) {
        log_message(LOG_ERROR, "Not support ucd-binary by avsinp-file : %s\n", g.filename.c_str());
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
    if (ucd.classic) {
        // The single block starts at the first line, which is its geometry header.
        if (std::fseek(ucd.file, ucd.classic_header_pos, SEEK_SET) != 0) {
            log_message(LOG_ERROR, "%s: can not go back to the geometry header.\n", ucd.path.c_str());
            return RC_ERROR;
        }
        ucd.line_no = ucd.classic_header_line - 1;
        ucd.step_found = true;
        return RC_OK;
    }
    const std::string needle = strprintf("step%d", step);
    std::string line;
    while (next_content_line(ucd, line)) {
        if (line.find(needle) != std::string::npos) {
            ucd.step_found = true;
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
    if (!read_node_lines(ucd)) return RC_ERROR;
    check_node_ids(ucd);
    set_bounding_box(ucd);
    try {
        g.m_connections.clear();
        if (!read_element_lines(ucd)) return RC_ERROR;
        if (g.m_connections.capacity() > g.m_connections.size() + g.m_connections.size() / 4)
            g.m_connections.shrink_to_fit();
    } catch (const std::exception&) {
        log_message(LOG_ERROR, "can not allocate memory(m_connections).\n");
        return RC_ERROR;
    }
    g.m_connectsize = static_cast<int64_t>(g.m_connections.size());
    g.m_several_types = 0;
    for (int64_t e = 1; e < g.m_nelements; ++e)
        if (g.m_elemtypes[e] != g.m_elemtypes[0]) g.m_several_types = 1;
    log_geometry_summary(ucd);
    return RC_OK;
}

Status skip_ucd_geometry(UcdAsciiFile& ucd) {
    if (!ucd.file) return RC_ERROR;
    GeometryHeader h;
    if (!read_geometry_header(ucd, h)) return RC_ERROR;
    const int64_t lines = h.nodes + h.elements;
    std::string line;
    for (int64_t i = 0; i < lines; ++i) {
        if (!next_content_line(ucd, line)) {
            fail_at_end(ucd, strprintf("the geometry section holds %lld of its %lld node and element lines",
                                  static_cast<long long>(i), static_cast<long long>(lines)));
            return RC_ERROR;
        }
    }
    return RC_OK;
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
            if (!read_value_lines(ucd, "node", g.m_nnodes, h.node_kinds, g.m_values.data(), kinds)) return RC_ERROR;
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
    if (seek_ucd_step(ucd, 1) != RC_OK || !found_block(ucd, 1)) return RC_ERROR;
    if (read_ucd_ascii_geom(ucd) != RC_OK || read_ucd_ascii_data(ucd, -1) != RC_OK) return RC_ERROR;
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
    if (block_holds_geometry(ucd, step) && skip_ucd_geometry(ucd) != RC_OK) return RC_ERROR;
    return read_ucd_ascii_data(ucd, step);
}

void UcdAsciiFile::close() {
    if (file) std::fclose(file);
    file = nullptr;
    buffer.reset();
    path.clear();
    size = 0;
    line_no = 0;
    step_found = false;
    classic = false;
    classic_header_pos = 0;
    classic_header_line = 0;
    classic_node_kinds = 0;
    classic_cell_kinds = 0;
}
