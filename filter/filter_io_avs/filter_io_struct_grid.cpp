// Structured grids: node coordinates (uniform from the extents, AVS field
// coordinate files, a binary structured-block geometry file, or the VTK and
// PLOT3D readers) and the node values of each time step.
//
// Node (i, j, k) has the index n = i + dim1 * (j + dim2 * k); x, y, z of node
// n are m_coords[3n ... 3n+2] and kind c of node n is m_values[n * m_nkinds + c].
//
// Binary numbers are little-endian (the machine's order).  Binary
// coordinate and value files hold numbers of the type named by the header's
// data word:
//
//   byte 1 byte, short 2, int / integer 4 (signed), float 4, double 8
//
// Text files hold numbers separated by blanks, tabs or line ends; a file
// description says how many lines to skip first (skip), how many numbers to
// drop after them (offset) and that one number of every stride is taken.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/step_values.h"
#include "filter_io_fld.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

// ---------------------------------------------------------------- data types

enum class DataKind { Byte, Short, Int, Float, Double, Unknown };

// Both "int" and "integer" name 32-bit integers, in coordinate and value
// files alike.
DataKind data_kind(const std::string& word) {
    if (word == "byte") return DataKind::Byte;
    if (word == "short") return DataKind::Short;
    if (word == "int" || word == "integer") return DataKind::Int;
    if (word == "float") return DataKind::Float;
    if (word == "double") return DataKind::Double;
    return DataKind::Unknown;
}

size_t kind_size(DataKind kind) {
    switch (kind) {
        case DataKind::Byte: return 1;
        case DataKind::Short: return 2;
        case DataKind::Int: return 4;
        case DataKind::Float: return 4;
        case DataKind::Double: return 8;
        case DataKind::Unknown: break;
    }
    return 1;
}

float to_float(const unsigned char* p, DataKind kind) {
    switch (kind) {
        case DataKind::Byte: return static_cast<float>(static_cast<int8_t>(p[0]));
        case DataKind::Short: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return static_cast<float>(v);
        }
        case DataKind::Int: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return static_cast<float>(v);
        }
        case DataKind::Float: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case DataKind::Double: {
            double v;
            std::memcpy(&v, p, 8);
            return static_cast<float>(v);
        }
        case DataKind::Unknown: break;
    }
    return 0.0f;
}

// The header's data word, refused when it names no binary number type.
bool binary_kind(const FieldInput& in, DataKind& kind) {
    kind = data_kind(in.h.data);
    if (kind != DataKind::Unknown) return true;
    log_message(LOG_ERROR, "Not support data type : %s (byte, short, int, integer, float or double)\n",
                in.h.data.c_str());
    return false;
}

int64_t chunk_values(const FieldInput& in) { return std::max<int64_t>(1, in.c.param.blocksize); }

// ---------------------------------------------------------- binary reading

// Reads up to count values that lie stride values apart (stride 1:
// contiguous) from the current position of an unframed binary file and
// converts them to float.  The position ends right after the last value
// read.  Returns the number read (fewer when the file ends first).
int64_t read_binary_values(RecordFile& file, DataKind kind, int64_t stride, int64_t count, float* out,
                           int64_t chunk) {
    const int64_t size = static_cast<int64_t>(kind_size(kind));
    const int64_t record = saturating_mul(size, stride);
    const int64_t left = file.left();
    const int64_t fit = left < size ? 0 : (left - size) / record + 1;
    const int64_t n = std::min(count, fit);
    if (record > (int64_t{1} << 16)) {
        // Values far apart: one seek per value rather than reading the gaps.
        unsigned char value[8];
        for (int64_t done = 0; done < n; ++done) {
            if (done > 0 && !file.read_in_record(nullptr, record - size, "values")) return done;
            if (!file.read_in_record(value, size, "values")) return done;
            out[done] = to_float(value, kind);
        }
        return n;
    }
    const int64_t per_block = std::max<int64_t>(1, std::min(chunk, (int64_t{64} << 20) / record));
    std::vector<unsigned char> buffer;
    for (int64_t done = 0; done < n;) {
        const int64_t m = std::min(per_block, n - done);
        if (kind == DataKind::Float && stride == 1) {
            if (!file.read_in_record(out + done, 4 * m, "values")) return done;
            done += m;
            continue;
        }
        // After the first value the gap before the next value comes first;
        // the block ends right after its last value.
        const int64_t lead = done > 0 ? record - size : 0;
        const int64_t bytes = lead + (m - 1) * record + size;
        buffer.resize(static_cast<size_t>(bytes));
        if (!file.read_in_record(buffer.data(), bytes, "values")) return done;
        for (int64_t q = 0; q < m; ++q) out[done + q] = to_float(&buffer[static_cast<size_t>(lead + q * record)], kind);
        done += m;
    }
    return n;
}

// ------------------------------------------------------------ text reading

// Skips n lines; false when the file ends first.
bool skip_lines(FieldFile& f, int64_t n) {
    std::string line;
    for (int64_t i = 0; i < n; ++i)
        if (!f.lines.next(f.text.get(), line)) return false;
    return true;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Takes numbers from the current line on: the first `offset` numbers are
// dropped, then one of every `stride` is taken, until `count` have been taken
// (the rest of that line is dropped) or the file ends.  Returns the number
// taken, or -1 after logging a token that is not a number.
int64_t read_text_values(FieldFile& f, const std::string& path, int64_t offset, int64_t stride, int64_t count,
                         float* out) {
    std::string line;
    int64_t seen = 0;  // tokens after the dropped ones
    int64_t dropped = 0;
    int64_t taken = 0;
    while (taken < count && f.lines.next(f.text.get(), line)) {
        size_t pos = 0;
        while (taken < count) {
            while (pos < line.size() && is_separator(line[pos])) ++pos;
            if (pos >= line.size()) break;
            size_t end = pos;
            while (end < line.size() && !is_separator(line[end])) ++end;
            if (dropped < offset) {
                ++dropped;
            } else if (seen++ % stride == 0) {
                std::string token = line.substr(pos, end - pos);
                char* stop = nullptr;
                double v = std::strtod(token.c_str(), &stop);
                if (stop == token.c_str() || *stop != '\0') {
                    log_message(LOG_ERROR, "can not read a number from \"%s\" in %s .\n", token.c_str(), path.c_str());
                    return -1;
                }
                out[taken++] = static_cast<float>(v);
            }
            pos = end;
        }
    }
    return taken;
}

// ------------------------------------------------------- file descriptions

bool is_text(const FileDesc& d) { return d.ftype.find("ascii") != std::string::npos; }

// The path of the file a description names (relative to in_dir).
std::string description_path(const FieldInput& in, const FileDesc& d) { return path_join(in.c.pass.in_dir, d.fname); }

bool check_desc(const FileDesc& d, const std::string& path) {
    if (d.skip < 0 || d.offset < 0 || d.stride < 1) {
        log_message(LOG_ERROR, "Not support skip=%d offset=%d stride=%d for %s (skip, offset >= 0, stride >= 1)\n",
                    d.skip, d.offset, static_cast<int>(d.stride), path.c_str());
        return false;
    }
    return true;
}

// The file kept in a slot, or the file opened anew into it: text files as
// streams of lines, binary files through the record layer (unframed).
FieldFile* open_in_slot(std::unique_ptr<FieldFile>& slot, const std::string& path, bool text) {
    if (slot && slot->is_open()) {
        // A file kept open (close=0) is read on by the slot's next
        // description, whatever file that names; it can only be read the way
        // it was opened.
        if ((slot->text != nullptr) == text) return slot.get();
        log_message(LOG_ERROR,
                    "%s is described as a %s file, but the file kept open (close=0) by the description before "
                    "it in the field header is read as %s.\n",
                    path.c_str(), text ? "text" : "binary", text ? "binary" : "text");
        slot.reset();
        return nullptr;
    }
    slot = std::make_unique<FieldFile>();
    if (text && is_regular_file(path)) slot->text.reset(std::fopen(path.c_str(), "r"));
    if (!text) (void)slot->binary.open(path);
    if (!slot->is_open()) {
        slot.reset();
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return nullptr;
    }
    slot->binary.set_quiet(true);  // short files are reported by what they lack
    return slot.get();
}

void log_short_file(const std::string& path, int64_t got, int64_t wanted) {
    log_message(LOG_ERROR, "%s holds fewer values than needed : %lld of %lld .\n", path.c_str(),
                static_cast<long long>(got), static_cast<long long>(wanted));
}

// Reads `wanted` values of one coordinate axis as its description says:
// text numbers after skip lines and offset numbers, or binary numbers after
// skip bytes, taking one of every stride.
Status read_axis_values(FieldInput& in, std::unique_ptr<FieldFile>& slot, const FileDesc& d, const std::string& path,
                        int64_t wanted, float* out) {
    if (!check_desc(d, path)) return RC_ERROR;
    DataKind kind = DataKind::Float;
    if (!is_text(d) && !binary_kind(in, kind)) return RC_ERROR;
    FieldFile* file = open_in_slot(slot, path, is_text(d));
    if (!file) return RC_ERROR;
    int64_t got = 0;
    if (is_text(d)) {
        if (!skip_lines(*file, d.skip)) {
            slot.reset();
            log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
            return RC_ERROR;
        }
        got = read_text_values(*file, path, d.offset, d.stride, wanted, out);
        if (got < 0) return RC_ERROR;
    } else if (file->binary.read_in_record(nullptr, d.skip, "the skipped bytes")) {
        got = read_binary_values(file->binary, kind, d.stride, wanted, out, chunk_values(in));
    }
    if (d.close == 1) slot.reset();
    if (got < wanted) {
        log_short_file(path, got, wanted);
        return RC_ERROR;
    }
    return RC_OK;
}

// ------------------------------------------------------------- coordinates

bool ensure_coords(FieldInput& in) {
    const int64_t wanted = 3 * in.c.state.m_nnodes;
    if (static_cast<int64_t>(in.c.state.m_coords.size()) == wanted) return true;
    return allocate_array(in.c.state.m_coords, wanted, "coord", 0.0f);
}

void ensure_coord_slots(FieldInput& in) {
    if (in.m_coord_files.size() < 3) in.m_coord_files.resize(3);
}

void close_coord_slots(FieldInput& in) {
    for (std::unique_ptr<FieldFile>& slot : in.m_coord_files) slot.reset();
}

void log_box(FieldInput& in) {
    const float* mx = in.c.state.m_max;
    const float* mn = in.c.state.m_min;
    log_message(LOG_INFO, "  max -> %8.2f, %8.2f, %8.2f\n", mx[0], mx[1], mx[2]);
    log_message(LOG_INFO, "  min -> %8.2f, %8.2f, %8.2f\n", mn[0], mn[1], mn[2]);
}

// A coordinate that is "nan" or "inf" (or a double beyond the float range)
// would make the box of the whole grid, and so its division, meaningless.
bool coords_are_finite(FieldInput& in, int64_t nodes, const char* source) {
    const float* c = in.c.state.m_coords.data();
    for (int64_t i = 0; i < 3 * nodes; ++i) {
        if (std::isfinite(c[i])) continue;
        log_message(LOG_ERROR, "%s give node %lld a %c coordinate that is not a finite number.\n", source,
                    static_cast<long long>(i / 3 + 1), "xyz"[i % 3]);
        return false;
    }
    return true;
}

int64_t axis_dim(const FieldInput& in, int e) { return e == 0 ? in.h.dim1 : (e == 1 ? in.h.dim2 : in.h.dim3); }

bool has_coord_descriptions(const FieldInput& in) {
    if (in.h.stepf.empty()) return false;
    for (const FileDesc& d : in.h.stepf[0].coord)
        if (!d.fname.empty()) return true;
    return false;
}

// A uniform field's coordinate description holds the axis's minimum and
// maximum as its first two values.
Status read_uniform_extents(FieldInput& in) {
    const std::vector<FileDesc>& coord = in.h.stepf[0].coord;
    ensure_coord_slots(in);
    for (int e = 0; e < 3; ++e) {
        in.h.min_ext[e] = 0.0f;
        in.h.max_ext[e] = static_cast<float>(axis_dim(in, e) - 1);
        if (e >= static_cast<int>(coord.size()) || coord[static_cast<size_t>(e)].fname.empty()) continue;
        float range[2];
        const FileDesc& d = coord[static_cast<size_t>(e)];
        const std::string path = description_path(in, d);
        const Status rc = read_axis_values(in, in.m_coord_files[static_cast<size_t>(e)], d, path, 2, range);
        in.m_coord_files[static_cast<size_t>(e)].reset();
        if (!rc) return rc;
        if (!std::isfinite(range[0]) || !std::isfinite(range[1])) {
            log_message(LOG_ERROR, "the extent of coord %d read from %s is not a pair of finite numbers.\n", e + 1,
                        path.c_str());
            return RC_ERROR;
        }
        in.h.min_ext[e] = range[0];
        in.h.max_ext[e] = range[1];
    }
    return RC_OK;
}

// Coordinate of index i on an axis of `dim` nodes from lo to hi, in single
// precision: (hi - lo) / (dim - 1) * i + lo.
float uniform_coord(float lo, float hi, int64_t dim, int64_t i) {
    if (dim <= 1) return lo;
    float spacing = (hi - lo) / static_cast<float>(dim - 1);
    return spacing * static_cast<float>(i) + lo;
}

Status place_uniform_grid(FieldInput& in) {
    FieldHeader& p = in.h;
    if (!p.extent_lines_given && has_coord_descriptions(in)) {
        const Status rc = read_uniform_extents(in);
        if (!rc) return rc;
    } else if (p.min_ext[0] == 0 && p.min_ext[1] == 0 && p.min_ext[2] == 0 && p.max_ext[0] == 0 &&
               p.max_ext[1] == 0 && p.max_ext[2] == 0) {
        for (int e = 0; e < 3; ++e) p.max_ext[e] = static_cast<float>(axis_dim(in, e) - 1);
    }
    if (!ensure_coords(in)) return RC_ERROR;
    const bool three_d = p.ndim == 3;
    float* c = in.c.state.m_coords.data();
    for (int64_t k = 0; k < p.dim3; ++k) {
        float z = three_d ? uniform_coord(p.min_ext[2], p.max_ext[2], p.dim3, k) : 0.0f;
        for (int64_t j = 0; j < p.dim2; ++j) {
            float y = uniform_coord(p.min_ext[1], p.max_ext[1], p.dim2, j);
            for (int64_t i = 0; i < p.dim1; ++i) {
                *c++ = uniform_coord(p.min_ext[0], p.max_ext[0], p.dim1, i);
                *c++ = y;
                *c++ = z;
            }
        }
    }
    return RC_OK;
}

// One binary file holding x, y, z of each node one after the other as
// floats, described three times (skips 0, 4, 8 and stride 3).
bool is_interleaved_floats(FieldInput& in, const std::vector<FileDesc>& coord) {
    if (in.h.nspace != 3 || coord.size() != 3 || in.h.data != "float") return false;
    for (int e = 0; e < 3; ++e) {
        const FileDesc& d = coord[static_cast<size_t>(e)];
        if (d.fname != coord[0].fname || d.ftype.find("binary") == std::string::npos || d.stride != 3 ||
            d.skip != 4 * e)
            return false;
    }
    return true;
}

// The coordinates of every node, x y z after each other, from the file at path.
Status read_interleaved_floats(FieldInput& in, const std::string& path) {
    RecordFile file;
    if (!file.open(path)) {
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return RC_ERROR;
    }
    int64_t wanted = 3 * in.c.state.m_nnodes;
    int64_t got = read_binary_values(file, DataKind::Float, 1, wanted, in.c.state.m_coords.data(), chunk_values(in));
    if (got < wanted) {
        log_short_file(path, got, wanted);
        return RC_ERROR;
    }
    return RC_OK;
}

// Rectilinear grids: axis e gives every node the value of its own index
// along that axis.  Irregular grids: value n is the coordinate of node n.
void place_axis(FieldInput& in, int e, const std::vector<float>& v, bool irregular) {
    ConvertState& s = in.c.state;
    const FieldHeader& p = in.h;
    if (irregular) {
        for (int64_t n = 0; n < s.m_nnodes; ++n) s.m_coords[static_cast<size_t>(3 * n + e)] = v[static_cast<size_t>(n)];
        return;
    }
    float* c = s.m_coords.data() + e;
    for (int64_t k = 0; k < p.dim3; ++k)
        for (int64_t j = 0; j < p.dim2; ++j)
            for (int64_t i = 0; i < p.dim1; ++i, c += 3) *c = v[static_cast<size_t>(e == 0 ? i : (e == 1 ? j : k))];
}

Status read_axis_files(FieldInput& in, const std::vector<FileDesc>& coord) {
    const bool irregular = in.h.field.find("irregular") != std::string::npos;
    std::vector<float> values;
    if (!allocate_array(values, in.c.state.m_nnodes, "coord")) return RC_ERROR;
    for (int e = 0; e < static_cast<int>(coord.size()); ++e) {
        if (coord[static_cast<size_t>(e)].fname.empty()) {
            if (e == 2 && in.h.ndim == 2) continue;  // z of a 2D grid stays 0
            log_message(LOG_ERROR, "the field header names no file for coord %d.\n", e + 1);
            return RC_ERROR;
        }
        int64_t wanted = irregular ? in.c.state.m_nnodes : axis_dim(in, e);
        const FileDesc& d = coord[static_cast<size_t>(e)];
        const Status rc =
            read_axis_values(in, in.m_coord_files[static_cast<size_t>(e)], d, description_path(in, d), wanted,
                             values.data());
        if (!rc) return rc;
        place_axis(in, e, values, irregular);
    }
    return RC_OK;
}

// ---------------------------------------------------------------- values

// Minimum and maximum of one kind's values of step position t.
void set_range(FieldInput& in, int t, int c, const float* v, int64_t n) {
    float lo = 0, hi = 0;
    kind_range(v, n, 1, false, 0.0f, lo, hi);
    if (n > 0) store_kind_range(in.c.state, t, c, lo, hi);
}

void log_read_error(int64_t got, int64_t wanted, const std::string& path) {
    log_message(LOG_ERROR, "read error %d != %d .\n", static_cast<int>(got), static_cast<int>(wanted));
    log_message(LOG_ERROR, "%s ends before the values of the step.\n", path.c_str());
}

// Reads (s == t) or passes over (s < t) kind c of step position s.
Status read_kind_step(FieldInput& in, int c, int s, int t, float* work) {
    ConvertState& st = in.c.state;
    const std::vector<FileDesc>& descs = in.h.stepf[static_cast<size_t>(s)].value;
    if (static_cast<size_t>(c) >= descs.size()) {
        log_message(LOG_ERROR, "the field header describes %d value components, %d are needed.\n",
                    static_cast<int>(descs.size()), st.m_nkinds);
        return RC_ERROR;
    }
    const FileDesc& d = in.h.stepf[static_cast<size_t>(s)].value[static_cast<size_t>(c)];
    std::unique_ptr<FieldFile>& slot = in.m_value_files[static_cast<size_t>(c)];
    // A passed-over step whose file is not kept open leaves nothing behind.
    if (s < t && !(slot && slot->is_open()) && d.close == 1) return RC_OK;
    if (d.fname.empty()) {
        log_message(LOG_ERROR, "the field header names no file for variable %d of step position %d.\n", c + 1, s);
        return RC_ERROR;
    }
    const std::string path = description_path(in, d);
    if (!check_desc(d, path)) return RC_ERROR;
    const int64_t nodes = st.m_nnodes;
    int64_t got = 0;
    if (is_text(d)) {
        FieldFile* file = open_in_slot(slot, path, true);
        if (!file) return RC_ERROR;
        if (!skip_lines(*file, d.skip)) {
            slot.reset();
            log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
            return RC_ERROR;
        }
        got = read_text_values(*file, path, d.offset, d.stride, nodes, work);
        if (got < 0) return RC_ERROR;
    } else {
        DataKind kind;
        if (!binary_kind(in, kind)) return RC_ERROR;
        FieldFile* file = open_in_slot(slot, path, false);
        if (!file) return RC_ERROR;
        // Binary values are taken one of every stride, as coordinates are
        // (a file holding several kinds node by node); offset is for text.
        if (s < t) {
            const int64_t span = saturating_mul(saturating_add(saturating_mul(nodes - 1, d.stride), 1),
                                                static_cast<int64_t>(kind_size(kind)));
            got = file->binary.read_in_record(nullptr, saturating_add(d.skip, span), "a passed-over step") ? nodes : 0;
        } else if (file->binary.read_in_record(nullptr, d.skip, "the skipped bytes")) {
            got = read_binary_values(file->binary, kind, d.stride, nodes, work, chunk_values(in));
        }
    }
    if (got != nodes) {
        slot.reset();
        log_read_error(got, nodes, path);
        return RC_ERROR;
    }
    if (s == t) {
        set_range(in, t, c, work, nodes);
        const int32_t nkinds = st.m_nkinds;
        for (int64_t n = 0; n < nodes; ++n) st.m_values[static_cast<size_t>(n * nkinds + c)] = work[n];
    }
    if (d.close == 1) slot.reset();
    return RC_OK;
}

}  // namespace

// ---------------------------------------------------------------- geometry

Status read_struct_grid(FieldInput& in) {
    if (in.h.field.find("uniform") != std::string::npos) return place_uniform_grid(in);
    log_message(LOG_INFO, "|||| read geom data start.\n");
    const Status rc = in.h.coordfile[0].empty() ? read_geom_file(in) : read_coord_files(in);
    // Without extent lines the grid's box is the box of its nodes.
    if (rc && !in.h.extent_lines_given) {
        std::copy(in.c.state.m_min, in.c.state.m_min + 3, in.h.min_ext);
        std::copy(in.c.state.m_max, in.c.state.m_max + 3, in.h.max_ext);
    }
    log_message(LOG_INFO, "|||| read geom data end.\n");
    if (!rc) {
        log_message(LOG_ERROR, "filter_binary error.\n");
        return rc;
    }
    return RC_OK;
}

namespace {

// A grid that is not uniform and has no coordinate files takes its nodes
// from the geometry file, which the parameter file must then name.
bool geometry_file_named(const FieldInput& in) {
    if (!in.c.param.geom_file.empty()) return true;
    log_message(LOG_ERROR, "the field header names no coordinate files and the parameter file no geom_file.\n");
    return false;
}

}  // namespace

// The binary geometry file of one structured block, in the machine's byte
// order:
//
//   80 bytes  format line                 (passed over)
//   80 bytes  description line 1          (passed over)
//   80 bytes  description line 2          its text is the title
//   80 bytes  node id line, 80 bytes element id line, 80 bytes part line
//    4 bytes  part number, 80 bytes part description, 80 bytes block line
//   12 bytes  i, j, k (int32 each)
//   then x of all nodes, y of all nodes, z of all nodes (float each)
Status read_geom_file(FieldInput& in) {
    ConvertState& s = in.c.state;
    if (!geometry_file_named(in)) return RC_ERROR;
    const std::string path = path_join(in.c.pass.in_dir, in.c.param.geom_file);
    RecordFile file;
    if (!file.open(path)) {
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return RC_ERROR;
    }
    file.set_quiet(true);
    unsigned char header[80 * 6 + 4 + 80 * 2];
    int32_t ijk[3];
    if (!file.read_in_record(header, sizeof header, "the header") || !file.read_values(ijk, 3, "the block size")) {
        log_message(LOG_ERROR, "can not read the header of the geometry file %s.\n", path.c_str());
        return RC_ERROR;
    }
    // The title is a fixed field of 70 bytes, zero-filled after the text.
    const char* title = reinterpret_cast<const char*>(header) + 160;
    std::memset(s.m_title, 0, sizeof s.m_title);
    std::memcpy(s.m_title, title, strnlen(title, sizeof s.m_title));
    // The product of three 32-bit numbers fits 64 bits only when checked.
    const int64_t block_nodes = saturating_mul(saturating_mul(ijk[0], ijk[1]), ijk[2]);
    if (ijk[0] < 0 || ijk[1] < 0 || ijk[2] < 0 || block_nodes != s.m_nnodes) {
        log_message(LOG_ERROR, "the geometry file %s holds a block of %d x %d x %d nodes, the field header %lld.\n",
                    path.c_str(), ijk[0], ijk[1], ijk[2], static_cast<long long>(s.m_nnodes));
        return RC_ERROR;
    }
    if (!ensure_coords(in)) return RC_ERROR;
    std::vector<float> axis;
    if (!allocate_array(axis, s.m_nnodes, "coord")) return RC_ERROR;
    for (int e = 0; e < 3; ++e) {
        const int64_t got = read_binary_values(file, DataKind::Float, 1, s.m_nnodes, axis.data(), chunk_values(in));
        if (got != s.m_nnodes) {
            log_short_file(path, e * s.m_nnodes + got, 3 * s.m_nnodes);
            return RC_ERROR;
        }
        for (int64_t n = 0; n < s.m_nnodes; ++n) s.m_coords[static_cast<size_t>(3 * n + e)] = axis[static_cast<size_t>(n)];
    }
    if (s.m_ids.size() == static_cast<size_t>(s.m_nnodes))
        for (int64_t n = 0; n < s.m_nnodes; ++n) s.m_ids[static_cast<size_t>(n)] = static_cast<int32_t>(n + 1);
    if (!coords_are_finite(in, s.m_nnodes, ("the coordinates of " + path).c_str())) return RC_ERROR;
    set_box_of_nodes(s, block_nodes);
    log_box(in);
    return RC_OK;
}

Status read_coord_files(FieldInput& in) {
    if (in.h.stepf.empty()) {
        log_message(LOG_ERROR, "the field header gives no coordinate descriptions.\n");
        return RC_ERROR;
    }
    const std::vector<FileDesc>& coord = in.h.stepf[0].coord;
    if (!ensure_coords(in)) return RC_ERROR;
    ensure_coord_slots(in);
    const Status rc =
        is_interleaved_floats(in, coord) ? read_interleaved_floats(in, description_path(in, coord[0]))
                                         : read_axis_files(in, coord);
    // Every call rereads the files from their start, so nothing stays open.
    close_coord_slots(in);
    if (!rc) return rc;
    if (!coords_are_finite(in, in.c.state.m_nnodes, "the coordinate files")) return RC_ERROR;
    set_box_of_nodes(in.c.state, in.h.dim1 * in.h.dim2 * in.h.dim3);
    log_box(in);
    return RC_OK;
}

// ------------------------------------------------------------------ values

Status read_variables_per_step(FieldInput& in, int step) {
    if (!in.c.pass.in_prefix.empty()) return read_step_variable_file(in, step);
    return read_field_values(in, static_cast<int>(in.c.step_row(step)));
}

// One binary file per step holding one kind per node:
//
//   80 bytes description line, 80 bytes part line, 4 bytes part number,
//   80 bytes block line, then m_nnodes floats.
Status read_step_variable_file(FieldInput& in, int step) {
    ConvertState& s = in.c.state;
    const int t = static_cast<int>(in.c.step_row(step));
    if (s.m_nkinds != 1) {
        log_message(LOG_ERROR, "per-step variable files (in_prefix) hold one value per node: veclen must be 1, not %d.\n",
                    s.m_nkinds);
        return RC_ERROR;
    }
    std::string step_text;
    if (!format_step(in.c.param.format, step, step_text)) {
        log_message(LOG_ERROR, "can not format step %d with %s .\n", step, in.c.param.format.c_str());
        return RC_ERROR;
    }
    const std::string path = strprintf("%s/%s%s%s", in.c.pass.in_dir.c_str(), in.c.pass.in_prefix.c_str(),
                                       step_text.c_str(), in.c.param.in_suffix.c_str());
    RecordFile file;
    if (!file.open(path)) {
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return RC_ERROR;
    }
    file.set_quiet(true);
    if (!step_tables_hold(s, t, "read_step_variable_file")) return RC_ERROR;
    int64_t got = 0;
    if (file.seek(80 + 80 + 4 + 80, "the header"))
        got = read_binary_values(file, DataKind::Float, 1, s.m_nnodes, s.m_values.owned().data(), chunk_values(in));
    if (got != s.m_nnodes) {
        log_read_error(got, s.m_nnodes, path);
        return RC_ERROR;
    }
    set_range(in, t, 0, s.m_values.owned().data(), s.m_nnodes);
    return RC_OK;
}

Status read_field_values(FieldInput& in, int t) {
    ConvertState& s = in.c.state;
    const int64_t nsteps_described = static_cast<int64_t>(in.h.stepf.size());
    if (t < 0 || t >= nsteps_described) {
        log_message(LOG_ERROR, "step position %d has no description: the field header describes %lld steps.\n", t,
                    static_cast<long long>(nsteps_described));
        return RC_ERROR;
    }
    if (t <= in.m_last_value_step) {
        log_message(LOG_ERROR, "step position %d was already read (steps are read in increasing order).\n", t);
        return RC_ERROR;
    }
    if (!step_tables_hold(s, t, "read_field_values")) return RC_ERROR;
    if (in.m_value_files.size() < static_cast<size_t>(s.m_nkinds)) in.m_value_files.resize(static_cast<size_t>(s.m_nkinds));
    std::vector<float> work;
    if (!allocate_array(work, s.m_nnodes, "values")) return RC_ERROR;
    for (int c = 0; c < s.m_nkinds; ++c)
        for (int step = in.m_last_value_step + 1; step <= t; ++step)
            if (!read_kind_step(in, c, step, t, work.data())) return RC_ERROR;
    in.m_last_value_step = t;
    return RC_OK;
}

// ------------------------------------------------- sizes before allocation

namespace {

// The size of an input file, or -1 (after a message) when it is missing or
// not a regular file.
int64_t input_file_bytes(const std::string& path, const char* what) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        log_message(LOG_ERROR, "can not open %s (%s).\n", path.c_str(), what);
        return -1;
    }
    if (!is_regular_file(path)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// The bytes a description must at least cover to give `count` values: a
// binary file holds them with their gaps after skip bytes; a text file
// needs at least one character and one separator per number.
int64_t bytes_needed(const FileDesc& d, DataKind kind, int64_t count) {
    const int64_t numbers = saturating_add(saturating_mul(count - 1, std::max<int64_t>(d.stride, 1)), 1);
    if (is_text(d)) return saturating_mul(numbers, 2) - 1;
    return saturating_add(std::max<int32_t>(d.skip, 0), saturating_mul(numbers, static_cast<int64_t>(kind_size(kind))));
}

// One description must be backed by its file.
bool description_backed(FieldInput& in, const FileDesc& d, int64_t count, const char* what) {
    const std::string path = description_path(in, d);
    if (d.fname.empty()) {
        log_message(LOG_ERROR, "the field header names no file for the %s.\n", what);
        return false;
    }
    DataKind kind = DataKind::Float;
    if (!is_text(d) && !binary_kind(in, kind)) return false;
    const int64_t size = input_file_bytes(path, what);
    if (size < 0) return false;
    const int64_t needed = bytes_needed(d, kind, count);
    if (size >= needed) return true;
    log_message(LOG_ERROR, "%s holds %lld bytes, too few for the %lld %s of a %lld x %lld x %lld grid.\n",
                path.c_str(), static_cast<long long>(size), static_cast<long long>(count), what,
                static_cast<long long>(in.h.dim1), static_cast<long long>(in.h.dim2),
                static_cast<long long>(in.h.dim3));
    return false;
}

}  // namespace

// A header of a few bytes can declare a grid of billions of nodes: before
// anything is sized from its counts, the files it names must be able to hold
// the coordinates and the first step's values of that many nodes.
Status check_grid_is_backed(FieldInput& in) {
    const FieldHeader& h = in.h;
    const ConvertState& s = in.c.state;
    const int64_t nodes = s.m_nnodes;
    const bool uniform = h.field.find("uniform") != std::string::npos;
    const bool irregular = h.field.find("irregular") != std::string::npos;
    // Irregular coordinate files and the geometry file hold every node; a
    // uniform grid (from its extents) and a rectilinear one (one list per
    // axis) hold none.  Without variables such a grid has nothing to
    // convert: its whole output would be a lattice made from a few header
    // numbers, as large as the header says, with no value for a volume to
    // show.  So it is refused outright, whatever its size: a small one is
    // as surely a header that lost its variables as a large one.
    const bool coordinates_per_node = irregular || (!uniform && h.coordfile[0].empty());
    if (s.m_nkinds == 0 && in.c.pass.in_prefix.empty() && !coordinates_per_node) {
        log_message(LOG_ERROR,
                    "%s describes a %s grid of %lld x %lld x %lld nodes without variables (veclen=0): no file holds "
                    "its nodes and it has no values to convert.\n",
                    path_join(in.c.pass.in_dir, in.c.param.field_file).c_str(), uniform ? "uniform" : "rectilinear", static_cast<long long>(h.dim1),
                    static_cast<long long>(h.dim2), static_cast<long long>(h.dim3));
        return RC_ERROR;
    }
    // Without coordinate files the nodes of a grid that is not uniform come
    // from the geometry file (read_struct_grid), which must be named.
    if (!uniform && h.coordfile[0].empty() && !geometry_file_named(in)) return RC_ERROR;
    if (!h.stepf.empty() && !h.coordfile[0].empty()) {
        const std::vector<FileDesc>& coord = h.stepf[0].coord;
        for (size_t e = 0; e < coord.size() && e < 3; ++e) {
            if (coord[e].fname.empty() && e == 2 && h.ndim == 2) continue;  // z of a 2D grid stays 0
            const int64_t count = uniform ? 2 : irregular ? nodes : axis_dim(in, static_cast<int>(e));
            if (!description_backed(in, coord[e], count, "coordinates")) return RC_ERROR;
        }
    } else if (!uniform && !in.c.param.geom_file.empty()) {
        const std::string path = path_join(in.c.pass.in_dir, in.c.param.geom_file);
        const int64_t size = input_file_bytes(path, "geometry file");
        if (size < 0) return RC_ERROR;
        const int64_t needed = saturating_add(80 * 6 + 4 + 80 * 2 + 12, saturating_mul(nodes, 12));
        if (size < needed) {
            log_message(LOG_ERROR, "the geometry file %s holds %lld bytes, too few for the %lld nodes of the grid.\n",
                        path.c_str(), static_cast<long long>(size), static_cast<long long>(nodes));
            return RC_ERROR;
        }
    }
    if (!in.c.pass.in_prefix.empty()) {
        std::string step_text;
        if (!format_step(in.c.param.format, in.c.param.start_step, step_text)) return RC_OK;  // reported by the read
        const std::string path = in.c.pass.in_dir + "/" + in.c.pass.in_prefix + step_text + in.c.param.in_suffix;
        const int64_t size = input_file_bytes(path, "variable file");
        if (size < 0) return RC_ERROR;
        if (size < saturating_add(80 + 80 + 4 + 80, saturating_mul(nodes, 4))) {
            log_message(LOG_ERROR, "the variable file %s holds %lld bytes, too few for the %lld nodes of the grid.\n",
                        path.c_str(), static_cast<long long>(size), static_cast<long long>(nodes));
            return RC_ERROR;
        }
        return RC_OK;
    }
    if (h.stepf.empty()) return RC_OK;
    for (const FileDesc& d : h.stepf[0].value)
        if (!description_backed(in, d, nodes, "values")) return RC_ERROR;
    return RC_OK;
}

// ---------------------------------------------------------------- the reader

GeometryResult FieldReader::read_geometry(Conversion&) {
    in_->m_last_value_step = -1;
    if (read_filter_fld(*in_) && check_grid_is_backed(*in_)) return GeometryResult::ok;
    log_message(LOG_ERROR, "read_filter_fld error.\n");
    return GeometryResult::failed;
}

// Irregular three-dimensional grids are divided by grid position: their
// cells may fold, so the box of the coordinates says little about where a
// cell lies in the grid.
ReaderTraits FieldReader::traits() const {
    ReaderTraits t;
    t.structured = true;
    t.index_space_division = in_ && in_->h.ndim != 2 && in_->h.field.find("irregular") != std::string::npos;
    return t;
}

Status FieldReader::read_coordinates(Conversion& c) {
    if (!read_struct_grid(*in_)) return RC_ERROR;
    // Outside index space the grid's box is its extent.
    if (!traits().index_space_division) {
        std::copy(in_->h.min_ext, in_->h.min_ext + 3, c.state.m_min);
        std::copy(in_->h.max_ext, in_->h.max_ext + 3, c.state.m_max);
    }
    return RC_OK;
}

Status FieldReader::read_step(Conversion&, int step) {
    if (read_variables_per_step(*in_, step)) return RC_OK;
    log_message(LOG_ERROR, "read_variables_per_step error.\n");
    return RC_ERROR;
}
