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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "convert_state.h"
#include "filter_io_fld.h"
#include "filter_io_plot3d/filter_io_plot3d.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"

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
bool binary_kind(DataKind& kind) {
    kind = data_kind(Fparam.data);
    if (kind != DataKind::Unknown) return true;
    log_message(LOG_ERROR, "Not support data type : %s (byte, short, int, integer, float or double)\n",
                Fparam.data.c_str());
    return false;
}

int64_t chunk_values() { return std::max<int64_t>(1, Fparam.blocksize); }

// ---------------------------------------------------------- binary reading

// Reads up to count values that lie stride values apart (stride 1:
// contiguous) from the current position and converts them to float.  The
// position ends right after the last value read.  Returns the number read.
int64_t read_binary_values(std::FILE* file, DataKind kind, int64_t stride, int64_t count, float* out) {
    const size_t size = kind_size(kind);
    if (kind == DataKind::Float && stride == 1) {
        int64_t done = 0;
        while (done < count) {
            size_t want = static_cast<size_t>(std::min(chunk_values(), count - done));
            size_t got = std::fread(out + done, sizeof(float), want, file);
            done += static_cast<int64_t>(got);
            if (got < want) break;
        }
        return done;
    }
    if (stride == 1) {
        std::vector<unsigned char> buffer(static_cast<size_t>(std::min(chunk_values(), count)) * size);
        int64_t done = 0;
        while (done < count) {
            size_t want = static_cast<size_t>(std::min(chunk_values(), count - done));
            size_t got = std::fread(buffer.data(), size, want, file);
            for (size_t i = 0; i < got; ++i) out[done + static_cast<int64_t>(i)] = to_float(&buffer[i * size], kind);
            done += static_cast<int64_t>(got);
            if (got < want) break;
        }
        return done;
    }
    // Values stride apart: read runs of records (a value and the gap after
    // it) in blocks and pick the values out, rather than seek per value.
    const int64_t record = static_cast<int64_t>(size) * stride;
    if (record > (int64_t{1} << 16)) {
        const off_t gap = static_cast<off_t>(record) - static_cast<off_t>(size);
        unsigned char value[8];
        for (int64_t done = 0; done < count; ++done) {
            if (done > 0 && fseeko(file, gap, SEEK_CUR) != 0) return done;
            if (std::fread(value, size, 1, file) != 1) return done;
            out[done] = to_float(value, kind);
        }
        return count;
    }
    const int64_t per_block = std::max<int64_t>(1, std::min(chunk_values(), (int64_t{64} << 20) / record));
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min(per_block, count) * record));
    int64_t done = 0;
    while (done < count) {
        const int64_t m = std::min(per_block, count - done);
        // After the first value the gap before the next value comes first;
        // the block ends right after its last value.
        const size_t lead = done > 0 ? static_cast<size_t>(record) - size : 0;
        const size_t want = lead + static_cast<size_t>((m - 1) * record) + size;
        const size_t got = std::fread(buffer.data(), 1, want, file);
        const int64_t complete =
            got >= lead + size ? std::min<int64_t>(m, static_cast<int64_t>((got - lead - size) / record) + 1) : 0;
        for (int64_t q = 0; q < complete; ++q)
            out[done + q] = to_float(&buffer[lead + static_cast<size_t>(q * record)], kind);
        done += complete;
        if (got < want) break;
    }
    return done;
}

// ------------------------------------------------------------ text reading

// Skips n lines; false when the file ends first.
bool skip_lines(std::FILE* file, int64_t n) {
    std::string line;
    for (int64_t i = 0; i < n; ++i)
        if (!read_line(file, line)) return false;
    return true;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Takes numbers from the current line on: the first `offset` numbers are
// dropped, then one of every `stride` is taken, until `count` have been taken
// (the rest of that line is dropped) or the file ends.  Returns the number
// taken, or -1 after logging a token that is not a number.
int64_t read_text_values(std::FILE* file, const std::string& path, int64_t offset, int64_t stride, int64_t count,
                         float* out) {
    std::string line;
    int64_t seen = 0;  // tokens after the dropped ones
    int64_t dropped = 0;
    int64_t taken = 0;
    while (taken < count && read_line(file, line)) {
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

bool check_desc(const FileDesc& d, const std::string& path) {
    if (d.skip < 0 || d.offset < 0 || d.stride < 1) {
        log_message(LOG_ERROR, "Not support skip=%d offset=%d stride=%d for %s (skip, offset >= 0, stride >= 1)\n",
                    d.skip, d.offset, static_cast<int>(d.stride), path.c_str());
        return false;
    }
    return true;
}

// The handle kept in a slot, or the file opened anew into it.
std::FILE* open_in_slot(FilePtr& slot, const std::string& path, bool text) {
    if (!slot) slot.reset(std::fopen(path.c_str(), text ? "r" : "rb"));
    if (!slot) log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
    return slot.get();
}

void log_short_file(const std::string& path, int64_t got, int64_t wanted) {
    log_message(LOG_ERROR, "%s holds fewer values than needed : %lld of %lld .\n", path.c_str(),
                static_cast<long long>(got), static_cast<long long>(wanted));
}

// Reads `wanted` values of one coordinate axis as its description says:
// text numbers after skip lines and offset numbers, or binary numbers after
// skip bytes, taking one of every stride.
int read_axis_values(FilePtr& slot, const FileDesc& d, int64_t wanted, float* out) {
    std::string& path = g_state.filename;
    path = path_join(Fparam.in_dir, d.fname);
    if (!check_desc(d, path)) return RC_ERROR;
    DataKind kind = DataKind::Float;
    if (!is_text(d) && !binary_kind(kind)) return RC_ERROR;
    std::FILE* file = open_in_slot(slot, path, is_text(d));
    if (!file) return RC_ERROR;
    int64_t got;
    if (is_text(d)) {
        if (!skip_lines(file, d.skip)) {
            slot.reset();
            log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
            return RC_ERROR;
        }
        got = read_text_values(file, path, d.offset, d.stride, wanted, out);
        if (got < 0) return RC_ERROR;
    } else {
        got = fseeko(file, d.skip, SEEK_CUR) == 0 ? read_binary_values(file, kind, d.stride, wanted, out) : 0;
    }
    if (d.close == 1) slot.reset();
    if (got < wanted) {
        log_short_file(path, got, wanted);
        return RC_ERROR;
    }
    return RC_OK;
}

// ------------------------------------------------------------- coordinates

bool ensure_coords() {
    size_t wanted = static_cast<size_t>(3 * g_state.m_nnodes);
    if (g_state.m_coords.size() == wanted) return true;
    try {
        g_state.m_coords.assign(wanted, 0.0f);
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(coord).\n");
        return false;
    }
    return true;
}

void ensure_coord_slots() {
    if (g_state.m_coord_files.size() < 3) g_state.m_coord_files.resize(3);
}

void close_coord_slots() {
    for (FilePtr& slot : g_state.m_coord_files) slot.reset();
}

void log_box() {
    const float* mx = g_state.m_max;
    const float* mn = g_state.m_min;
    log_message(LOG_INFO, "  max -> %8.2f, %8.2f, %8.2f\n", mx[0], mx[1], mx[2]);
    log_message(LOG_INFO, "  min -> %8.2f, %8.2f, %8.2f\n", mn[0], mn[1], mn[2]);
}

// A coordinate that is "nan" or "inf" (or a double beyond the float range)
// would make the box of the whole grid, and so its division, meaningless.
bool coords_are_finite(int64_t nodes, const char* source) {
    const float* c = g_state.m_coords.data();
    for (int64_t i = 0; i < 3 * nodes; ++i) {
        if (std::isfinite(c[i])) continue;
        log_message(LOG_ERROR, "%s give node %lld a %c coordinate that is not a finite number.\n", source,
                    static_cast<long long>(i / 3 + 1), "xyz"[i % 3]);
        return false;
    }
    return true;
}

int64_t axis_dim(int e) { return e == 0 ? Fparam.dim1 : (e == 1 ? Fparam.dim2 : Fparam.dim3); }

bool has_coord_descriptions() {
    if (Fparam.stepf.empty()) return false;
    for (const FileDesc& d : Fparam.stepf[0].coord)
        if (!d.fname.empty()) return true;
    return false;
}

// A uniform field's coordinate description holds the axis's minimum and
// maximum as its first two values.
int read_uniform_extents() {
    const std::vector<FileDesc>& coord = Fparam.stepf[0].coord;
    ensure_coord_slots();
    for (int e = 0; e < 3; ++e) {
        Fparam.min_ext[e] = 0.0f;
        Fparam.max_ext[e] = static_cast<float>(axis_dim(e) - 1);
        if (e >= static_cast<int>(coord.size()) || coord[static_cast<size_t>(e)].fname.empty()) continue;
        float range[2];
        int rc = read_axis_values(g_state.m_coord_files[static_cast<size_t>(e)], coord[static_cast<size_t>(e)], 2, range);
        g_state.m_coord_files[static_cast<size_t>(e)].reset();
        if (rc != RC_OK) return rc;
        if (!std::isfinite(range[0]) || !std::isfinite(range[1])) {
            log_message(LOG_ERROR, "the extent of coord %d read from %s is not a pair of finite numbers.\n", e + 1,
                        g_state.filename.c_str());
            return RC_ERROR;
        }
        Fparam.min_ext[e] = range[0];
        Fparam.max_ext[e] = range[1];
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

int place_uniform_grid() {
    FilterParam& p = Fparam;
    if (!fld_extent_lines_given() && has_coord_descriptions()) {
        int rc = read_uniform_extents();
        if (rc != RC_OK) return rc;
    } else if (p.min_ext[0] == 0 && p.min_ext[1] == 0 && p.min_ext[2] == 0 && p.max_ext[0] == 0 &&
               p.max_ext[1] == 0 && p.max_ext[2] == 0) {
        for (int e = 0; e < 3; ++e) p.max_ext[e] = static_cast<float>(axis_dim(e) - 1);
    }
    if (!ensure_coords()) return RC_ERROR;
    const bool three_d = p.ndim == 3;
    float* c = g_state.m_coords.data();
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
bool is_interleaved_floats(const std::vector<FileDesc>& coord) {
    if (Fparam.nspace != 3 || coord.size() != 3 || Fparam.data != "float") return false;
    for (int e = 0; e < 3; ++e) {
        const FileDesc& d = coord[static_cast<size_t>(e)];
        if (d.fname != coord[0].fname || d.ftype.find("binary") == std::string::npos || d.stride != 3 ||
            d.skip != 4 * e)
            return false;
    }
    return true;
}

int read_interleaved_floats(const FileDesc& d) {
    g_state.filename = path_join(Fparam.in_dir, d.fname);
    FilePtr file(std::fopen(g_state.filename.c_str(), "rb"));
    if (!file) {
        log_message(LOG_ERROR, "can not open %s.\n", g_state.filename.c_str());
        return RC_ERROR;
    }
    int64_t wanted = 3 * g_state.m_nnodes;
    int64_t got = read_binary_values(file.get(), DataKind::Float, 1, wanted, g_state.m_coords.data());
    if (got < wanted) {
        log_short_file(g_state.filename, got, wanted);
        return RC_ERROR;
    }
    return RC_OK;
}

// Rectilinear grids: axis e gives every node the value of its own index
// along that axis.  Irregular grids: value n is the coordinate of node n.
void place_axis(int e, const std::vector<float>& v, bool irregular) {
    ConvertState& s = g_state;
    const FilterParam& p = Fparam;
    if (irregular) {
        for (int64_t n = 0; n < s.m_nnodes; ++n) s.m_coords[static_cast<size_t>(3 * n + e)] = v[static_cast<size_t>(n)];
        return;
    }
    float* c = s.m_coords.data() + e;
    for (int64_t k = 0; k < p.dim3; ++k)
        for (int64_t j = 0; j < p.dim2; ++j)
            for (int64_t i = 0; i < p.dim1; ++i, c += 3) *c = v[static_cast<size_t>(e == 0 ? i : (e == 1 ? j : k))];
}

int read_axis_files(const std::vector<FileDesc>& coord) {
    const bool irregular = Fparam.field.find("irregular") != std::string::npos;
    std::vector<float> values;
    try {
        values.resize(static_cast<size_t>(g_state.m_nnodes));
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(coord) %s.\n", Fparam.field_file.c_str());
        return RC_ERROR;
    }
    for (int e = 0; e < static_cast<int>(coord.size()); ++e) {
        if (coord[static_cast<size_t>(e)].fname.empty()) {
            if (e == 2 && Fparam.ndim == 2) continue;  // z of a 2D grid stays 0
            log_message(LOG_ERROR, "the field header names no file for coord %d.\n", e + 1);
            return RC_ERROR;
        }
        int64_t wanted = irregular ? g_state.m_nnodes : axis_dim(e);
        int rc = read_axis_values(g_state.m_coord_files[static_cast<size_t>(e)], coord[static_cast<size_t>(e)],
                                  wanted, values.data());
        if (rc != RC_OK) return rc;
        place_axis(e, values, irregular);
    }
    return RC_OK;
}

// ---------------------------------------------------------------- values

bool ensure_values() {
    size_t wanted = static_cast<size_t>(g_state.m_nnodes) * static_cast<size_t>(std::max(1, g_state.m_nkinds));
    if (g_state.m_values.size() >= wanted) return true;
    try {
        g_state.m_values.resize(wanted);
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(values).\n");
        return false;
    }
    return true;
}

// The statistics row of step position t must exist.
bool check_step_row(int t) {
    size_t needed = (static_cast<size_t>(t) + 1) * static_cast<size_t>(g_state.m_nkinds);
    if (t >= 0 && g_state.m_value_min.size() >= needed && g_state.m_value_max.size() >= needed) return true;
    log_message(LOG_ERROR, "step position %d is outside the %d converted steps.\n", t, g_state.m_nsteps);
    return false;
}

// Minimum and maximum of one kind's values of step position t.
void set_range(int t, int c, const float* v, int64_t n) {
    if (n <= 0) return;
    float lo = v[0], hi = v[0];
    for (int64_t i = 1; i < n; ++i) {
        if (v[i] > hi) hi = v[i];
        if (v[i] < lo) lo = v[i];
    }
    size_t at = static_cast<size_t>(t) * static_cast<size_t>(g_state.m_nkinds) + static_cast<size_t>(c);
    g_state.m_value_min[at] = lo;
    g_state.m_value_max[at] = hi;
}

void log_read_error(int64_t got, int64_t wanted, const std::string& path) {
    log_message(LOG_ERROR, "read error %d != %d .\n", static_cast<int>(got), static_cast<int>(wanted));
    log_message(LOG_ERROR, "%s ends before the values of the step.\n", path.c_str());
}

// Reads (s == t) or passes over (s < t) kind c of step position s.
int read_kind_step(int c, int s, int t, float* work) {
    ConvertState& st = g_state;
    const std::vector<FileDesc>& descs = Fparam.stepf[static_cast<size_t>(s)].value;
    if (static_cast<size_t>(c) >= descs.size()) {
        log_message(LOG_ERROR, "the field header describes %d value components, %d are needed.\n",
                    static_cast<int>(descs.size()), st.m_nkinds);
        return RC_ERROR;
    }
    const FileDesc& d = Fparam.stepf[static_cast<size_t>(s)].value[static_cast<size_t>(c)];
    FilePtr& slot = st.m_value_files[static_cast<size_t>(c)];
    // A passed-over step whose file is not kept open leaves nothing behind.
    if (s < t && !slot && d.close == 1) return RC_OK;
    if (d.fname.empty()) {
        log_message(LOG_ERROR, "the field header names no file for variable %d of step position %d.\n", c + 1, s);
        return RC_ERROR;
    }
    std::string& path = st.filename;
    path = path_join(Fparam.in_dir, d.fname);
    if (!check_desc(d, path)) return RC_ERROR;
    const int64_t nodes = st.m_nnodes;
    int64_t got = 0;
    if (is_text(d)) {
        std::FILE* file = open_in_slot(slot, path, true);
        if (!file) return RC_ERROR;
        if (!skip_lines(file, d.skip)) {
            slot.reset();
            log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
            return RC_ERROR;
        }
        got = read_text_values(file, path, d.offset, d.stride, nodes, work);
        if (got < 0) return RC_ERROR;
    } else {
        DataKind kind;
        if (!binary_kind(kind)) return RC_ERROR;
        std::FILE* file = open_in_slot(slot, path, false);
        if (!file) return RC_ERROR;
        // Binary values are taken one of every stride, as coordinates are
        // (a file holding several kinds node by node); offset is for text.
        if (s < t) {
            off_t span = (static_cast<off_t>(nodes - 1) * static_cast<off_t>(d.stride) + 1) *
                         static_cast<off_t>(kind_size(kind));
            got = fseeko(file, static_cast<off_t>(d.skip) + span, SEEK_CUR) == 0 ? nodes : 0;
        } else {
            got = fseeko(file, d.skip, SEEK_CUR) == 0 ? read_binary_values(file, kind, d.stride, nodes, work) : 0;
        }
    }
    if (got != nodes) {
        slot.reset();
        log_read_error(got, nodes, path);
        return RC_ERROR;
    }
    if (s == t) {
        set_range(t, c, work, nodes);
        const int32_t nkinds = st.m_nkinds;
        for (int64_t n = 0; n < nodes; ++n) st.m_values[static_cast<size_t>(n * nkinds + c)] = work[n];
    }
    if (d.close == 1) slot.reset();
    return RC_OK;
}

}  // namespace

// ---------------------------------------------------------------- geometry

int read_struct_grid() {
    if (Fparam.field.find("uniform") != std::string::npos) return place_uniform_grid();
    log_message(LOG_INFO, "|||| read geom data start.\n");
    int rc;
    if (Fparam.input_format == INPUT_VTK) {
        rc = vtk_read_struct_coords();
    } else if (Fparam.input_format == INPUT_PLOT3D) {
        // The block copy prints its own progress marks ("c" before, ".."
        // after) on standard output.
        rc = plot3d_copy_block_coords();
    } else {
        rc = Fparam.coordfile[0].empty() ? read_geom_file() : read_coord_files();
        // Without extent lines the grid's box is the box of its nodes.
        if (rc == RC_OK && !fld_extent_lines_given()) {
            std::copy(g_state.m_min, g_state.m_min + 3, Fparam.min_ext);
            std::copy(g_state.m_max, g_state.m_max + 3, Fparam.max_ext);
        }
    }
    log_message(LOG_INFO, "|||| read geom data end.\n");
    if (rc != RC_OK) {
        log_message(LOG_ERROR, "filter_binary error.\n");
        return rc;
    }
    return RC_OK;
}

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
int read_geom_file() {
    ConvertState& s = g_state;
    if (Fparam.geom_file.empty()) {
        log_message(LOG_ERROR, "the field header names no coordinate files and the parameter file no geom_file.\n");
        return RC_ERROR;
    }
    s.filename = path_join(Fparam.in_dir, Fparam.geom_file);
    FilePtr file(std::fopen(s.filename.c_str(), "rb"));
    if (!file) {
        log_message(LOG_ERROR, "can not open %s.\n", s.filename.c_str());
        return RC_ERROR;
    }
    unsigned char header[80 * 6 + 4 + 80 * 2];
    int32_t ijk[3];
    if (!read_exact(file.get(), header, sizeof header) || !read_exact(file.get(), ijk, sizeof ijk)) {
        log_message(LOG_ERROR, "can not read the header of the geometry file %s.\n", s.filename.c_str());
        return RC_ERROR;
    }
    // The title is a fixed field of 70 bytes, zero-filled after the text.
    const char* title = reinterpret_cast<const char*>(header) + 160;
    std::memset(s.m_title, 0, sizeof s.m_title);
    std::memcpy(s.m_title, title, strnlen(title, sizeof s.m_title));
    int64_t block_nodes = static_cast<int64_t>(ijk[0]) * ijk[1] * ijk[2];
    if (ijk[0] < 0 || ijk[1] < 0 || ijk[2] < 0 || block_nodes != s.m_nnodes) {
        log_message(LOG_ERROR, "the geometry file %s holds a block of %d x %d x %d nodes, the field header %lld.\n",
                    s.filename.c_str(), ijk[0], ijk[1], ijk[2], static_cast<long long>(s.m_nnodes));
        return RC_ERROR;
    }
    if (!ensure_coords()) return RC_ERROR;
    std::vector<float> axis;
    try {
        axis.resize(static_cast<size_t>(s.m_nnodes));
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(coord) %s.\n", s.filename.c_str());
        return RC_ERROR;
    }
    for (int e = 0; e < 3; ++e) {
        int64_t got = read_binary_values(file.get(), DataKind::Float, 1, s.m_nnodes, axis.data());
        if (got != s.m_nnodes) {
            log_short_file(s.filename, e * s.m_nnodes + got, 3 * s.m_nnodes);
            return RC_ERROR;
        }
        for (int64_t n = 0; n < s.m_nnodes; ++n) s.m_coords[static_cast<size_t>(3 * n + e)] = axis[static_cast<size_t>(n)];
    }
    if (s.m_ids.size() == static_cast<size_t>(s.m_nnodes))
        for (int64_t n = 0; n < s.m_nnodes; ++n) s.m_ids[static_cast<size_t>(n)] = static_cast<int32_t>(n + 1);
    if (!coords_are_finite(s.m_nnodes, ("the coordinates of " + s.filename).c_str())) return RC_ERROR;
    set_box_of_nodes(block_nodes);
    log_box();
    return RC_OK;
}

int read_coord_files() {
    if (Fparam.stepf.empty()) {
        log_message(LOG_ERROR, "the field header gives no coordinate descriptions.\n");
        return RC_ERROR;
    }
    const std::vector<FileDesc>& coord = Fparam.stepf[0].coord;
    if (!ensure_coords()) return RC_ERROR;
    ensure_coord_slots();
    int rc = is_interleaved_floats(coord) ? read_interleaved_floats(coord[0]) : read_axis_files(coord);
    // Every call rereads the files from their start, so nothing stays open.
    close_coord_slots();
    if (rc != RC_OK) return rc;
    if (!coords_are_finite(g_state.m_nnodes, "the coordinate files")) return RC_ERROR;
    set_box_of_nodes(Fparam.dim1 * Fparam.dim2 * Fparam.dim3);
    log_box();
    return RC_OK;
}

// ------------------------------------------------------------------ values

int read_variables_per_step(int step) {
    if (!Fparam.in_prefix.empty()) return read_step_variable_file(step);
    return read_field_values(static_cast<int>(step - Fparam.start_step));
}

// One binary file per step holding one kind per node:
//
//   80 bytes description line, 80 bytes part line, 4 bytes part number,
//   80 bytes block line, then m_nnodes floats.
int read_step_variable_file(int step) {
    ConvertState& s = g_state;
    const int t = static_cast<int>(step - Fparam.start_step);
    if (s.m_nkinds != 1) {
        log_message(LOG_ERROR, "per-step variable files (in_prefix) hold one value per node: veclen must be 1, not %d.\n",
                    s.m_nkinds);
        return RC_ERROR;
    }
    std::string step_text;
    if (!format_step(Fparam.format, step, step_text)) {
        log_message(LOG_ERROR, "can not format step %d with %s .\n", step, Fparam.format.c_str());
        return RC_ERROR;
    }
    s.filename = strprintf("%s/%s%s%s", Fparam.in_dir.c_str(), Fparam.in_prefix.c_str(), step_text.c_str(),
                           Fparam.in_suffix.c_str());
    FilePtr file(std::fopen(s.filename.c_str(), "rb"));
    if (!file) {
        log_message(LOG_ERROR, "can not open %s.\n", s.filename.c_str());
        return RC_ERROR;
    }
    if (!check_step_row(t) || !ensure_values()) return RC_ERROR;
    int64_t got = 0;
    if (fseeko(file.get(), 80 + 80 + 4 + 80, SEEK_SET) == 0)
        got = read_binary_values(file.get(), DataKind::Float, 1, s.m_nnodes, s.m_values.data());
    if (got != s.m_nnodes) {
        log_read_error(got, s.m_nnodes, s.filename);
        return RC_ERROR;
    }
    set_range(t, 0, s.m_values.data(), s.m_nnodes);
    return RC_OK;
}

int read_field_values(int t) {
    ConvertState& s = g_state;
    const int64_t nsteps_described = static_cast<int64_t>(Fparam.stepf.size());
    if (t < 0 || t >= nsteps_described) {
        log_message(LOG_ERROR, "step position %d has no description: the field header describes %lld steps.\n", t,
                    static_cast<long long>(nsteps_described));
        return RC_ERROR;
    }
    if (t <= s.m_last_value_step) {
        log_message(LOG_ERROR, "step position %d was already read (steps are read in increasing order).\n", t);
        return RC_ERROR;
    }
    if (!check_step_row(t) || !ensure_values()) return RC_ERROR;
    if (s.m_value_files.size() < static_cast<size_t>(s.m_nkinds)) s.m_value_files.resize(static_cast<size_t>(s.m_nkinds));
    std::vector<float> work;
    try {
        work.resize(static_cast<size_t>(s.m_nnodes));
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(values).\n");
        return RC_ERROR;
    }
    for (int c = 0; c < s.m_nkinds; ++c)
        for (int step = s.m_last_value_step + 1; step <= t; ++step)
            if (read_kind_step(c, step, t, work.data()) != RC_OK) return RC_ERROR;
    s.m_last_value_step = t;
    return RC_OK;
}
