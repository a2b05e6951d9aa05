// AVS UCD binary step files: the geometry reader (read_ucdbin_geom) and the
// per-step variable reader (read_ucdbin_data).
//
// A data set is one file per time step, "<in_dir>/<in_prefix><step><in_suffix>".
// Each file is a sequence of records, either framed the way Fortran
// unformatted sequential files are (a 4-byte length word before and after
// every record) or stored back to back.  The first record is the 7-byte
// keyword, so the first word of a framed file reads 7.
//
//   1  keyword        7 bytes ("AVS UCD")
//   2  version        float
//   3  title          70 bytes
//   4  step number    int
//   5  step time      float
//   6  N              int                        records 6 to 13 are the
//   7  node layout    int (1: per node)          geometry section: in the
//   8  nodes          code 1: N x {id, x, y, z}  first converted step's
//                     else: ids, xs, ys, zs      file, optional in the
//   9  E              int                        others
//  10  element ids    E ints
//  11  materials      E ints
//  12  element types  E bytes
//  13  connectivity   node ids of all corners
//  14  node component count                    (15..17 absent when 0)
//  15  value layout code 1..4
//  16  one description record per component
//  17  the value area of the layout code
//  18  element component count                 (19..21 absent when 0)
//  19..21 as 15..17 for the element values
//
// Value areas (K = sum of the vector lengths, n = entities):
//   1: n records of K floats          2: K records of n floats
//   3: per component: count M, then M records {entity, veclen floats}
//   4: per component: count M, M entities, then veclen records of M floats
//
// Every count is checked against the bytes left in the file before anything
// is allocated, every record is checked to be there, and a framed record
// whose length words disagree with the layout is refused: such a file is not
// laid out as this reader expects, and reading on would convert garbage.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/row_extremes.h"
#include "core/step_values.h"
#include "filter_io_ucd.h"
#include "io/binary_records.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "parallel/parallel_work.h"

namespace {

constexpr float kSparseNullValue = -1.0e8f;  // null value of layout codes 3 and 4
constexpr int64_t kDefaultPieceValues = 1024000;

// A step file of one conversion, read through the binary-record layer.
struct StepFile : RecordFile {
    explicit StepFile(Conversion& conversion) : c(conversion) { set_layout_name("an AVS UCD binary step file"); }
    Conversion& c;
    // A per-type data set of a mixed mesh, which may hold any element type
    // its source held (points and lines of an ascii mesh among them).
    bool any_element_type = false;
    // The geometry of a mesh to be split by element type keeps its
    // materials for the per-type data sets.
    bool keep_materials = false;
    // A share's read: the counts of the whole mesh, which its log lines give.
    const MeshShare* share = nullptr;
};

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

int64_t piece_bytes_of_int_records(Conversion& c) {
    const int64_t values = c.param.blocksize > 0 ? c.param.blocksize : kDefaultPieceValues;
    return values > INT64_MAX / 4 ? INT64_MAX : values * 4;
}

// A 16-byte name field shown up to 15 characters (stops at a zero byte).
std::string shown_name(const Name16& field) {
    size_t n = 0;
    while (n < 15 && field[n] != '\0') ++n;
    return std::string(field.data(), n);
}

// The path of a step's file, "<in_dir>/<in_prefix><step text><in_suffix>".
// False when the step format is unusable.
bool build_step_file_name(const Conversion& c, int64_t step, std::string& path) {
    std::string step_text;
    if (!format_step(c.param.format, step, step_text)) {
        log_message(LOG_ERROR, "the step format \"%s\" is not usable for step %lld.\n", c.param.format.c_str(),
                    static_cast<long long>(step));
        return false;
    }
    path = c.pass.in_dir + "/" + c.pass.in_prefix + step_text + c.param.in_suffix;
    return true;
}

// Opens a step file and decides its framing from the first word.  A file
// whose first byte is 7 but whose first word is not 7 is a binary UCD file of
// another layout (a single file starting with a version byte), which this
// reader does not read.
bool open_step_file(StepFile& file, const std::string& path, const char* open_message, const char* log_prefix,
                    int32_t& first_word) {
    if (!file.open(path)) {
        log_message(LOG_ERROR, open_message, path.c_str());
        return false;
    }
    if (!file.peek_first_word(first_word)) return false;
    log_message(LOG_INFO, "%s: %10d\n", log_prefix, first_word);
    file.set_framed(first_word == 7);
    if (first_word == 0x07000000) {
        log_message(LOG_ERROR,
                    "%s: the records are framed in big-endian byte order; only little-endian files are read.\n",
                    path.c_str());
        return false;
    }
    if (first_word != 7 && (first_word & 0xff) == 7) {
        log_message(LOG_ERROR,
                    "%s: not an AVS UCD binary step file of the record layout read here: it starts with the byte "
                    "7 but its first word is %d (a single-file binary UCD layout, which is not supported).\n",
                    path.c_str(), first_word);
        return false;
    }
    return true;
}

// Records 1 to 5.
struct UcdHeader {
    char keyword[8] = {0};
    float version = 0;
    int32_t step_no = 0;
};

bool read_header(StepFile& file, UcdHeader& h, const char* prefix) {
    if (!file.record(h.keyword, 7, "record 1 (keyword)")) return false;
    if (!file.read_f32(h.version, "record 2 (version)")) return false;
    if (!file.record(file.c.state.m_title, 70, "record 3 (title)")) return false;
    if (!file.read_i32(h.step_no, "record 4 (step number)")) return false;
    if (!file.read_f32(file.c.state.m_step_time, "record 5 (step time)")) return false;
    log_message(LOG_INFO, "%s keyword           : %s\n", prefix, h.keyword);
    log_message(LOG_INFO, "%s version           : %10.3f\n", prefix, h.version);
    log_message(LOG_INFO, "%s step_no           : %10d\n", prefix, h.step_no);
    log_message(LOG_INFO, "%s step_time         : %10.3f\n", prefix, file.c.state.m_step_time);
    return true;
}

// ---------------------------------------------------------------------------
// Geometry section
// ---------------------------------------------------------------------------

int64_t node_section_bytes(const StepFile& file, int64_t n, int32_t desctype) {
    return desctype == 1 ? file.bytes_of(n, 16) : file.bytes_of(4, n > INT64_MAX / 4 ? INT64_MAX : 4 * n);
}

const char* const kAxisRecordNames[3] = {"record 8 (x)", "record 8 (y)", "record 8 (z)"};

// Lowers `first` to i when i is smaller (threads report the first of
// something they found).
void lower_to(std::atomic<int64_t>& first, int64_t i) {
    int64_t seen = first.load(std::memory_order_relaxed);
    while (i < seen && !first.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
}

// Node layout 2's record of n ids: into `ids` unless null, and the first
// node whose id is not its position + 1 into `unordered`.  Read by the
// threads.
Status read_node_id_record(StepFile& file, int64_t n, int32_t* ids, std::atomic<int64_t>& unordered) {
    return file.parallel_record(4 * n, "record 8 (node ids)", [&](const char* data, int64_t offset, int64_t bytes) {
        const int64_t first = offset / 4;
        for (int64_t j = 0; j < bytes / 4; ++j) {
            int32_t id;
            std::memcpy(&id, data + 4 * j, 4);
            if (ids) ids[first + j] = id;
            if (id != first + j + 1) lower_to(unordered, first + j);
        }
    });
}

// Record 8 into m_coords and m_ids (both already sized for m_nnodes);
// gives the first node whose id is not its position + 1, or -1.  Read by
// the threads.
Status read_node_records(StepFile& file, int64_t& first_unordered) {
    ConvertState& g = file.c.state;
    const int64_t n = g.m_nnodes;
    std::atomic<int64_t> unordered{INT64_MAX};
    first_unordered = -1;
    if (!file.ensure_left(node_section_bytes(file, n, g.m_desctype), "record 8 (nodes)")) return false;
    int32_t* ids = g.m_ids.data();
    float* coords = g.m_coords.data();
    if (g.m_desctype == 1) {
        // The pointers by value: a capture by reference is reloaded after
        // every store of the visit.
        if (!file.parallel_record_run(n, 16, "record 8 (nodes)", [ids, coords, &unordered](const char* rec, int64_t i) {
                int32_t id;
                std::memcpy(&id, rec, 4);
                ids[i] = id;
                if (id != i + 1) lower_to(unordered, i);
                std::memcpy(coords + 3 * i, rec + 4, 12);
            }))
            return false;
    } else {
        if (!read_node_id_record(file, n, ids, unordered)) return false;
        for (int a = 0; a < 3; ++a)
            if (!file.parallel_record(4 * n, kAxisRecordNames[a], [&](const char* data, int64_t offset, int64_t bytes) {
                    float* to = coords + 3 * (offset / 4) + a;
                    for (int64_t j = 0; j < bytes / 4; ++j) std::memcpy(to + 3 * j, data + 4 * j, 4);
                }))
                return false;
    }
    if (unordered.load() != INT64_MAX) first_unordered = unordered.load();
    return true;
}

// The box of a later step file's node coordinates, found piece by piece as
// the threads read them, without keeping the coordinates: the geometry
// outputs are written from the first file's mesh before any step is read,
// and the box (for the step's log lines) is all of them that reaches an
// output.  Storing 12 bytes a node only to scan them again cost more than
// the rest of such a step's node records.
//
// Every stretch of nodes is scanned from +inf and -inf in a small copy of
// its coordinates, while its piece is in the cache; box() merges the
// stretches in node order from the first node's coordinates, which gives
// the very floats box_of_nodes finds over stored coordinates (signed zeros
// and NaN alike).
class StepNodeBox {
public:
    static constexpr int64_t kStretch = 1024;  // nodes per stretch

    // Nodes first ... first + n - 1 (n <= kStretch), `axes` coordinates a
    // node in rows, for axes axis0 ... axis0 + axes - 1.  On the threads.
    void add(const float* rows, int64_t n, int axes, int axis0, int64_t first) {
        float lo[3], hi[3];
        std::fill_n(lo, axes, std::numeric_limits<float>::infinity());
        std::fill_n(hi, axes, -std::numeric_limits<float>::infinity());
        min_max_rows_on_this_thread(rows, n, axes, lo, hi);
        std::lock_guard<std::mutex> hold(lock_);
        for (int a = 0; a < axes; ++a) stretches_.push_back({axis0 + a, first, lo[a], hi[a], rows[a]});
    }

    void box(float min[3], float max[3]) {
        std::sort(stretches_.begin(), stretches_.end(), [](const Stretch& x, const Stretch& y) {
            return x.axis != y.axis ? x.axis < y.axis : x.first < y.first;
        });
        for (const Stretch& s : stretches_) {
            if (s.first == 0) min[s.axis] = max[s.axis] = s.first_value;
            if (s.lo < min[s.axis]) min[s.axis] = s.lo;
            if (s.hi > max[s.axis]) max[s.axis] = s.hi;
        }
    }

private:
    struct Stretch {
        int axis;
        int64_t first;
        float lo, hi, first_value;
    };
    std::mutex lock_;
    std::vector<Stretch> stretches_;
};

// Record 8 of a later step file: the box of its nodes into m_min and m_max,
// and the first node whose id is not its position + 1, or -1.  Nothing is
// stored per node.
Status read_step_node_box(StepFile& file, int64_t& first_unordered) {
    ConvertState& g = file.c.state;
    const int64_t n = g.m_nnodes;
    std::atomic<int64_t> unordered{INT64_MAX};
    first_unordered = -1;
    if (!file.ensure_left(node_section_bytes(file, n, g.m_desctype), "record 8 (nodes)")) return false;
    StepNodeBox box;
    constexpr int64_t kStretch = StepNodeBox::kStretch;
    if (g.m_desctype == 1) {
        if (!file.parallel_record_run_pieces(n, 16, "record 8 (nodes)", [&](const char* payload, int64_t stride,
                                                                           int64_t first, int64_t records) {
                float xyz[3 * kStretch];
                for (int64_t c = 0; c < records; c += kStretch) {
                    const int64_t m = records - c < kStretch ? records - c : kStretch;
                    for (int64_t i = 0; i < m; ++i) {
                        const char* rec = payload + (c + i) * stride;
                        int32_t id;
                        std::memcpy(&id, rec, 4);
                        if (id != first + c + i + 1) lower_to(unordered, first + c + i);
                        std::memcpy(xyz + 3 * i, rec + 4, 12);
                    }
                    box.add(xyz, m, 3, 0, first + c);
                }
            }))
            return false;
    } else {
        if (!read_node_id_record(file, n, nullptr, unordered)) return false;
        for (int a = 0; a < 3; ++a)
            if (!file.parallel_record(4 * n, kAxisRecordNames[a], [&](const char* data, int64_t offset, int64_t bytes) {
                    float values[kStretch];
                    for (int64_t c = 0; c < bytes / 4; c += kStretch) {
                        const int64_t m = bytes / 4 - c < kStretch ? bytes / 4 - c : kStretch;
                        std::memcpy(values, data + 4 * c, static_cast<size_t>(4 * m));
                        box.add(values, m, 1, a, offset / 4 + c);
                    }
                }))
                return false;
    }
    box.box(g.m_min, g.m_max);
    if (unordered.load() != INT64_MAX) first_unordered = unordered.load();
    return true;
}

// Records 6 to 8 of the geometry file.
bool read_geometry_nodes(StepFile& file, UcdBinaryFirstFile& first) {
    ConvertState& g = file.c.state;
    int32_t n = 0;
    if (!file.read_i32(n, "record 6 (number of nodes)")) return false;
    if (!file.read_i32(g.m_desctype, "record 7 (node layout code)")) return false;
    g.m_nnodes = n;
    log_message(LOG_INFO, "|||| m_nnodes          : %10d\n", n);
    log_message(LOG_INFO, "|||| m_desctype        : %10d\n", g.m_desctype);
    if (n <= 0) {
        log_message(LOG_ERROR, "%s: the number of nodes is %d; a mesh needs at least one node.\n",
                    file.path().c_str(), n);
        return false;
    }
    if (!file.ensure_left(node_section_bytes(file, n, g.m_desctype), "record 8 (nodes)")) return false;
    if (!allocate_array(g.m_coords, 3 * int64_t{n}, "coords") || !allocate_array(g.m_ids, n, "ids")) return false;
    int64_t unordered = -1;
    const int64_t nodes_start = file.position();
    if (!read_node_records(file, unordered)) return false;

    if (unordered >= 0) {
        file.c.nodesearch = 1;
        log_message(LOG_INFO, "     mids[%10d]        : %d\n", static_cast<int>(unordered), g.m_ids[unordered]);
        log_message(LOG_INFO, "     Fparam.nodesearch : %d\n", file.c.nodesearch);
    }
    set_box_of_nodes(file.c.state, file.c.state.m_nnodes);
    log_message(LOG_INFO, "|||| max -> %8.2f, %8.2f, %8.2f\n", g.m_max[0], g.m_max[1], g.m_max[2]);
    log_message(LOG_INFO, "|||| min -> %8.2f, %8.2f, %8.2f\n", g.m_min[0], g.m_min[1], g.m_min[2]);
    first.path = file.path();
    // As read, not as computed: records split into sub-records take more.
    first.node_bytes = file.position() - nodes_start;
    first.ids_in_order = unordered < 0;
    std::copy(g.m_min, g.m_min + 3, first.min);
    std::copy(g.m_max, g.m_max + 3, first.max);
    return true;
}

// The log lines of the mesh's element type.
void log_element_type(int code) {
    log_message(LOG_INFO, "|||| element_type      : %10d\n", code);
    log_message(LOG_INFO, "|||| m_element_type    : %10d\n", code);
    log_message(LOG_INFO, "|||| m_elemcoms        : %10d\n", element_node_count(code));
}

// The type of a mesh of one element type (that of its first element), with
// its log lines.
void set_element_type(ConvertState& g, int code) {
    g.m_element_type = static_cast<int8_t>(code);
    g.m_elemcoms = element_node_count(code);
    log_element_type(code);
}

// The element type census of record 12: m_element_type, m_elemcoms, m_types,
// m_connectsize and the mixed-type flag.
bool check_element_types(Conversion& c, const std::string& path, bool any_type) {
    ConvertState& g = c.state;
    auto accepted = [any_type](int code) { return any_type ? is_element_type(code) : ucd_binary_accepts(code); };
    const int first = g.m_elemtypes[0];
    if (!accepted(first)) {
        log_message(LOG_ERROR, "Unkown element type : %d\n", first);
        return false;
    }
    set_element_type(g, first);

    c.state.m_several_types = 0;
    g.m_connectsize = 0;
    const int8_t* types = g.m_elemtypes.data();
    const int64_t bad = first_index_where(g.m_nelements, [&](int64_t e) { return !accepted(types[e]); });
    if (bad >= 0) {
        const int code = types[bad];
        log_message(LOG_ERROR, "Unkown element type : %d\n", code);
        log_message(LOG_ERROR, "%s: element %lld has the unsupported type code %d.\n", path.c_str(),
                    static_cast<long long>(bad + 1), code);
        return false;
    }
    // Every code is one of the 16: the census is a sum per code.
    int64_t per_code[kElementTypeCodes] = {0};
    const int64_t E = g.m_nelements;
    const int team = team_for(E);
#pragma omp parallel for reduction(+ : per_code[:kElementTypeCodes]) num_threads(team) if (team > 1)
    for (int64_t e = 0; e < E; ++e) per_code[types[e]] += 1;
    for (int code = 0; code < kElementTypeCodes; ++code) {
        if (per_code[code] == 0) continue;
        if (code != first) c.state.m_several_types = 1;
        g.m_types[code] += static_cast<int32_t>(per_code[code]);
        g.m_connectsize += per_code[code] * element_node_count(code);
    }
    return true;
}

// Records 9 to 13 of the geometry file.
Status read_geometry_elements(StepFile& file) {
    ConvertState& g = file.c.state;
    int32_t e = 0;
    if (!file.read_i32(e, "record 9 (number of elements)")) return false;
    g.m_nelements = e;
    log_message(LOG_INFO, "|||| m_nelements       : %10d\n", e);
    if (e <= 0) {
        log_message(LOG_ERROR, "%s: the number of elements is %d; a mesh needs at least one element.\n",
                    file.path().c_str(), e);
        return false;
    }
    // Ids, materials, types and at least one corner per element (a point);
    // the connectivity's own size is checked once the types are known.
    const int64_t least = saturating_add(saturating_add(file.bytes_of(2, 4 * int64_t{e}), file.bytes_of(1, e)),
                                         file.bytes_of(1, 4 * int64_t{e}));
    if (!file.ensure_left(least, "records 10 to 13 (elements)")) return false;

    if (!allocate_array(g.m_elemids, e, "elemids")) return false;
    if (!file.parallel_record_of(g.m_elemids.data(), e, "record 10 (element ids)")) return false;
    log_message(LOG_INFO, "|||| element id read         \n");
    // Only the per-type data sets of a mesh about to be split carry the
    // materials on; otherwise no output holds them.
    if (file.keep_materials) {
        if (!allocate_array(g.m_materials, e, "materials")) return false;
        if (!file.parallel_record_of(g.m_materials.data(), e, "record 11 (materials)")) return false;
    } else {
        g.m_materials.clear();
        if (!file.record(nullptr, 4 * int64_t{e}, "record 11 (materials)")) return false;
    }
    log_message(LOG_INFO, "|||| element material read   \n");
    if (!allocate_array(g.m_elemtypes, e, "elemtypes")) return false;
    if (!file.parallel_record_of(g.m_elemtypes.data(), e, "record 12 (element types)")) return false;

    if (!check_element_types(file.c, file.path(), file.any_element_type)) return false;
    log_message(LOG_INFO, "|||| m_nelements       : %10d\n", e);
    log_message(LOG_INFO, "|||| m_connectsize     : %10d\n", static_cast<int>(g.m_connectsize));
    log_element_type_counts(g.m_types);

    if (!file.ensure_left(file.bytes_of(1, 4 * g.m_connectsize), "record 13 (connectivity)")) return false;
    // The largest array of the mesh: used where it lies in the file when it
    // can be, which spares both the copy and the fresh memory it would take.
    FileMapping mapped;
    if (file.map_record(4 * g.m_connectsize, mapped)) {
        g.m_connections.adopt(std::move(mapped));
        return true;
    }
    std::vector<int32_t>& connections = g.m_connections.owned();
    if (!allocate_array(connections, g.m_connectsize, "connections")) return false;
    return file.parallel_record_of(connections.data(), g.m_connectsize, "record 13 (connectivity)");
}

// The node number that each node id stands for: the last node carrying the
// id wins.  A direct table when the ids are dense, a hash map when the
// largest id is far beyond the node count.
class NodeIdTable {
public:
    bool build(const std::vector<int32_t>& ids, const std::string& path) {
        int32_t largest = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] < 0) {
                log_message(LOG_ERROR, "%s: node %lld has the negative id %d; node ids must be 0 or above.\n",
                            path.c_str(), static_cast<long long>(i + 1), ids[i]);
                return false;
            }
            largest = std::max(largest, ids[i]);
        }
        const int64_t n = static_cast<int64_t>(ids.size());
        dense_ = static_cast<int64_t>(largest) <= 4 * n + 1024;
        if (dense_) {
            if (!allocate_array(table_, int64_t{largest} + 1, "node id table")) return false;
            for (int64_t i = 0; i < n; ++i) table_[ids[i]] = static_cast<int32_t>(i + 1);
        } else {
            map_.reserve(ids.size());
            for (int64_t i = 0; i < n; ++i) map_[ids[i]] = static_cast<int32_t>(i + 1);
        }
        return true;
    }
    // Node number from 1, or 0 when no node carries the id.
    int32_t find(int32_t id) const {
        if (dense_) return id >= 0 && static_cast<size_t>(id) < table_.size() ? table_[id] : 0;
        auto it = map_.find(id);
        return it == map_.end() ? 0 : it->second;
    }

private:
    bool dense_ = true;
    std::vector<int32_t> table_;
    std::unordered_map<int32_t, int32_t> map_;
};

// A connectivity entry whose node id no node carries: element (from 1) and id.
bool fail_bad_corner(Conversion& c, const std::string& path, int64_t entry_index, int32_t id) {
    // Find the element holding the entry for the message.
    const ConvertState& g = c.state;
    int64_t start = 0, element = 0;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        const int64_t next = start + element_node_count(g.m_elemtypes[e]);
        if (entry_index < next) {
            element = e;
            break;
        }
        start = next;
    }
    log_message(LOG_ERROR, "%s: element %lld (id %d) names the node id %d, which no node carries.\n",
                path.c_str(), static_cast<long long>(element + 1), g.m_elemids[element], id);
    return false;
}

// Turns node ids of the connectivity into node numbers when the node search
// is on (the validation checks the node numbers of every mesh).
bool resolve_connectivity(Conversion& c, const std::string& path) {
    ConvertState& g = c.state;
    if (c.nodesearch == 1) {
        NodeIdTable table;
        if (!table.build(g.m_ids, path)) return false;
        // The entries are replaced by the threads; the first one naming no
        // node is reported.
        std::atomic<int64_t> bad{INT64_MAX};
        PackedInt32* conn = g.m_connections.data();
        const int64_t entries = g.m_connectsize;
        const int team = team_for(entries);
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
        for (int64_t i = 0; i < entries; ++i) {
            const int32_t number = table.find(conn[i]);
            if (number == 0)
                lower_to(bad, i);
            else
                conn[i] = number;
        }
        if (bad.load() != INT64_MAX) return fail_bad_corner(c, path, bad.load(), conn[bad.load()]);
        c.nodesearch = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Component sections (records 14 to 17 and 18 to 21)
// ---------------------------------------------------------------------------

struct ComponentTable {
    int32_t count = 0;
    int32_t code = 0;
    std::vector<Name16> name, unit;
    std::vector<int32_t> veclen, nullflag;
    std::vector<float> nulldata;
    int64_t kinds = 0;
};

struct SectionNames {
    const char* count;     // "record 14 (node component count)"
    const char* code;      // "record 15 (node value layout code)"
    const char* desc;      // "record 16 (node component description)"
    const char* values;    // "record 17 (node values)"
    const char* entities;  // "node" / "element"
    const char* scratch;   // "mn" / "me"
};

const SectionNames kNodeSection = {"record 14 (node component count)", "record 15 (node value layout code)",
                                   "record 16 (node component description)", "record 17 (node values)", "node",
                                   "mn"};
const SectionNames kElemSection = {"record 18 (element component count)", "record 19 (element value layout code)",
                                   "record 20 (element component description)", "record 21 (element values)",
                                   "element", "me"};

enum class Pass { kGeometry, kStep };

void log_component_count(const StepFile& file, const SectionNames& s, const ComponentTable& t, Pass pass) {
    const ConvertState& g = file.c.state;
    const bool node = s.entities[0] == 'n';
    if (pass == Pass::kGeometry) {
        log_message(LOG_INFO, node ? "|||| m_nnodecomponents : %10d\n" : "|||| m_nelemcomponents : %10d\n", t.count);
        return;
    }
    log_message(LOG_INFO, "|||+ ncomponents       : %10d\n", t.count);
    if (node) {
        log_message(LOG_INFO, "|||+ m_nnodes          : %10d\n",
                    static_cast<int>(file.share ? file.share->nodes : g.m_nnodes));
        log_message(LOG_INFO, "|||+ m_nnodekinds      : %10d\n", g.m_nnodekinds);
    } else {
        log_message(LOG_INFO, "|||+ m_nelements       : %10d\n",
                    static_cast<int>(file.share ? file.share->elements : g.m_nelements));
        log_message(LOG_INFO, "|||+ m_nelemkinds      : %10d\n", g.m_nelemkinds);
    }
}

void log_component_descriptions(const SectionNames& s, const ComponentTable& t, Pass pass) {
    if (t.code != 1) return;
    const bool node = s.entities[0] == 'n';
    for (int32_t c = 0; c < t.count; ++c) {
        if (pass == Pass::kStep) {
            if (node) log_message(LOG_INFO, "||||  component_name    : %s\n", shown_name(t.name[c]).c_str());
            continue;
        }
        log_message(LOG_INFO, "||||  i  : %2d\n", c);
        log_message(LOG_INFO, "||||  component_name    : %s\n", shown_name(t.name[c]).c_str());
        log_message(LOG_INFO, "||||  unit              : %s\n", shown_name(t.unit[c]).c_str());
        log_message(LOG_INFO, "||||  veclen            : %10d\n", t.veclen[c]);
        log_message(LOG_INFO, "||||  null_flag         : %10d\n", t.nullflag[c]);
        log_message(LOG_INFO, "||||  null_data         : %10.5f\n", t.nulldata[c]);
    }
}

// Reads the component count, layout code and descriptions of one section,
// with the log lines of the geometry or the step pass.
bool read_component_descriptions(StepFile& file, const SectionNames& s, ComponentTable& t, Pass pass) {
    if (!file.read_i32(t.count, s.count)) return false;
    log_component_count(file, s, t, pass);
    if (t.count < 0) {
        log_message(LOG_ERROR, "%s: the %s component count is %d.\n", file.path().c_str(), s.entities, t.count);
        return false;
    }
    if (t.count == 0) return true;
    if (!file.read_i32(t.code, s.code)) return false;
    file.c.state.m_datatype = t.code;
    log_message(LOG_INFO, pass == Pass::kGeometry ? "||||  m_datatype        : %10d\n" : "|||+ datatype          : %10d\n",
                t.code);
    if (t.code < 1 || t.code > 4) {
        log_message(LOG_ERROR, "%s: the %s value layout code is %d; only the codes 1, 2, 3 and 4 are known.\n",
                    file.path().c_str(), s.entities, t.code);
        return false;
    }
    const int64_t desc_bytes = t.code <= 2 ? 44 : 36;
    if (!file.ensure_left(file.bytes_of(t.count, desc_bytes), s.desc)) return false;
    const std::string scratch = s.scratch;
    if (!allocate_array(t.name, t.count, (scratch + "_name").c_str()) || !allocate_array(t.unit, t.count, (scratch + "_unit").c_str()) ||
        !allocate_array(t.veclen, t.count, (scratch + "_veclen").c_str()) ||
        !allocate_array(t.nullflag, t.count, (scratch + "_nullflag").c_str()) ||
        !allocate_array(t.nulldata, t.count, (scratch + "_nulldata").c_str()))
        return false;
    char rec[44];
    for (int32_t c = 0; c < t.count; ++c) {
        if (!file.record(rec, desc_bytes, s.desc)) return false;
        std::memcpy(t.name[c].data(), rec, 16);
        std::memcpy(t.unit[c].data(), rec + 16, 16);
        std::memcpy(&t.veclen[c], rec + 32, 4);
        if (t.code <= 2) {
            std::memcpy(&t.nullflag[c], rec + 36, 4);
            std::memcpy(&t.nulldata[c], rec + 40, 4);
        } else {
            t.nullflag[c] = 1;
            t.nulldata[c] = kSparseNullValue;
        }
        if (t.veclen[c] < 1) {
            log_message(LOG_ERROR, "%s: %s component %d has the vector length %d.\n", file.path().c_str(),
                        s.entities, c + 1, t.veclen[c]);
            return false;
        }
        t.kinds += t.veclen[c];
        // The sparse layouts give a vector length that no value backs (a
        // component may have no entries at all): the kinds are bounded.
        if (t.kinds > kMaxKinds) {
            log_message(LOG_ERROR, "%s: the %s components have more than %d value kinds (component %d has the "
                        "vector length %d).\n",
                        file.path().c_str(), s.entities, kMaxKinds, c + 1, t.veclen[c]);
            return false;
        }
    }
    log_component_descriptions(s, t, pass);
    return true;
}

// Reads the entry count M of a sparse component and checks that its entries
// fit in the file: `records` records of M x entry_bytes bytes each.
Status read_sparse_count(StepFile& file, const SectionNames& s, int64_t entry_bytes, int64_t records,
                       int32_t& m) {
    if (!file.read_i32(m, s.values)) return false;
    if (m < 0) {
        log_message(LOG_ERROR, "%s: a sparse %s value count is %d.\n", file.path().c_str(), s.entities, m);
        return false;
    }
    // A vector length near the 32-bit limit times M overflows 64 bits.
    const int64_t payload = m != 0 && entry_bytes > INT64_MAX / m ? INT64_MAX : entry_bytes * m;
    return file.ensure_left(file.bytes_of(records, payload), s.values);
}

// Passes over the value area of a section, record by record as its layout
// code lays it out.
Status skip_value_area(StepFile& file, const SectionNames& s, const ComponentTable& t, int64_t entities) {
    switch (t.code) {
        case 1:
            return file.skip_run(entities, 4 * t.kinds, s.values);
        case 2:
            if (!file.ensure_left(file.bytes_of(t.kinds, 4 * entities), s.values)) return false;
            for (int64_t k = 0; k < t.kinds; ++k)
                if (!file.record(nullptr, 4 * entities, s.values)) return false;
            return true;
        case 3:
            for (int32_t c = 0; c < t.count; ++c) {
                int32_t m = 0;
                const int64_t entry = 4 * (int64_t{t.veclen[c]} + 1);
                if (!read_sparse_count(file, s, entry + (file.framed() ? 8 : 0), 1, m)) return false;
                if (!file.skip_run(m, entry, s.values)) return false;
            }
            return true;
        case 4:
            for (int32_t c = 0; c < t.count; ++c) {
                int32_t m = 0;
                if (!read_sparse_count(file, s, 4, 1 + int64_t{t.veclen[c]}, m)) return false;
                for (int64_t k = 0; k <= t.veclen[c]; ++k)
                    if (!file.record(nullptr, 4 * int64_t{m}, s.values)) return false;
            }
            return true;
        default:
            return false;
    }
}

// The component tables of the conversion state from the node and element
// sections: node components first, each component's null setting repeated
// for each of its kinds.
bool store_component_tables(Conversion& c, const ComponentTable& nodes, const ComponentTable& elems) {
    ConvertState& g = c.state;
    g.m_nnodecomponents = nodes.count;
    g.m_nelemcomponents = elems.count;
    g.m_nnodekinds = static_cast<int32_t>(nodes.kinds);
    g.m_nelemkinds = static_cast<int32_t>(elems.kinds);
    g.m_nkinds = g.m_nnodekinds + g.m_nelemkinds;
    g.m_ncomponents = g.m_nnodecomponents + g.m_nelemcomponents;
    if (g.m_ncomponents <= 0) return true;
    if (!allocate_array(g.m_component_name, g.m_ncomponents, "component_name") ||
        !allocate_array(g.m_component_unit, g.m_ncomponents, "component_unit") ||
        !allocate_array(g.m_veclen, g.m_ncomponents, "veclen") || !allocate_array(g.m_nullflag, g.m_nkinds, "nullflag") ||
        !allocate_array(g.m_nulldata, g.m_nkinds, "nulldata"))
        return false;
    int32_t c_out = 0, k_out = 0;
    for (const ComponentTable* t : {&nodes, &elems}) {
        for (int32_t c = 0; c < t->count; ++c, ++c_out) {
            g.m_component_name[c_out] = t->name[c];
            g.m_component_unit[c_out] = t->unit[c];
            g.m_veclen[c_out] = t->veclen[c];
            for (int32_t k = 0; k < t->veclen[c]; ++k, ++k_out) {
                g.m_nullflag[k_out] = t->nullflag[c];
                g.m_nulldata[k_out] = t->nulldata[c];
            }
        }
    }
    return true;
}

// The kinds must fit the 32-bit counts, and a value per node and kind must
// be addressable.
bool check_kind_totals(Conversion& c, const std::string& path, const ComponentTable& nodes, const ComponentTable& elems) {
    const int64_t kinds = nodes.kinds + elems.kinds;
    if (kinds > kMaxKinds || (kinds > 0 && c.state.m_nnodes > INT64_MAX / 4 / kinds)) {
        log_message(LOG_ERROR, "%s: %lld value kinds per node are more than can be held (at most %d).\n",
                    path.c_str(), static_cast<long long>(kinds), kMaxKinds);
        return false;
    }
    return true;
}

// read_ucdbin_geom without the file handling.
bool read_geometry_file(StepFile& file, const std::string& path, UcdBinaryFirstFile& first) {
    ConvertState& g = file.c.state;
    int32_t first_word = 0;
    if (!open_step_file(file, path, "can not open %s .\n", "|||| headder           ", first_word)) return false;
    g.m_headfoot = file.framed() ? 1 : 0;
    log_message(LOG_INFO, "|||| filename          : %s\n", path.c_str());
    log_message(LOG_INFO, "|||| m_headfoot        : %10d\n", g.m_headfoot);

    UcdHeader header;
    if (!read_header(file, header, "||||")) return false;
    if (!read_geometry_nodes(file, first) || !read_geometry_elements(file)) return false;
    if (!resolve_connectivity(file.c, file.path())) return false;

    ComponentTable nodes, elems;
    if (!read_component_descriptions(file, kNodeSection, nodes, Pass::kGeometry)) return false;
    if (nodes.count > 0 && !skip_value_area(file, kNodeSection, nodes, g.m_nnodes)) return false;
    log_message(LOG_INFO, "|||| m_nnodekinds      : %10d\n", static_cast<int>(nodes.kinds));
    if (!read_component_descriptions(file, kElemSection, elems, Pass::kGeometry)) return false;
    if (elems.count > 0 && !skip_value_area(file, kElemSection, elems, g.m_nelements)) return false;
    if (!check_kind_totals(file.c, file.path(), nodes, elems)) return false;
    if (!store_component_tables(file.c, nodes, elems)) return false;
    log_message(LOG_INFO, "|||| m_nelemkinds      : %10d\n", g.m_nelemkinds);
    log_message(LOG_INFO, "|||| m_ncomponents     : %10d\n", g.m_ncomponents);
    log_message(LOG_INFO, "|||| m_nkinds          : %10d\n", g.m_nkinds);

    g.m_filesize = file.size();
    log_message(LOG_INFO, "|||| m_filesize        : %10ld\n", static_cast<long>(g.m_filesize));
    return true;
}

// ---------------------------------------------------------------------------
// Step files
// ---------------------------------------------------------------------------

// Byte size records 6 to 13 would have with the first file's counts.
int64_t geometry_section_bytes(int64_t nodes, int64_t elements, int64_t connections, int32_t desctype, bool framed) {
    int64_t bytes = 8 + 16 * nodes + 9 * elements + 4 * connections;
    if (framed) bytes += 8 * (2 + (desctype == 1 ? nodes : 4) + 5);
    return bytes;
}

int64_t geometry_section_bytes(Conversion& c, bool framed) {
    const ConvertState& g = c.state;
    return geometry_section_bytes(g.m_nnodes, g.m_nelements, g.m_connectsize, g.m_desctype, framed);
}

// A step file that repeats the mesh: its box and node order; the element
// records are passed over.  The file the geometry was read from (the first
// step's) is not read again: its node records are passed over as well, and
// its box and node order are those the geometry read found.
bool read_step_geometry(StepFile& file, const UcdBinaryFirstFile* geometry_file) {
    ConvertState& g = file.c.state;
    int32_t n = 0, desctype = 0, e = 0;
    if (!file.read_i32(n, "record 6 (number of nodes)")) return false;
    if (!file.read_i32(desctype, "record 7 (node layout code)")) return false;
    log_message(LOG_INFO, "|||+ nnodes            : %10d\n", n);
    log_message(LOG_INFO, "|||+ desc_type         : %10d\n", desctype);
    if (n != g.m_nnodes || desctype != g.m_desctype) {
        log_message(LOG_ERROR,
                    "%s: the step file has %d nodes in layout %d where the first file has %lld nodes in layout %d.\n",
                    file.path().c_str(), n, desctype, static_cast<long long>(g.m_nnodes), g.m_desctype);
        return false;
    }
    bool ids_in_order = true;
    if (geometry_file) {
        if (!file.ensure_left(geometry_file->node_bytes, "record 8 (nodes)") ||
            !file.seek(file.position() + geometry_file->node_bytes, "record 8 (nodes)"))
            return false;
        ids_in_order = geometry_file->ids_in_order;
        std::copy(geometry_file->min, geometry_file->min + 3, g.m_min);
        std::copy(geometry_file->max, geometry_file->max + 3, g.m_max);
    } else {
        int64_t unordered = -1;
        if (!read_step_node_box(file, unordered)) return false;
        ids_in_order = unordered < 0;
    }
    if (!ids_in_order) {
        file.c.nodesearch = 1;
        log_message(LOG_INFO, "  Fparam.nodesearch : %d\n", 1);
    }
    log_message(LOG_INFO, "|||+  max -> %8.2f, %8.2f, %8.2f\n", g.m_max[0], g.m_max[1], g.m_max[2]);
    log_message(LOG_INFO, "|||+  min -> %8.2f, %8.2f, %8.2f\n", g.m_min[0], g.m_min[1], g.m_min[2]);

    if (!file.read_i32(e, "record 9 (number of elements)")) return false;
    if (e != g.m_nelements) {
        log_message(LOG_ERROR, "%s: the step file has %d elements where the first file has %lld.\n",
                    file.path().c_str(), e, static_cast<long long>(g.m_nelements));
        return false;
    }
    return file.record(nullptr, 4 * g.m_nelements, "record 10 (element ids)") &&
           file.record(nullptr, 4 * g.m_nelements, "record 11 (materials)") &&
           file.record(nullptr, g.m_nelements, "record 12 (element types)") &&
           file.record(nullptr, 4 * g.m_connectsize, "record 13 (connectivity)");
}

// A later step file must carry the components of the first one.
bool check_same_layout(Conversion& c, const std::string& path, const SectionNames& s, const ComponentTable& t, int32_t first_count,
                       int32_t first_component) {
    const ConvertState& g = c.state;
    bool same = t.count == first_count;
    for (int32_t c = 0; same && c < t.count; ++c) same = t.veclen[c] == g.m_veclen[first_component + c];
    if (same) return true;
    log_message(LOG_ERROR,
                "%s: the %s components of this step file (%d components, %lld kinds) differ from those of the first "
                "file (%d components).\n",
                path.c_str(), s.entities, t.count, static_cast<long long>(t.kinds), first_count);
    return false;
}

// The descriptions of this step's file replace the stored ones.
void replace_descriptions(Conversion& c, const ComponentTable& t, int32_t first_component, int32_t first_kind) {
    ConvertState& g = c.state;
    int32_t k_out = first_kind;
    for (int32_t c = 0; c < t.count; ++c) {
        g.m_component_name[first_component + c] = t.name[c];
        g.m_component_unit[first_component + c] = t.unit[c];
        for (int32_t k = 0; k < t.veclen[c]; ++k, ++k_out) {
            g.m_nullflag[k_out] = t.nullflag[c];
            g.m_nulldata[k_out] = t.nulldata[c];
        }
    }
}

// Where the values of one section go: entity e, kind k of the section ->
// dest[e * stride + k]; sparse entries name entities through `locate`.
struct ValueTarget {
    float* dest = nullptr;
    int64_t stride = 0;
    int64_t entities = 0;
};

// Node numbers of sparse node data count from 1.
class NodeLocator {
public:
    explicit NodeLocator(int64_t n) : n_(n) {}
    bool locate(int32_t p, int64_t& index, const std::string& path) const {
        if (p >= 1 && p <= n_) {
            index = p - 1;
            return true;
        }
        log_message(LOG_ERROR, "%s: a sparse node value names the node %d, outside 1..%lld.\n", path.c_str(), p,
                    static_cast<long long>(n_));
        return false;
    }

private:
    int64_t n_;
};

// Sparse element data name elements by id: the first element carrying the
// id.  The map is built once per file, on first use.
class ElementLocator {
public:
    explicit ElementLocator(const std::vector<int32_t>& ids) : ids_(ids) {}
    bool locate(int32_t id, int64_t& index, const std::string& path) {
        if (!built_) build();
        auto it = first_.find(id);
        if (it != first_.end()) {
            index = it->second;
            return true;
        }
        log_message(LOG_ERROR, "%s: a sparse element value names the element id %d, which no element carries.\n",
                    path.c_str(), id);
        return false;
    }

private:
    void build() {
        first_.reserve(ids_.size());
        for (size_t e = 0; e < ids_.size(); ++e) first_.emplace(ids_[e], static_cast<int64_t>(e));
        built_ = true;
    }
    const std::vector<int32_t>& ids_;
    bool built_ = false;
    std::unordered_map<int32_t, int64_t> first_;
};

void fill_null(const ValueTarget& to, int64_t kind, float null_value) {
    for (int64_t e = 0; e < to.entities; ++e) to.dest[e * to.stride + kind] = null_value;
}

// Layout 1: one record of K reals per entity (read by the threads).  In a
// file without record markers whose section holds every kind of the
// target, the records lie in the file as the values lie in memory, and are
// read in place.
Status read_entity_major(StepFile& file, const SectionNames& s, const ComponentTable& t, const ValueTarget& to) {
    if (!file.framed() && t.kinds == to.stride)
        return file.ensure_left(file.bytes_of(to.entities, 4 * t.kinds), s.values) &&
               file.parallel_record_of(to.dest, to.entities * t.kinds, s.values);
    const size_t record_bytes = static_cast<size_t>(4 * t.kinds);
    float* const dest = to.dest;
    const int64_t stride = to.stride;
    return file.parallel_record_run(to.entities, 4 * t.kinds, s.values,
                                    [dest, stride, record_bytes](const char* rec, int64_t e) {
                                        std::memcpy(dest + e * stride, rec, record_bytes);
                                    });
}

// Layout 2: one record of n reals per kind (each read by the threads).
bool read_kind_major(StepFile& file, const SectionNames& s, const ComponentTable& t, const ValueTarget& to) {
    const int64_t n = to.entities;
    if (!file.ensure_left(file.bytes_of(t.kinds, 4 * n), s.values)) return false;
    for (int64_t k = 0; k < t.kinds; ++k)
        if (!file.parallel_record(4 * n, s.values, [&](const char* data, int64_t offset, int64_t bytes) {
                float* dest = to.dest + (offset / 4) * to.stride + k;
                for (int64_t j = 0; j < bytes / 4; ++j) std::memcpy(dest + j * to.stride, data + 4 * j, 4);
            }))
            return false;
    return true;
}

// Layout 3, one component at kind offset `offset`: the count M, then M
// records {entity, veclen reals}.  Entities no entry names keep the null
// value.
template <typename Locator>
Status read_sparse_entries(StepFile& file, const SectionNames& s, const ComponentTable& t, int32_t c,
                         int64_t offset, const ValueTarget& to, Locator& locator) {
    const int32_t vl = t.veclen[c];
    const int64_t entry = 4 * (int64_t{vl} + 1);
    int32_t m = 0;
    if (!read_sparse_count(file, s, entry + (file.framed() ? 8 : 0), 1, m)) return false;
    for (int32_t k = 0; k < vl; ++k) fill_null(to, offset + k, t.nulldata[c]);
    return file.record_run(m, entry, s.values, [&](const char* rec, int64_t) {
        int32_t number;
        int64_t index;
        std::memcpy(&number, rec, 4);
        if (!locator.locate(number, index, file.path())) return false;
        std::memcpy(to.dest + index * to.stride + offset, rec + 4, static_cast<size_t>(4 * vl));
        return true;
    });
}

// Layout 4, one component: the count M, the record of M entities (each
// looked up once), then one record of M reals per vector element.
template <typename Locator>
bool read_sparse_vectors(StepFile& file, const SectionNames& s, const ComponentTable& t, int32_t c,
                         int64_t offset, const ValueTarget& to, Locator& locator) {
    const int32_t vl = t.veclen[c];
    int32_t m = 0;
    if (!read_sparse_count(file, s, 4, 1 + int64_t{vl}, m)) return false;
    std::vector<int32_t> numbers;
    std::vector<int64_t> where;
    std::vector<float> rec;
    if (!allocate_array(numbers, m, "values") || !allocate_array(where, m, "values") || !allocate_array(rec, m, "values")) return false;
    if (!file.record(numbers.data(), 4 * int64_t{m}, s.values, piece_bytes_of_int_records(file.c))) return false;
    for (int32_t i = 0; i < m; ++i)
        if (!locator.locate(numbers[i], where[i], file.path())) return false;
    for (int32_t k = 0; k < vl; ++k) {
        fill_null(to, offset + k, t.nulldata[c]);
        if (!file.record(rec.data(), 4 * int64_t{m}, s.values)) return false;
        for (int32_t i = 0; i < m; ++i) to.dest[where[i] * to.stride + offset + k] = rec[i];
    }
    return true;
}

// The value area of one section in the layout its code names.
template <typename Locator>
Status read_value_area(StepFile& file, const SectionNames& s, const ComponentTable& t, const ValueTarget& to,
                     Locator& locator) {
    if (t.code == 1) return read_entity_major(file, s, t, to);
    if (t.code == 2) return read_kind_major(file, s, t, to);
    int64_t offset = 0;  // kind offset of the component
    for (int32_t c = 0; c < t.count; offset += t.veclen[c], ++c) {
        const Status ok = t.code == 3 ? read_sparse_entries(file, s, t, c, offset, to, locator)
                                    : read_sparse_vectors(file, s, t, c, offset, to, locator);
        if (!ok) return false;
    }
    return true;
}

// Element values averaged onto the nodes, passing over null values.
void average_element_values(Conversion& c, const std::vector<float>& elem_values) {
    ConvertState& g = c.state;
    const int64_t kinds = g.m_nelemkinds;
    average_onto_nodes<float>(
        g.m_nnodes, kinds, NodeElementLists{g}, [&](int64_t e, int64_t k) { return elem_values[e * kinds + k]; },
        KindNulls{g.m_nullflag.data() + g.m_nnodekinds, g.m_nulldata.data() + g.m_nnodekinds},
        g.m_values.owned().data() + g.m_nnodekinds, g.m_nkinds, true);
}

// Whether the node values of a step can stay where the file holds them:
// one record of every kind per node (layout 1) back to back, which is the
// node-major order of m_values, in a file without record markers; the
// byte order is the machine's when map_record takes it.  Element values
// averaged onto the nodes take kinds of their own, so their steps are read.
// Values the caller has made room for are read into that room (the split
// of a mixed mesh writes m_values out itself).
//
// Only on one or two threads: what the mapping saves is the copy out of the
// page cache, and with more threads that copy is shared out among them,
// while the page tables of a new mapping every step are the system's work
// for the whole process.  On the development machine (1M nodes, 4 kinds, 5
// steps) a conversion took 158 instead of 188 ms on one thread and 130
// instead of 151 ms on two, but 88 instead of 79 ms on four and 67 instead
// of 59 ms on fifteen.
constexpr int kMostThreadsForValuesInPlace = 2;

bool node_values_in_place(const StepFile& file, const ComponentTable& t) {
    const ConvertState& g = file.c.state;
    return worker_threads() <= kMostThreadsForValuesInPlace && t.code == 1 && t.kinds == g.m_nkinds &&
           !file.framed() && (g.m_values.empty() || g.m_values.mapped());
}

// Node section of a step file: descriptions, then values into m_values.
Status read_step_node_values(StepFile& file) {
    ConvertState& g = file.c.state;
    ComponentTable t;
    if (!read_component_descriptions(file, kNodeSection, t, Pass::kStep)) return false;
    if (!check_same_layout(file.c, file.path(), kNodeSection, t, g.m_nnodecomponents, 0)) return false;
    if (t.count > 0) replace_descriptions(file.c, t, 0, 0);
    if (t.count > 0 && node_values_in_place(file, t)) {
        FileMapping values;
        if (file.map_record(4 * g.m_nnodes * t.kinds, values)) {
            g.m_values.adopt(std::move(values));
            return true;
        }
    }
    if (!own_step_values(g)) return false;
    if (t.count == 0) return true;
    ValueTarget to{g.m_values.owned().data(), g.m_nkinds, g.m_nnodes};
    NodeLocator locator(g.m_nnodes);
    return read_value_area(file, kNodeSection, t, to, locator);
}

// Element section of a step file: values per element, then averaged onto
// the nodes.
bool read_step_element_values(StepFile& file) {
    ConvertState& g = file.c.state;
    ComponentTable t;
    if (!read_component_descriptions(file, kElemSection, t, Pass::kStep)) return false;
    if (!check_same_layout(file.c, file.path(), kElemSection, t, g.m_nelemcomponents, g.m_nnodecomponents)) return false;
    if (t.count == 0) return true;
    replace_descriptions(file.c, t, g.m_nnodecomponents, g.m_nnodekinds);
    std::vector<float> elem_values;
    if (!allocate_array(elem_values, g.m_nelements * g.m_nelemkinds, "values")) return false;
    ValueTarget to{elem_values.data(), g.m_nelemkinds, g.m_nelements};
    ElementLocator locator(g.m_elemids);
    if (!read_value_area(file, kElemSection, t, to, locator)) return false;
    average_element_values(file.c, elem_values);
    return true;
}

bool read_step_file(StepFile& file, const std::string& path, const UcdBinaryFirstFile& first, int step) {
    ConvertState& g = file.c.state;
    const int64_t row = file.c.step_row(step);
    // The values' room is made, or their record mapped, as the node section is read.
    if (!step_tables_hold(file.c.state, row, "read_ucdbin_data", false)) return false;

    int32_t first_word = 0;
    if (!open_step_file(file, path, "can not open %s.\n", "|||+ header            ", first_word)) return false;
    const uint8_t headfoot = file.framed() ? 1 : 0;
    const int64_t size = file.size();
    const int64_t geom_size = size == g.m_filesize ? 0 : geometry_section_bytes(file.c, file.framed());
    log_message(LOG_INFO, "|||+ filename          : %s\n", path.c_str());
    log_message(LOG_INFO, "|||+ m_headfoot        : %10d\n", g.m_headfoot);
    log_message(LOG_INFO, "|||+ headfoot          : %10d\n", headfoot);
    log_message(LOG_INFO, "|||+ f_size            : %10ld\n", static_cast<long>(size));
    log_message(LOG_INFO, "|||+ m_filesize        : %10ld\n", static_cast<long>(g.m_filesize));
    log_message(LOG_INFO, "|||+ geom_size         : %10ld\n", static_cast<long>(geom_size));

    UcdHeader header;
    if (!read_header(file, header, "|||+")) return false;
    const bool holds_geometry =
        step == static_cast<int32_t>(file.c.param.start_step) || size == g.m_filesize || headfoot != g.m_headfoot;
    const bool geometry_file = step == static_cast<int32_t>(file.c.param.start_step) && file.path() == first.path &&
                               first.node_bytes > 0;
    if (holds_geometry && !read_step_geometry(file, geometry_file ? &first : nullptr)) return false;
    if (!read_step_node_values(file) || !read_step_element_values(file)) return false;
    record_step_ranges(file.c.state, row);
    return true;
}

// ---------------------------------------------------------------------------
// Shares: one process's part of the mesh and of every step's node values
// ---------------------------------------------------------------------------
//
// The records lie at offsets that the counts fix, so a process reads its
// part of them where it lies: its nodes of record 8, its elements' corners
// of record 13, its nodes' values of record 17.  The records it does not
// read are passed over, their length words checked where that costs one
// seek (a record read whole by the processes together has its words
// checked by each for its own part).  Records of 2 GiB or more, split into
// sub-records, and node ids other than 1, 2, 3, ... in file order, mixed
// element types and element values are read whole instead: their places
// or meanings depend on the whole record.

// Raw bytes of the file at `position` (no record framing) into dest.
Status read_raw_at(StepFile& file, int64_t position, void* dest, int64_t bytes, const char* what) {
    const bool framed = file.framed();
    if (!file.seek(position, what)) return false;
    file.set_framed(false);
    const bool ok = bytes == 0 || file.parallel_record_of(static_cast<char*>(dest), bytes, what);
    file.set_framed(framed);
    return ok;
}

// A framed record of this many bytes has no sub-records.
bool one_piece(const StepFile& file, int64_t bytes) { return !file.framed() || bytes <= INT32_MAX; }

// Record 8 of the share's nodes (in layout `desctype`) into coords, their
// ids into ids where asked for, and the first of them (from 0 in the share)
// whose id is not its number in the file, or -1; `whole` when the records
// are split into sub-records.  The file stands behind the record afterwards.
Status read_share_nodes(StepFile& file, const MeshShare& share, int32_t desctype, std::vector<float>& coords,
                        std::vector<int32_t>* ids, int64_t& first_unordered, std::string& whole) {
    const int64_t N = share.nodes, first = share.first_node, n = share.node_count;
    const int64_t start = file.position();
    first_unordered = -1;
    if (!file.ensure_left(node_section_bytes(file, N, desctype), "record 8 (nodes)")) return false;
    if (!allocate_array(coords, 3 * n, "coords")) return false;
    if (ids && !allocate_array(*ids, n, "ids")) return false;
    float* xyz = coords.data();
    int32_t* id_of = ids ? ids->data() : nullptr;
    std::atomic<int64_t> unordered{INT64_MAX};
    if (desctype == 1) {
        const int64_t stride = 16 + (file.framed() ? 8 : 0);
        if (!file.seek(start + first * stride, "record 8 (nodes)") ||
            !file.parallel_record_run(n, 16, "record 8 (nodes)", [xyz, id_of, first, &unordered](const char* rec, int64_t i) {
                int32_t id;
                std::memcpy(&id, rec, 4);
                if (id != first + i + 1) lower_to(unordered, i);
                if (id_of) id_of[i] = id;
                std::memcpy(xyz + 3 * i, rec + 4, 12);
            }))
            return false;
        if (!file.seek(start + N * stride, "record 8 (nodes)")) return false;
    } else {
        if (!one_piece(file, 4 * N)) {
            whole = "its node records are split into sub-records";
            return true;
        }
        const int64_t head = file.framed() ? 4 : 0, record_bytes = 4 * N + 2 * head;
        std::vector<int32_t> own_ids;
        std::vector<int32_t>& id_row = ids ? *ids : own_ids;
        std::vector<float> axis;
        if ((!ids && !allocate_array(own_ids, n, "ids")) || !allocate_array(axis, n, "coords")) return false;
        if (!read_raw_at(file, start + head + 4 * first, id_row.data(), 4 * n, "record 8 (node ids)")) return false;
        for (int64_t i = 0; i < n; ++i)
            if (id_row[static_cast<size_t>(i)] != first + i + 1) lower_to(unordered, i);
        for (int a = 0; a < 3; ++a) {
            if (!read_raw_at(file, start + (a + 1) * record_bytes + head + 4 * first, axis.data(), 4 * n,
                             kAxisRecordNames[a]))
                return false;
            for (int64_t i = 0; i < n; ++i) xyz[3 * i + a] = axis[static_cast<size_t>(i)];
        }
        // The four records' length words, passing over them.
        if (!file.seek(start, "record 8 (nodes)") || !file.record(nullptr, 4 * N, "record 8 (node ids)")) return false;
        for (int a = 0; a < 3; ++a)
            if (!file.record(nullptr, 4 * N, kAxisRecordNames[a])) return false;
    }
    if (unordered.load() != INT64_MAX) first_unordered = unordered.load();
    return true;
}

// The share's part of record 12: its elements' type census (the processes
// add theirs up), every code one the binary layout converts (any type in a
// per-type data set of a mixed mesh), the type of its first element set as
// the mesh's (the processes agree on the whole mesh's).  `whole` when the
// share alone mixes types.  The file stands behind the record afterwards.
Status read_share_element_types(StepFile& file, MeshShare& share, std::string& whole) {
    const bool any_type = file.any_element_type;
    auto accepted = [any_type](int code) { return any_type ? is_element_type(code) : ucd_binary_accepts(code); };
    ConvertState& g = file.c.state;
    const int64_t E = share.elements, start = file.position(), head = file.framed() ? 4 : 0;
    std::vector<int8_t> types;
    if (!allocate_array(types, share.element_count, "elemtypes") ||
        !read_raw_at(file, start + head + share.first_element, types.data(), share.element_count,
                     "record 12 (element types)") ||
        !file.seek(start, "record 12 (element types)") || !file.record(nullptr, E, "record 12 (element types)"))
        return false;
    share.type_counts.fill(0);
    for (int64_t e = 0; e < share.element_count; ++e) {
        const int code = types[static_cast<size_t>(e)];
        if (!accepted(code)) {
            log_message(LOG_ERROR, "Unkown element type : %d\n", code);
            log_message(LOG_ERROR, "%s: element %lld has the unsupported type code %d.\n", file.path().c_str(),
                        static_cast<long long>(share.first_element + e + 1), code);
            return false;
        }
        ++share.type_counts[static_cast<size_t>(code)];
    }
    g.m_several_types = 0;
    // The type of the mesh's first element: the processes agree on it once
    // their censuses are added up (a mesh of one type).
    log_later(LOG_INFO, [&g] { return strprintf("|||| element_type      : %10d\n", g.m_element_type); });
    log_later(LOG_INFO, [&g] { return strprintf("|||| m_element_type    : %10d\n", g.m_element_type); });
    log_later(LOG_INFO, [&g] { return strprintf("|||| m_elemcoms        : %10d\n", g.m_elemcoms); });
    if (share.element_count == 0) return true;
    g.m_element_type = types[0];
    g.m_elemcoms = element_node_count(types[0]);
    for (int code = 0; code < kElementTypeCodes; ++code)
        if (share.type_counts[static_cast<size_t>(code)] > 0 && code != types[0]) g.m_several_types = 1;
    if (g.m_several_types) whole = "it mixes element types";
    return true;
}

// Records 9 to 12: the element count and the share's element types.  The
// file stands at record 13 afterwards.
Status read_share_elements(StepFile& file, MeshShare& share, int64_t& element_ids_position, std::string& whole) {
    int32_t e = 0;
    if (!file.read_i32(e, "record 9 (number of elements)")) return false;
    log_message(LOG_INFO, "|||| m_nelements       : %10d\n", e);
    if (e <= 0) {
        log_message(LOG_ERROR, "%s: the number of elements is %d; a mesh needs at least one element.\n",
                    file.path().c_str(), e);
        return false;
    }
    const int64_t E = e;
    share.elements = E;
    share_range(E, share.processes, share.rank, share.first_element, share.element_count);
    const int64_t least = saturating_add(saturating_add(file.bytes_of(2, 4 * E), file.bytes_of(1, E)),
                                         file.bytes_of(1, 4 * E));
    if (!file.ensure_left(least, "records 10 to 13 (elements)")) return false;
    element_ids_position = file.position();
    if (!file.record(nullptr, 4 * E, "record 10 (element ids)")) return false;
    log_message(LOG_INFO, "|||| element id read         \n");
    if (!file.record(nullptr, 4 * E, "record 11 (materials)")) return false;
    log_message(LOG_INFO, "|||| element material read   \n");
    return read_share_element_types(file, share, whole);
}

// Record 13: the share's elements' corners into m_connections, once the
// census of the whole mesh (share.type_counts) is known.  The file stands
// behind record 13 afterwards.
Status read_share_corners(StepFile& file, MeshShare& share, std::string& whole) {
    ConvertState& g = file.c.state;
    int types = 0, code = -1;
    for (int t = 0; t < kElementTypeCodes; ++t)
        if (share.type_counts[static_cast<size_t>(t)] > 0) {
            ++types;
            code = t;
        }
    if (types != 1) {
        whole = "it mixes element types";
        return true;
    }
    // Added to m_types as the whole read adds its census (the per-type
    // passes of a mixed mesh keep the split's counts there).
    g.m_types[code] += static_cast<int32_t>(share.type_counts[static_cast<size_t>(code)]);
    g.m_element_type = static_cast<int8_t>(code);
    g.m_elemcoms = element_node_count(code);
    const int64_t k = g.m_elemcoms;
    share.connections = share.elements * k;
    if (!file.ensure_left(file.bytes_of(1, 4 * share.connections), "record 13 (connectivity)")) return false;
    if (!one_piece(file, 4 * share.connections)) {
        whole = "its connectivity is split into sub-records";
        return true;
    }
    const int64_t start = file.position(), head = file.framed() ? 4 : 0;
    g.m_nelements = share.element_count;
    g.m_connectsize = share.element_count * k;
    // Used where it lies when it can be (its pages are given back as the
    // division sends the elements away), else read.
    const int64_t at = start + head + 4 * share.first_element * k;
    FileMapping mapped;
    const bool framed = file.framed();
    file.set_framed(false);
    const bool in_place =
        g.m_connectsize > 0 && file.seek(at, "record 13 (connectivity)") && file.map_record(4 * g.m_connectsize, mapped);
    file.set_framed(framed);
    if (in_place) {
        g.m_connections.adopt(std::move(mapped));
    } else {
        std::vector<int32_t>& connections = g.m_connections.owned();
        if (!allocate_array(connections, g.m_connectsize, "connections")) return false;
        if (!read_raw_at(file, at, connections.data(), 4 * g.m_connectsize, "record 13 (connectivity)")) return false;
    }
    log_message(LOG_INFO, "|||| m_nelements       : %10d\n", static_cast<int>(share.elements));
    log_message(LOG_INFO, "|||| m_connectsize     : %10d\n", static_cast<int>(share.connections));
    log_element_type_counts(g.m_types);
    return file.seek(start, "record 13 (connectivity)") &&
           file.record(nullptr, 4 * share.connections, "record 13 (connectivity)");
}

// Passes over a value area of layout code 1 or 2 of `entities` entities
// with a seek (the processes check the length words of their own parts when
// they read the steps); the sparse codes record by record.
Status pass_over_value_area(StepFile& file, const SectionNames& s, const ComponentTable& t, int64_t entities) {
    if (t.code == 1) {
        const int64_t bytes = file.bytes_of(entities, 4 * t.kinds);
        return file.ensure_left(bytes, s.values) && file.seek(file.position() + bytes, s.values);
    }
    return skip_value_area(file, s, t, entities);
}

// The values of a share's entities (count of them from `first`, of the
// section's `entities`) of one section of layout code t.code into values
// (count x stride, from kind 0); of the sparse codes, the share's part of
// every component's entries into `sparse`, for the processes to place.
Status read_share_values(StepFile& file, const SectionNames& s, const ComponentTable& t, int64_t entities,
                         int64_t first, int64_t count, float* values, int64_t stride,
                         std::vector<SparseComponent>& sparse) {
    const int64_t N = entities, n = count;
    if (t.code == 1) {
        const int64_t record = 4 * t.kinds, step = record + (file.framed() ? 8 : 0);
        const int64_t start = file.position();
        if (!file.ensure_left(file.bytes_of(N, record), s.values)) return false;
        if (!file.seek(start + first * step, s.values)) return false;
        const size_t bytes = static_cast<size_t>(record);
        if (!file.parallel_record_run(n, record, s.values, [values, stride, bytes](const char* rec, int64_t i) {
                std::memcpy(values + i * stride, rec, bytes);
            }))
            return false;
        return file.seek(start + N * step, s.values);
    }
    if (t.code == 2) {
        if (!one_piece(file, 4 * N)) {
            log_message(LOG_ERROR, "%s: %s is split into sub-records, which the processes do not read in parts.\n",
                        file.path().c_str(), s.values);
            return false;
        }
        if (!file.ensure_left(file.bytes_of(t.kinds, 4 * N), s.values)) return false;
        const int64_t head = file.framed() ? 4 : 0;
        std::vector<float> row;
        if (!allocate_array(row, n, "values")) return false;
        for (int64_t k = 0; k < t.kinds; ++k) {
            const int64_t start = file.position();
            if (!read_raw_at(file, start + head + 4 * first, row.data(), 4 * n, s.values)) return false;
            for (int64_t i = 0; i < n; ++i) values[i * stride + k] = row[static_cast<size_t>(i)];
            if (!file.seek(start, s.values) || !file.record(nullptr, 4 * N, s.values)) return false;
        }
        return true;
    }
    // The sparse codes name their entities anywhere: each process reads its
    // share of every component's entries where they lie.
    const MeshShare& share = *file.share;
    const int64_t head = file.framed() ? 4 : 0;
    int64_t offset = 0;
    for (int32_t c = 0; c < t.count; offset += t.veclen[c], ++c) {
        SparseComponent part;
        part.kind = offset;
        part.veclen = t.veclen[c];
        part.null_value = t.nulldata[c];
        const int64_t vl = t.veclen[c];
        int32_t m = 0;
        int64_t n_own = 0;
        if (t.code == 3) {
            const int64_t entry = 4 * (vl + 1), step = entry + (file.framed() ? 8 : 0);
            if (!read_sparse_count(file, s, step, 1, m)) return false;
            share_range(m, share.processes, share.rank, part.first_entry, n_own);
            if (!allocate_array(part.names, n_own, "values") || !allocate_array(part.values, n_own * vl, "values"))
                return false;
            const int64_t start = file.position();
            int32_t* names = part.names.data();
            float* vals = part.values.data();
            if (!file.seek(start + part.first_entry * step, s.values) ||
                !file.parallel_record_run(n_own, entry, s.values, [names, vals, vl](const char* rec, int64_t i) {
                    std::memcpy(names + i, rec, 4);
                    std::memcpy(vals + i * vl, rec + 4, static_cast<size_t>(4 * vl));
                }) ||
                !file.seek(start + int64_t{m} * step, s.values))
                return false;
        } else {
            if (!read_sparse_count(file, s, 4, 1 + vl, m)) return false;
            if (!one_piece(file, 4 * int64_t{m})) {
                log_message(LOG_ERROR, "%s: %s is split into sub-records, which the processes do not read in parts.\n",
                            file.path().c_str(), s.values);
                return false;
            }
            share_range(m, share.processes, share.rank, part.first_entry, n_own);
            std::vector<float> row;
            if (!allocate_array(part.names, n_own, "values") || !allocate_array(part.values, n_own * vl, "values") ||
                !allocate_array(row, n_own, "values"))
                return false;
            int64_t start = file.position();
            if (!read_raw_at(file, start + head + 4 * part.first_entry, part.names.data(), 4 * n_own, s.values) ||
                !file.seek(start, s.values) || !file.record(nullptr, 4 * int64_t{m}, s.values))
                return false;
            for (int64_t k = 0; k < vl; ++k) {
                start = file.position();
                if (!read_raw_at(file, start + head + 4 * part.first_entry, row.data(), 4 * n_own, s.values) ||
                    !file.seek(start, s.values) || !file.record(nullptr, 4 * int64_t{m}, s.values))
                    return false;
                for (int64_t i = 0; i < n_own; ++i) part.values[static_cast<size_t>(i * vl + k)] = row[static_cast<size_t>(i)];
            }
        }
        part.entries = m;
        sparse.push_back(std::move(part));
    }
    return true;
}

// Record 10's part of the share's elements (the ids of its elements), from
// the file the mesh was read from.
Status read_share_element_ids(Conversion& c, const UcdBinaryFirstFile& first, MeshShare& share) {
    StepFile file(c);
    if (!file.open(first.path)) {
        log_message(LOG_ERROR, "can not open %s .\n", first.path.c_str());
        return false;
    }
    file.set_framed(c.state.m_headfoot != 0);
    return allocate_array(share.element_ids, share.element_count, "elemids") &&
           read_raw_at(file, first.element_ids_position + (file.framed() ? 4 : 0) + 4 * share.first_element,
                       share.element_ids.data(), 4 * share.element_count, "record 10 (element ids)");
}

}  // namespace

ShareRead read_ucdbin_geom_share(Conversion& c, UcdBinaryFirstFile& first, MeshShare& share, std::string& why) {
    first = UcdBinaryFirstFile{};
    std::string path;
    if (!build_step_file_name(c, c.param.start_step, path)) return ShareRead::failed;
    StepFile file(c);
    file.any_element_type = c.state.m_multi_element != 0;
    ConvertState& g = c.state;
    int32_t first_word = 0;
    if (!open_step_file(file, path, "can not open %s .\n", "|||| headder           ", first_word))
        return ShareRead::failed;
    g.m_headfoot = file.framed() ? 1 : 0;
    log_message(LOG_INFO, "|||| filename          : %s\n", path.c_str());
    log_message(LOG_INFO, "|||| m_headfoot        : %10d\n", g.m_headfoot);
    UcdHeader header;
    if (!read_header(file, header, "||||")) return ShareRead::failed;
    int32_t n = 0;
    if (!file.read_i32(n, "record 6 (number of nodes)") || !file.read_i32(g.m_desctype, "record 7 (node layout code)"))
        return ShareRead::failed;
    log_message(LOG_INFO, "|||| m_nnodes          : %10d\n", n);
    log_message(LOG_INFO, "|||| m_desctype        : %10d\n", g.m_desctype);
    if (n <= 0) {
        log_message(LOG_ERROR, "%s: the number of nodes is %d; a mesh needs at least one node.\n", path.c_str(), n);
        return ShareRead::failed;
    }
    share.nodes = n;
    share_range(n, share.processes, share.rank, share.first_node, share.node_count);
    g.m_nnodes = share.node_count;
    // The ids are kept for the node search, which the processes make
    // together when any share's ids are out of order (the last node of an
    // id is the one the id names, as in a reading of the whole).
    int64_t unordered = -1;
    NodeIdSearch& ids = share.ids;
    if (!read_share_nodes(file, share, g.m_desctype, g.m_coords, &ids.node_ids, unordered, why))
        return ShareRead::failed;
    if (!why.empty()) return ShareRead::whole;
    ids.last_id_wins = true;
    ids.negative_ids_refused = true;
    ids.path = path;
    if (unordered >= 0) {
        ids.first_unordered = share.first_node + unordered;
        ids.first_unordered_id = ids.node_ids[static_cast<size_t>(unordered)];
    }
    log_later(LOG_INFO, [&ids] {
        return ids.first_unordered < 0 ? std::string()
                                       : strprintf("     mids[%10d]        : %d\n",
                                                   static_cast<int>(ids.first_unordered), ids.first_unordered_id);
    });
    log_later(LOG_INFO, [&ids] { return ids.first_unordered < 0 ? std::string() : "     Fparam.nodesearch : 1\n"; });
    // The box of the whole mesh, once the processes have put it together.
    log_later(LOG_INFO, [&g] { return strprintf("|||| max -> %8.2f, %8.2f, %8.2f\n", g.m_max[0], g.m_max[1], g.m_max[2]); });
    log_later(LOG_INFO, [&g] { return strprintf("|||| min -> %8.2f, %8.2f, %8.2f\n", g.m_min[0], g.m_min[1], g.m_min[2]); });
    if (!read_share_elements(file, share, first.element_ids_position, why)) return ShareRead::failed;
    if (!why.empty()) return ShareRead::whole;
    first.path = file.path();
    first.share_position = file.position();
    return ShareRead::read;
}

ShareRead finish_ucdbin_geom_share(Conversion& c, UcdBinaryFirstFile& first, MeshShare& share, std::string& why) {
    StepFile file(c);
    file.any_element_type = c.state.m_multi_element != 0;
    ConvertState& g = c.state;
    if (!file.open(first.path)) {
        log_message(LOG_ERROR, "can not open %s .\n", first.path.c_str());
        return ShareRead::failed;
    }
    file.set_framed(g.m_headfoot != 0);
    if (!share.search) std::vector<int32_t>().swap(share.ids.node_ids);
    if (!file.seek(first.share_position, "record 13 (connectivity)")) return ShareRead::failed;
    if (!read_share_corners(file, share, why)) return ShareRead::failed;
    if (!why.empty()) return ShareRead::whole;
    ComponentTable nodes, elems;
    if (!read_component_descriptions(file, kNodeSection, nodes, Pass::kGeometry)) return ShareRead::failed;
    if (nodes.count > 0 && !pass_over_value_area(file, kNodeSection, nodes, share.nodes)) return ShareRead::failed;
    log_message(LOG_INFO, "|||| m_nnodekinds      : %10d\n", static_cast<int>(nodes.kinds));
    if (!read_component_descriptions(file, kElemSection, elems, Pass::kGeometry)) return ShareRead::failed;
    if (elems.count > 0 && !pass_over_value_area(file, kElemSection, elems, share.elements)) return ShareRead::failed;
    // The ids of the share's elements: for the message of a corner whose id
    // no node carries, and for sparse element values, which name elements
    // by id.
    if ((share.search || (elems.count > 0 && elems.code > 2)) && !read_share_element_ids(c, first, share))
        return ShareRead::failed;
    if (!check_kind_totals(c, file.path(), nodes, elems) || !store_component_tables(c, nodes, elems))
        return ShareRead::failed;
    log_message(LOG_INFO, "|||| m_nelemkinds      : %10d\n", g.m_nelemkinds);
    log_message(LOG_INFO, "|||| m_ncomponents     : %10d\n", g.m_ncomponents);
    log_message(LOG_INFO, "|||| m_nkinds          : %10d\n", g.m_nkinds);
    g.m_filesize = file.size();
    log_message(LOG_INFO, "|||| m_filesize        : %10ld\n", static_cast<long>(g.m_filesize));
    return ShareRead::read;
}

Status read_ucdbin_data_share(Conversion& c, const UcdBinaryFirstFile& first, int step, MeshShare& share,
                              std::vector<float>& values, std::vector<float>& element_values) {
    std::string path;
    if (!build_step_file_name(c, step, path)) return RC_ERROR;
    StepFile file(c);
    file.share = &share;
    share.sparse_nodes.clear();
    share.sparse_elements.clear();
    share.step_path = path;
    ConvertState& g = c.state;
    int32_t first_word = 0;
    if (!open_step_file(file, path, "can not open %s.\n", "|||+ header            ", first_word)) return RC_ERROR;
    const uint8_t headfoot = file.framed() ? 1 : 0;
    const int64_t size = file.size();
    const int64_t geom_size =
        size == g.m_filesize ? 0
                             : geometry_section_bytes(share.nodes, share.elements, share.connections, g.m_desctype,
                                                      file.framed());
    log_message(LOG_INFO, "|||+ filename          : %s\n", path.c_str());
    log_message(LOG_INFO, "|||+ m_headfoot        : %10d\n", g.m_headfoot);
    log_message(LOG_INFO, "|||+ headfoot          : %10d\n", headfoot);
    log_message(LOG_INFO, "|||+ f_size            : %10ld\n", static_cast<long>(size));
    log_message(LOG_INFO, "|||+ m_filesize        : %10ld\n", static_cast<long>(g.m_filesize));
    log_message(LOG_INFO, "|||+ geom_size         : %10ld\n", static_cast<long>(geom_size));
    UcdHeader header;
    if (!read_header(file, header, "|||+")) return RC_ERROR;
    const bool holds_geometry =
        step == static_cast<int32_t>(c.param.start_step) || size == g.m_filesize || headfoot != g.m_headfoot;
    if (holds_geometry) {
        int32_t n = 0, desctype = 0, e = 0;
        if (!file.read_i32(n, "record 6 (number of nodes)") || !file.read_i32(desctype, "record 7 (node layout code)"))
            return RC_ERROR;
        log_message(LOG_INFO, "|||+ nnodes            : %10d\n", n);
        log_message(LOG_INFO, "|||+ desc_type         : %10d\n", desctype);
        if (n != share.nodes || desctype != g.m_desctype) {
            log_message(LOG_ERROR,
                        "%s: the step file has %d nodes in layout %d where the first file has %lld nodes in layout "
                        "%d.\n", path.c_str(), n, desctype, static_cast<long long>(share.nodes), g.m_desctype);
            return RC_ERROR;
        }
        // The file the mesh was read from has the mesh's box; any other
        // file that holds the mesh again has the box of its own nodes,
        // which the processes put together from their shares' boxes.
        const bool geometry_file = step == static_cast<int32_t>(c.param.start_step) && path == first.path;
        if (geometry_file) {
            const int64_t node_bytes = node_section_bytes(file, share.nodes, desctype);
            if (!file.ensure_left(node_bytes, "record 8 (nodes)") ||
                !file.seek(file.position() + node_bytes, "record 8 (nodes)"))
                return RC_ERROR;
        } else {
            std::vector<float> xyz;
            int64_t unordered = -1;
            std::string split;
            if (!read_share_nodes(file, share, desctype, xyz, nullptr, unordered, split)) return RC_ERROR;
            if (!split.empty()) {
                log_message(LOG_ERROR, "%s: %s, which the processes do not read in parts; convert the data set with "
                            "mpi_div 1.\n", path.c_str(), split.c_str());
                return RC_ERROR;
            }
            share.step_box = scan_box(xyz.data(), share.node_count);
            share.step_box.unordered = unordered >= 0;
        }
        // Node ids out of order in this file (the processes' search found
        // those of the mesh's file).
        log_later(LOG_INFO, [&share, geometry_file] {
            const bool unordered = geometry_file ? share.ids.first_unordered >= 0 : share.step_box.unordered;
            return unordered ? std::string("  Fparam.nodesearch : 1\n") : std::string();
        });
        log_later(LOG_INFO, [&g] { return strprintf("|||+  max -> %8.2f, %8.2f, %8.2f\n", g.m_max[0], g.m_max[1], g.m_max[2]); });
        log_later(LOG_INFO, [&g] { return strprintf("|||+  min -> %8.2f, %8.2f, %8.2f\n", g.m_min[0], g.m_min[1], g.m_min[2]); });
        if (!file.read_i32(e, "record 9 (number of elements)")) return RC_ERROR;
        if (e != share.elements) {
            log_message(LOG_ERROR, "%s: the step file has %d elements where the first file has %lld.\n",
                        path.c_str(), e, static_cast<long long>(share.elements));
            return RC_ERROR;
        }
        if (!file.record(nullptr, 4 * share.elements, "record 10 (element ids)") ||
            !file.record(nullptr, 4 * share.elements, "record 11 (materials)") ||
            !file.record(nullptr, share.elements, "record 12 (element types)") ||
            !file.record(nullptr, 4 * share.connections, "record 13 (connectivity)"))
            return RC_ERROR;
    }
    ComponentTable t;
    if (!read_component_descriptions(file, kNodeSection, t, Pass::kStep)) return RC_ERROR;
    if (!check_same_layout(c, file.path(), kNodeSection, t, g.m_nnodecomponents, 0)) return RC_ERROR;
    if (t.count > 0) replace_descriptions(c, t, 0, 0);
    // Every kind of every node is read (the layouts give them all): the
    // room of the last step is used again as it is.
    try {
        values.resize(static_cast<size_t>(share.node_count * g.m_nkinds));
    } catch (const std::bad_alloc&) {
        report_allocation_failure("values");
        return RC_ERROR;
    }
    if (t.count > 0 &&
        !read_share_values(file, kNodeSection, t, share.nodes, share.first_node, share.node_count, values.data(),
                           g.m_nkinds, share.sparse_nodes))
        return RC_ERROR;
    ComponentTable elems;
    if (!read_component_descriptions(file, kElemSection, elems, Pass::kStep)) return RC_ERROR;
    if (!check_same_layout(c, file.path(), kElemSection, elems, g.m_nelemcomponents, g.m_nnodecomponents))
        return RC_ERROR;
    if (elems.count == 0) return RC_OK;
    replace_descriptions(c, elems, g.m_nnodecomponents, g.m_nnodekinds);
    if (!allocate_array(element_values, share.element_count * g.m_nelemkinds, "values")) return RC_ERROR;
    // Sparse element values name their elements by id: the processes look
    // them up among the ids of the mesh's file (record 10).
    if (elems.code > 2 && share.element_ids.empty() && share.element_count > 0 &&
        !read_share_element_ids(c, first, share))
        return RC_ERROR;
    return read_share_values(file, kElemSection, elems, share.elements, share.first_element, share.element_count,
                             element_values.data(), g.m_nelemkinds, share.sparse_elements);
}


Status read_ucdbin_geom(Conversion& c, UcdBinaryFirstFile& first, UcdBinaryUse use) {
    first = UcdBinaryFirstFile{};
    std::string path;
    if (!build_step_file_name(c, c.param.start_step, path)) return RC_ERROR;
    StepFile file(c);
    file.any_element_type = use == UcdBinaryUse::per_type_data_set;
    file.keep_materials = use == UcdBinaryUse::split;
    return read_geometry_file(file, path, first);
}

Status read_ucdbin_data(Conversion& c, const UcdBinaryFirstFile& first, int step) {
    std::string path;
    if (!build_step_file_name(c, step, path)) return RC_ERROR;
    StepFile file(c);
    return read_step_file(file, path, first, step);
}
