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
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert_state.h"
#include "filter_io_ucd.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"

namespace {

constexpr float kSparseNullValue = -1.0e8f;  // null value of layout codes 3 and 4
constexpr int64_t kDefaultPieceValues = 1024000;

// ---------------------------------------------------------------------------
// Checked record reader
// ---------------------------------------------------------------------------

class UcdRecordFile {
public:
    UcdRecordFile() = default;
    ~UcdRecordFile() { close(); }
    UcdRecordFile(const UcdRecordFile&) = delete;
    UcdRecordFile& operator=(const UcdRecordFile&) = delete;

    bool open(const std::string& path) {
        path_ = path;
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) return false;
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        size_ = file_size(file_);
        return size_ >= 0;
    }
    void close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

    // Reads the first word and goes back to the start of the file.  False
    // when the file is shorter than one word.
    bool peek_first_word(int32_t& word) {
        if (size_ < 4 || !read_exact(file_, &word, 4)) return fail_short("the first word", 4);
        std::rewind(file_);
        pos_ = 0;
        return true;
    }

    void set_framed(bool framed) { framed_ = framed; }
    bool framed() const { return framed_; }
    int64_t size() const { return size_; }
    int64_t left() const { return size_ - pos_; }
    const std::string& path() const { return path_; }

    // Bytes that `records` records of `payload` bytes each take in this file.
    // Saturates instead of overflowing, so that absurd counts compare as
    // "larger than the file".
    int64_t bytes_of(int64_t records, int64_t payload) const {
        if (records < 0 || payload < 0 || payload > INT64_MAX - 8) return INT64_MAX;
        const int64_t each = payload + (framed_ ? 8 : 0);
        if (records != 0 && each > INT64_MAX / records) return INT64_MAX;
        return records * each;
    }

    // Fails with a clear message when `needed` bytes are not left.
    bool ensure_left(int64_t needed, const char* what) {
        if (needed <= left()) return true;
        log_message(LOG_ERROR,
                    "%s: %s does not fit in the file: %lld bytes needed, %lld bytes left (truncated file or "
                    "wrong count).\n",
                    path_.c_str(), what, static_cast<long long>(needed), static_cast<long long>(left()));
        return false;
    }

    // One record of exactly `bytes` bytes into dest (dest may be null to pass
    // over it).  Large payloads are read in pieces of piece_bytes.
    bool record(void* dest, int64_t bytes, const char* what, int64_t piece_bytes = INT64_MAX) {
        if (!framed_) return payload(dest, bytes, what, piece_bytes);
        // A framed record, possibly split into sub-records (a length word
        // below zero announces that another sub-record follows, as compilers
        // write records of more than 2 GiB).
        int64_t got = 0;
        for (;;) {
            int32_t head = 0, tail = 0;
            if (!word(head, what)) return false;
            const int64_t len = head < 0 ? -static_cast<int64_t>(head) : head;
            if (got + len > bytes) return fail_marker(what, len, bytes);
            if (!payload(dest ? static_cast<char*>(dest) + got : nullptr, len, what, piece_bytes)) return false;
            if (!word(tail, what)) return false;
            const int64_t tail_len = tail < 0 ? -static_cast<int64_t>(tail) : tail;
            if (tail_len != len) return fail_marker(what, tail_len, len);
            got += len;
            if (head >= 0) break;
        }
        if (got != bytes) return fail_marker(what, got, bytes);
        return true;
    }

    bool read_i32(int32_t& v, const char* what) { return record(&v, 4, what); }
    bool read_f32(float& v, const char* what) { return record(&v, 4, what); }

    // A run of `count` records of `payload` bytes each, read in large pieces
    // rather than one by one; visit(payload bytes, index) sees each record.
    template <typename Visit>
    bool record_run(int64_t count, int64_t payload_bytes, const char* what, Visit visit) {
        const int64_t stride = payload_bytes + (framed_ ? 8 : 0);
        if (!ensure_left(bytes_of(count, payload_bytes), what)) return false;
        const int64_t per_piece = std::max<int64_t>(1, (int64_t{1} << 22) / std::max<int64_t>(stride, 1));
        std::vector<char> piece;
        for (int64_t first = 0; first < count; first += per_piece) {
            const int64_t n = std::min(per_piece, count - first);
            piece.resize(static_cast<size_t>(n * stride));
            if (!payload(piece.data(), n * stride, what, INT64_MAX)) return false;
            for (int64_t i = 0; i < n; ++i) {
                const char* rec = piece.data() + i * stride;
                if (framed_) {
                    int32_t head, tail;
                    std::memcpy(&head, rec, 4);
                    std::memcpy(&tail, rec + 4 + payload_bytes, 4);
                    if (head != payload_bytes) return fail_marker(what, head, payload_bytes);
                    if (tail != payload_bytes) return fail_marker(what, tail, payload_bytes);
                    rec += 4;
                }
                if (!visit(rec, first + i)) return false;
            }
        }
        return true;
    }

    // Passes over a run of `count` records of `payload_bytes` bytes: one seek
    // when unframed; framed runs are read so that their length words are
    // checked.
    bool skip_run(int64_t count, int64_t payload_bytes, const char* what) {
        if (!ensure_left(bytes_of(count, payload_bytes), what)) return false;
        if (!framed_) return payload(nullptr, count * payload_bytes, what, INT64_MAX);
        return record_run(count, payload_bytes, what, [](const char*, int64_t) { return true; });
    }

private:
    bool word(int32_t& v, const char* what) { return payload(&v, 4, what, INT64_MAX); }

    bool payload(void* dest, int64_t bytes, const char* what, int64_t piece_bytes) {
        if (bytes > left()) return fail_short(what, bytes);
        if (!dest) {
            if (fseeko(file_, static_cast<off_t>(bytes), SEEK_CUR) != 0) return fail_short(what, bytes);
            pos_ += bytes;
            return true;
        }
        char* out = static_cast<char*>(dest);
        const int64_t piece = std::max<int64_t>(piece_bytes, 4);
        for (int64_t done = 0; done < bytes;) {
            const int64_t n = std::min(piece, bytes - done);
            if (!read_exact(file_, out + done, static_cast<size_t>(n))) return fail_short(what, bytes - done);
            done += n;
            pos_ += n;
        }
        return true;
    }

    bool fail_short(const char* what, int64_t bytes) {
        log_message(LOG_ERROR, "%s: the file ends early in %s: %lld bytes expected, %lld bytes available.\n",
                    path_.c_str(), what, static_cast<long long>(bytes), static_cast<long long>(left()));
        return false;
    }

    bool fail_marker(const char* what, int64_t found, int64_t expected) {
        log_message(LOG_ERROR,
                    "%s: the record length word of %s says %lld bytes where the layout has %lld bytes; the file "
                    "is not laid out as an AVS UCD binary step file.\n",
                    path_.c_str(), what, static_cast<long long>(found), static_cast<long long>(expected));
        return false;
    }

    std::FILE* file_ = nullptr;
    std::string path_;
    int64_t size_ = -1;
    int64_t pos_ = 0;
    bool framed_ = false;
};

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

int64_t piece_bytes_of_int_records() {
    const int64_t values = Fparam.blocksize > 0 ? Fparam.blocksize : kDefaultPieceValues;
    return values > INT64_MAX / 4 ? INT64_MAX : values * 4;
}

// A 16-byte name field shown up to 15 characters (stops at a zero byte).
std::string shown_name(const Name16& field) {
    size_t n = 0;
    while (n < 15 && field[n] != '\0') ++n;
    return std::string(field.data(), n);
}

bool supported_element_type(int code) {
    switch (code) {
        case ELEM_TRIANGLE: case ELEM_QUAD: case ELEM_TETRA: case ELEM_PYRAMID: case ELEM_PRISM:
        case ELEM_HEXA: case ELEM_TRIANGLE2: case ELEM_QUAD2: case ELEM_TETRA2: case ELEM_HEXA2:
            return true;
        default:
            return false;
    }
}

// "<in_dir>/<in_prefix><step text><in_suffix>" into the shared file-name
// buffer.  False when the step format is unusable.
bool build_step_file_name(int64_t step) {
    std::string step_text;
    if (!format_step(Fparam.format, step, step_text)) {
        log_message(LOG_ERROR, "the step format \"%s\" is not usable for step %lld.\n", Fparam.format.c_str(),
                    static_cast<long long>(step));
        return false;
    }
    g_state.filename = Fparam.in_dir + "/" + Fparam.in_prefix + step_text + Fparam.in_suffix;
    return true;
}

// Opens a step file and decides its framing from the first word.  A file
// whose first byte is 7 but whose first word is not 7 is a binary UCD file of
// another layout (a single file starting with a version byte), which this
// reader does not read.
bool open_step_file(UcdRecordFile& file, const char* open_message, const char* log_prefix,
                    int32_t& first_word) {
    if (!file.open(g_state.filename)) {
        log_message(LOG_ERROR, open_message, g_state.filename.c_str());
        return false;
    }
    if (!file.peek_first_word(first_word)) return false;
    log_message(LOG_INFO, "%s: %10d\n", log_prefix, first_word);
    file.set_framed(first_word == 7);
    if (first_word == 0x07000000) {
        log_message(LOG_ERROR,
                    "%s: the records are framed in big-endian byte order; only little-endian files are read.\n",
                    g_state.filename.c_str());
        return false;
    }
    if (first_word != 7 && (first_word & 0xff) == 7) {
        log_message(LOG_ERROR,
                    "%s: not an AVS UCD binary step file of the record layout read here: it starts with the byte "
                    "7 but its first word is %d (a single-file binary UCD layout, which is not supported).\n",
                    g_state.filename.c_str(), first_word);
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

bool read_header(UcdRecordFile& file, UcdHeader& h, const char* prefix) {
    if (!file.record(h.keyword, 7, "record 1 (keyword)")) return false;
    if (!file.read_f32(h.version, "record 2 (version)")) return false;
    if (!file.record(g_state.m_title, 70, "record 3 (title)")) return false;
    if (!file.read_i32(h.step_no, "record 4 (step number)")) return false;
    if (!file.read_f32(g_state.m_step_time, "record 5 (step time)")) return false;
    log_message(LOG_INFO, "%s keyword           : %s\n", prefix, h.keyword);
    log_message(LOG_INFO, "%s version           : %10.3f\n", prefix, h.version);
    log_message(LOG_INFO, "%s step_no           : %10d\n", prefix, h.step_no);
    log_message(LOG_INFO, "%s step_time         : %10.3f\n", prefix, g_state.m_step_time);
    return true;
}

// ---------------------------------------------------------------------------
// Geometry section
// ---------------------------------------------------------------------------

int64_t node_section_bytes(const UcdRecordFile& file, int64_t n, int32_t desctype) {
    return desctype == 1 ? file.bytes_of(n, 16) : file.bytes_of(4, n > INT64_MAX / 4 ? INT64_MAX : 4 * n);
}

// Record 8 into m_ids and m_coords (both already sized for m_nnodes).
bool read_node_records(UcdRecordFile& file) {
    ConvertState& g = g_state;
    const int64_t n = g.m_nnodes;
    if (!file.ensure_left(node_section_bytes(file, n, g.m_desctype), "record 8 (nodes)")) return false;
    if (g.m_desctype == 1) {
        return file.record_run(n, 16, "record 8 (nodes)", [&](const char* rec, int64_t i) {
            std::memcpy(&g.m_ids[i], rec, 4);
            std::memcpy(&g.m_coords[3 * i], rec + 4, 12);
            return true;
        });
    }
    if (!file.record(g.m_ids.data(), 4 * n, "record 8 (node ids)", piece_bytes_of_int_records())) return false;
    std::vector<float> axis;
    if (!allocate_array(axis, n, "coords")) return false;
    static const char* const kAxisNames[3] = {"record 8 (x)", "record 8 (y)", "record 8 (z)"};
    for (int a = 0; a < 3; ++a) {
        if (!file.record(axis.data(), 4 * n, kAxisNames[a])) return false;
        for (int64_t i = 0; i < n; ++i) g.m_coords[3 * i + a] = axis[i];
    }
    return true;
}

// Index of the first node whose id is not its position + 1, or -1.
int64_t first_unordered_node() {
    const ConvertState& g = g_state;
    for (int64_t i = 0; i < g.m_nnodes; ++i)
        if (g.m_ids[i] != i + 1) return i;
    return -1;
}

// Records 6 to 8 of the geometry file.
bool read_geometry_nodes(UcdRecordFile& file) {
    ConvertState& g = g_state;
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
    if (!read_node_records(file)) return false;

    const int64_t unordered = first_unordered_node();
    if (unordered >= 0) {
        Fparam.nodesearch = 1;
        log_message(LOG_INFO, "     mids[%10d]        : %d\n", static_cast<int>(unordered), g.m_ids[unordered]);
        log_message(LOG_INFO, "     Fparam.nodesearch : %d\n", Fparam.nodesearch);
    }
    set_box_of_nodes(g_state.m_nnodes);
    log_message(LOG_INFO, "|||| max -> %8.2f, %8.2f, %8.2f\n", g.m_max[0], g.m_max[1], g.m_max[2]);
    log_message(LOG_INFO, "|||| min -> %8.2f, %8.2f, %8.2f\n", g.m_min[0], g.m_min[1], g.m_min[2]);
    return true;
}

// The element type census of record 12: m_element_type, m_elemcoms, m_types,
// m_connectsize and the mixed-type flag.
bool check_element_types(const std::string& path) {
    ConvertState& g = g_state;
    const int first = g.m_elemtypes[0];
    if (!supported_element_type(first)) {
        log_message(LOG_ERROR, "Unkown element type : %d\n", first);
        return false;
    }
    g.m_element_type = static_cast<int8_t>(first);
    g.m_elemcoms = ucd_node_counts[first];
    log_message(LOG_INFO, "|||| element_type      : %10d\n", first);
    log_message(LOG_INFO, "|||| m_element_type    : %10d\n", g.m_element_type);
    log_message(LOG_INFO, "|||| m_elemcoms        : %10d\n", g.m_elemcoms);

    Fparam.mult_element_type = 0;
    g.m_connectsize = 0;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        const int code = g.m_elemtypes[e];
        if (code != first) Fparam.mult_element_type = 1;
        if (!supported_element_type(code)) {
            log_message(LOG_ERROR, "Unkown element type : %d\n", code);
            log_message(LOG_ERROR, "%s: element %lld has the unsupported type code %d.\n", path.c_str(),
                        static_cast<long long>(e + 1), code);
            return false;
        }
        g.m_types[code] += 1;
        g.m_connectsize += ucd_node_counts[code];
    }
    return true;
}

// Records 9 to 13 of the geometry file.
bool read_geometry_elements(UcdRecordFile& file) {
    ConvertState& g = g_state;
    int32_t e = 0;
    if (!file.read_i32(e, "record 9 (number of elements)")) return false;
    g.m_nelements = e;
    log_message(LOG_INFO, "|||| m_nelements       : %10d\n", e);
    if (e <= 0) {
        log_message(LOG_ERROR, "%s: the number of elements is %d; a mesh needs at least one element.\n",
                    file.path().c_str(), e);
        return false;
    }
    // Ids, materials, types and at least 3 corners per element.
    const int64_t least = file.bytes_of(2, 4 * int64_t{e}) + file.bytes_of(1, e) + file.bytes_of(1, 12 * int64_t{e});
    if (!file.ensure_left(least, "records 10 to 13 (elements)")) return false;

    const int64_t piece = piece_bytes_of_int_records();
    if (!allocate_array(g.m_elemids, e, "elemids")) return false;
    if (!file.record(g.m_elemids.data(), 4 * int64_t{e}, "record 10 (element ids)", piece)) return false;
    log_message(LOG_INFO, "|||| element id read         \n");
    if (!allocate_array(g.m_materials, e, "materials")) return false;
    if (!file.record(g.m_materials.data(), 4 * int64_t{e}, "record 11 (materials)", piece)) return false;
    log_message(LOG_INFO, "|||| element material read   \n");
    if (!allocate_array(g.m_elemtypes, e, "elemtypes")) return false;
    if (!file.record(g.m_elemtypes.data(), e, "record 12 (element types)")) return false;

    if (!check_element_types(file.path())) return false;
    log_message(LOG_INFO, "|||| m_nelements       : %10d\n", e);
    log_message(LOG_INFO, "|||| m_connectsize     : %10d\n", static_cast<int>(g.m_connectsize));
    log_element_type_counts(g.m_types);

    if (!file.ensure_left(file.bytes_of(1, 4 * g.m_connectsize), "record 13 (connectivity)")) return false;
    if (!allocate_array(g.m_connections, g.m_connectsize, "connections")) return false;
    return file.record(g.m_connections.data(), 4 * g.m_connectsize, "record 13 (connectivity)", piece);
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

// Connectivity entries that name no node: element (from 1) and entry.
bool fail_bad_corner(const std::string& path, int64_t entry_index, int32_t id, bool by_id) {
    // Find the element holding the entry for the message.
    const ConvertState& g = g_state;
    int64_t start = 0, element = 0;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        const int64_t next = start + ucd_node_counts[g.m_elemtypes[e]];
        if (entry_index < next) {
            element = e;
            break;
        }
        start = next;
    }
    if (by_id)
        log_message(LOG_ERROR, "%s: element %lld (id %d) names the node id %d, which no node carries.\n",
                    path.c_str(), static_cast<long long>(element + 1), g.m_elemids[element], id);
    else
        log_message(LOG_ERROR, "%s: element %lld (id %d) names the node %d, outside 1..%lld.\n", path.c_str(),
                    static_cast<long long>(element + 1), g.m_elemids[element], id,
                    static_cast<long long>(g.m_nnodes));
    return false;
}

// Turns node ids of the connectivity into node numbers when the node search
// is on, and checks that every entry names a node.
bool resolve_connectivity(const std::string& path) {
    ConvertState& g = g_state;
    if (Fparam.nodesearch == 1) {
        NodeIdTable table;
        if (!table.build(g.m_ids, path)) return false;
        for (int64_t i = 0; i < g.m_connectsize; ++i) {
            const int32_t id = g.m_connections[i];
            const int32_t number = table.find(id);
            if (number == 0) return fail_bad_corner(path, i, id, true);
            g.m_connections[i] = number;
        }
        Fparam.nodesearch = 0;
        return true;
    }
    for (int64_t i = 0; i < g.m_connectsize; ++i) {
        const int32_t c = g.m_connections[i];
        if (c < 1 || c > g.m_nnodes) return fail_bad_corner(path, i, c, false);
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

void log_component_count(const SectionNames& s, const ComponentTable& t, Pass pass) {
    const ConvertState& g = g_state;
    const bool node = s.entities[0] == 'n';
    if (pass == Pass::kGeometry) {
        log_message(LOG_INFO, node ? "|||| m_nnodecomponents : %10d\n" : "|||| m_nelemcomponents : %10d\n", t.count);
        return;
    }
    log_message(LOG_INFO, "|||+ ncomponents       : %10d\n", t.count);
    if (node) {
        log_message(LOG_INFO, "|||+ m_nnodes          : %10d\n", static_cast<int>(g.m_nnodes));
        log_message(LOG_INFO, "|||+ m_nnodekinds      : %10d\n", g.m_nnodekinds);
    } else {
        log_message(LOG_INFO, "|||+ m_nelements       : %10d\n", static_cast<int>(g.m_nelements));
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
bool read_component_descriptions(UcdRecordFile& file, const SectionNames& s, ComponentTable& t, Pass pass) {
    if (!file.read_i32(t.count, s.count)) return false;
    log_component_count(s, t, pass);
    if (t.count < 0) {
        log_message(LOG_ERROR, "%s: the %s component count is %d.\n", file.path().c_str(), s.entities, t.count);
        return false;
    }
    if (t.count == 0) return true;
    if (!file.read_i32(t.code, s.code)) return false;
    g_state.m_datatype = t.code;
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
    }
    log_component_descriptions(s, t, pass);
    return true;
}

// Reads the entry count M of a sparse component and checks that its entries
// fit in the file: `records` records of M x entry_bytes bytes each.
bool read_sparse_count(UcdRecordFile& file, const SectionNames& s, int64_t entry_bytes, int64_t records,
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
bool skip_value_area(UcdRecordFile& file, const SectionNames& s, const ComponentTable& t, int64_t entities) {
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
                for (int32_t k = 0; k <= t.veclen[c]; ++k)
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
bool store_component_tables(const ComponentTable& nodes, const ComponentTable& elems) {
    ConvertState& g = g_state;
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
bool check_kind_totals(const std::string& path, const ComponentTable& nodes, const ComponentTable& elems) {
    const int64_t kinds = nodes.kinds + elems.kinds;
    if (kinds > INT32_MAX || (kinds > 0 && g_state.m_nnodes > INT64_MAX / 4 / kinds)) {
        log_message(LOG_ERROR, "%s: %lld value kinds per node are more than can be held.\n", path.c_str(),
                    static_cast<long long>(kinds));
        return false;
    }
    return true;
}

// read_ucdbin_geom without the file handling.
bool read_geometry_file(UcdRecordFile& file) {
    ConvertState& g = g_state;
    int32_t first_word = 0;
    if (!open_step_file(file, "can not open %s .\n", "|||| headder           ", first_word)) return false;
    g.m_headfoot = file.framed() ? 1 : 0;
    log_message(LOG_INFO, "|||| filename          : %s\n", g.filename.c_str());
    log_message(LOG_INFO, "|||| m_headfoot        : %10d\n", g.m_headfoot);

    UcdHeader header;
    if (!read_header(file, header, "||||")) return false;
    if (!read_geometry_nodes(file) || !read_geometry_elements(file)) return false;
    if (!resolve_connectivity(file.path())) return false;

    ComponentTable nodes, elems;
    if (!read_component_descriptions(file, kNodeSection, nodes, Pass::kGeometry)) return false;
    if (nodes.count > 0 && !skip_value_area(file, kNodeSection, nodes, g.m_nnodes)) return false;
    log_message(LOG_INFO, "|||| m_nnodekinds      : %10d\n", static_cast<int>(nodes.kinds));
    if (!read_component_descriptions(file, kElemSection, elems, Pass::kGeometry)) return false;
    if (elems.count > 0 && !skip_value_area(file, kElemSection, elems, g.m_nelements)) return false;
    if (!check_kind_totals(file.path(), nodes, elems)) return false;
    if (!store_component_tables(nodes, elems)) return false;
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
int64_t geometry_section_bytes(bool framed) {
    const ConvertState& g = g_state;
    int64_t bytes = 8 + 16 * g.m_nnodes + 9 * g.m_nelements + 4 * g.m_connectsize;
    if (framed) bytes += 8 * (2 + (g.m_desctype == 1 ? g.m_nnodes : 4) + 5);
    return bytes;
}

// A step file that repeats the mesh: new ids, coordinates and box; the
// element records are passed over.
bool read_step_geometry(UcdRecordFile& file) {
    ConvertState& g = g_state;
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
    if (!read_node_records(file)) return false;
    if (first_unordered_node() >= 0) {
        Fparam.nodesearch = 1;
        log_message(LOG_INFO, "  Fparam.nodesearch : %d\n", 1);
    }
    set_box_of_nodes(g_state.m_nnodes);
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
bool check_same_layout(const std::string& path, const SectionNames& s, const ComponentTable& t, int32_t first_count,
                       int32_t first_component) {
    const ConvertState& g = g_state;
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
void replace_descriptions(const ComponentTable& t, int32_t first_component, int32_t first_kind) {
    ConvertState& g = g_state;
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
        const std::vector<int32_t>& ids = g_state.m_elemids;
        first_.reserve(ids.size());
        for (size_t e = 0; e < ids.size(); ++e) first_.emplace(ids[e], static_cast<int64_t>(e));
        built_ = true;
    }
    bool built_ = false;
    std::unordered_map<int32_t, int64_t> first_;
};

void fill_null(const ValueTarget& to, int64_t kind, float null_value) {
    for (int64_t e = 0; e < to.entities; ++e) to.dest[e * to.stride + kind] = null_value;
}

// Layout 1: one record of K reals per entity.
bool read_entity_major(UcdRecordFile& file, const SectionNames& s, const ComponentTable& t, const ValueTarget& to) {
    const size_t record_bytes = static_cast<size_t>(4 * t.kinds);
    return file.record_run(to.entities, 4 * t.kinds, s.values, [&](const char* rec, int64_t e) {
        std::memcpy(to.dest + e * to.stride, rec, record_bytes);
        return true;
    });
}

// Layout 2: one record of n reals per kind.
bool read_kind_major(UcdRecordFile& file, const SectionNames& s, const ComponentTable& t, const ValueTarget& to) {
    const int64_t n = to.entities;
    if (!file.ensure_left(file.bytes_of(t.kinds, 4 * n), s.values)) return false;
    std::vector<float> rec;
    if (!allocate_array(rec, n, "values")) return false;
    for (int64_t k = 0; k < t.kinds; ++k) {
        if (!file.record(rec.data(), 4 * n, s.values)) return false;
        for (int64_t e = 0; e < n; ++e) to.dest[e * to.stride + k] = rec[e];
    }
    return true;
}

// Layout 3, one component at kind offset `offset`: the count M, then M
// records {entity, veclen reals}.  Entities no entry names keep the null
// value.
template <typename Locator>
bool read_sparse_entries(UcdRecordFile& file, const SectionNames& s, const ComponentTable& t, int32_t c,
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
bool read_sparse_vectors(UcdRecordFile& file, const SectionNames& s, const ComponentTable& t, int32_t c,
                         int64_t offset, const ValueTarget& to, Locator& locator) {
    const int32_t vl = t.veclen[c];
    int32_t m = 0;
    if (!read_sparse_count(file, s, 4, 1 + int64_t{vl}, m)) return false;
    std::vector<int32_t> numbers;
    std::vector<int64_t> where;
    std::vector<float> rec;
    if (!allocate_array(numbers, m, "values") || !allocate_array(where, m, "values") || !allocate_array(rec, m, "values")) return false;
    if (!file.record(numbers.data(), 4 * int64_t{m}, s.values, piece_bytes_of_int_records())) return false;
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
bool read_value_area(UcdRecordFile& file, const SectionNames& s, const ComponentTable& t, const ValueTarget& to,
                     Locator& locator) {
    if (t.code == 1) return read_entity_major(file, s, t, to);
    if (t.code == 2) return read_kind_major(file, s, t, to);
    int64_t offset = 0;  // kind offset of the component
    for (int32_t c = 0; c < t.count; offset += t.veclen[c], ++c) {
        const bool ok = t.code == 3 ? read_sparse_entries(file, s, t, c, offset, to, locator)
                                    : read_sparse_vectors(file, s, t, c, offset, to, locator);
        if (!ok) return false;
    }
    return true;
}

// Element values averaged onto the nodes, passing over null values.
bool average_element_values(const std::vector<float>& elem_values) {
    ConvertState& g = g_state;
    const int64_t kinds = g.m_nelemkinds;
    if (static_cast<int64_t>(g.m_node_elem_count.size()) < g.m_nnodes ||
        static_cast<int64_t>(g.m_node_elem_start.size()) < g.m_nnodes) {
        log_message(LOG_ERROR, "the node-to-element lists are not set up for the element values.\n");
        return false;
    }
    std::vector<float> sum;
    std::vector<int32_t> count;
    if (!allocate_array(sum, kinds, "values") || !allocate_array(count, kinds, "values")) return false;
    const int32_t* nullflag = g.m_nullflag.data() + g.m_nnodekinds;
    const float* nulldata = g.m_nulldata.data() + g.m_nnodekinds;
    for (int64_t n = 0; n < g.m_nnodes; ++n) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        std::fill(count.begin(), count.end(), 0);
        const int64_t first = g.m_node_elem_start[n];
        const int64_t last = first + g.m_node_elem_count[n];
        for (int64_t j = first; j < last; ++j) {
            const float* v = elem_values.data() + (int64_t{g.m_node_elems[j]} - 1) * kinds;
            for (int64_t k = 0; k < kinds; ++k) {
                if (nullflag[k] && v[k] == nulldata[k]) continue;
                sum[k] += v[k];
                count[k] += 1;
            }
        }
        float* out = g.m_values.data() + n * g.m_nkinds + g.m_nnodekinds;
        for (int64_t k = 0; k < kinds; ++k) out[k] = count[k] > 0 ? sum[k] / static_cast<float>(count[k]) : nulldata[k];
    }
    return true;
}

// The step's range and null settings of every kind, in one node-major pass
// over the values.  Kinds with a null flag start from the largest finite
// float and its negative and pass over null values; the others start from
// node 0's value.
void record_step_ranges(int64_t row) {
    ConvertState& g = g_state;
    const int64_t kinds = g.m_nkinds;
    if (kinds == 0) return;
    float* lo = g.m_value_min.data() + row * kinds;
    float* hi = g.m_value_max.data() + row * kinds;
    for (int64_t k = 0; k < kinds; ++k) {
        lo[k] = g.m_nullflag[k] ? FLT_MAX : g.m_values[k];
        hi[k] = g.m_nullflag[k] ? -FLT_MAX : g.m_values[k];
        g.mt_nullflag[row * kinds + k] = g.m_nullflag[k];
        g.mt_nulldata[row * kinds + k] = g.m_nulldata[k];
    }
    const int32_t* nullflag = g.m_nullflag.data();
    const float* nulldata = g.m_nulldata.data();
    const float* v = g.m_values.data();
    for (int64_t n = 0; n < g.m_nnodes; ++n, v += kinds) {
        for (int64_t k = 0; k < kinds; ++k) {
            if (nullflag[k] && v[k] == nulldata[k]) continue;
            if (v[k] < lo[k]) lo[k] = v[k];
            if (v[k] > hi[k]) hi[k] = v[k];
        }
    }
}

// The driver's arrays for the values and per-step tables must be in place.
bool check_step_arrays(int64_t row) {
    const ConvertState& g = g_state;
    const int64_t kinds = g.m_nkinds;
    const size_t values = static_cast<size_t>(g.m_nnodes * kinds);
    const size_t stats = static_cast<size_t>((row + 1) * kinds);
    if (row < 0 || g.m_values.size() < values || g.m_value_min.size() < stats || g.m_value_max.size() < stats ||
        g.mt_nullflag.size() < stats || g.mt_nulldata.size() < stats) {
        log_message(LOG_ERROR, "the value arrays are not set up for step row %lld.\n", static_cast<long long>(row));
        return false;
    }
    return true;
}

// Node section of a step file: descriptions, then values into m_values.
bool read_step_node_values(UcdRecordFile& file) {
    ConvertState& g = g_state;
    ComponentTable t;
    if (!read_component_descriptions(file, kNodeSection, t, Pass::kStep)) return false;
    if (!check_same_layout(file.path(), kNodeSection, t, g.m_nnodecomponents, 0)) return false;
    if (t.count == 0) return true;
    replace_descriptions(t, 0, 0);
    ValueTarget to{g.m_values.data(), g.m_nkinds, g.m_nnodes};
    NodeLocator locator(g.m_nnodes);
    return read_value_area(file, kNodeSection, t, to, locator);
}

// Element section of a step file: values per element, then averaged onto
// the nodes.
bool read_step_element_values(UcdRecordFile& file) {
    ConvertState& g = g_state;
    ComponentTable t;
    if (!read_component_descriptions(file, kElemSection, t, Pass::kStep)) return false;
    if (!check_same_layout(file.path(), kElemSection, t, g.m_nelemcomponents, g.m_nnodecomponents)) return false;
    if (t.count == 0) return true;
    replace_descriptions(t, g.m_nnodecomponents, g.m_nnodekinds);
    std::vector<float> elem_values;
    if (!allocate_array(elem_values, g.m_nelements * g.m_nelemkinds, "values")) return false;
    ValueTarget to{elem_values.data(), g.m_nelemkinds, g.m_nelements};
    ElementLocator locator;
    if (!read_value_area(file, kElemSection, t, to, locator)) return false;
    return average_element_values(elem_values);
}

bool read_step_file(UcdRecordFile& file, int step) {
    ConvertState& g = g_state;
    const int64_t row = int64_t{step} - static_cast<int32_t>(Fparam.start_step);
    if (!check_step_arrays(row)) return false;

    int32_t first_word = 0;
    if (!open_step_file(file, "can not open %s.\n", "|||+ header            ", first_word)) return false;
    const uint8_t headfoot = file.framed() ? 1 : 0;
    const int64_t size = file.size();
    const int64_t geom_size = size == g.m_filesize ? 0 : geometry_section_bytes(file.framed());
    log_message(LOG_INFO, "|||+ filename          : %s\n", g.filename.c_str());
    log_message(LOG_INFO, "|||+ m_headfoot        : %10d\n", g.m_headfoot);
    log_message(LOG_INFO, "|||+ headfoot          : %10d\n", headfoot);
    log_message(LOG_INFO, "|||+ f_size            : %10ld\n", static_cast<long>(size));
    log_message(LOG_INFO, "|||+ m_filesize        : %10ld\n", static_cast<long>(g.m_filesize));
    log_message(LOG_INFO, "|||+ geom_size         : %10ld\n", static_cast<long>(geom_size));

    UcdHeader header;
    if (!read_header(file, header, "|||+")) return false;
    const bool holds_geometry =
        step == static_cast<int32_t>(Fparam.start_step) || size == g.m_filesize || headfoot != g.m_headfoot;
    if (holds_geometry && !read_step_geometry(file)) return false;
    if (!read_step_node_values(file) || !read_step_element_values(file)) return false;
    record_step_ranges(row);
    return true;
}

}  // namespace

int read_ucdbin_geom() {
    if (!build_step_file_name(Fparam.start_step)) return RC_ERROR;
    UcdRecordFile file;
    return read_geometry_file(file) ? RC_OK : RC_ERROR;
}

int read_ucdbin_data(int step) {
    if (!build_step_file_name(step)) return RC_ERROR;
    UcdRecordFile file;
    return read_step_file(file, step) ? RC_OK : RC_ERROR;
}
