// The files of one converted data set, located from its summary: their
// names, where each sub-volume's records lie in them, and how its value
// blocks are arranged.
//
// Names (in the summary's directory, s the step %05d, n the sub-volume from
// 1 and N the sub-volumes, both %07d):
//
//   layout 0  <prefix>_<n>_<N>_coord.dat, <prefix>_<n>_<N>_connect.dat, and per
//             step <prefix>_<s>_<n>_<N>.kvsml and <prefix>_<s>_<n>_<N>_value.dat
//             (every sub-volume has them, empty ones too)
//   layout 1  <prefix>_<i>_<F>.dat for the F output files (i from 1, %07d):
//             int32 first and last sub-volume (from 0), then per sub-volume
//             with nodes its connectivity and its node records, then per
//             step one value block per sub-volume with nodes
//   layout 2  <prefix>_coord.dat, <prefix>_connect.dat (sub-volume after
//             sub-volume) and per step <prefix>_<s>_value.dat
//
// Records are 4-byte little-endian: a node record is x y z (floats); a
// connectivity record the element's local node indices (int32, from 0
// within each sub-volume); an element has the node count of the summary's
// element type.  A value block holds a sub-volume's n nodes:
//
//   all kinds written            K rows of n floats, kind after kind
//   one component selected       n rows of that component's kinds
//   a component past the last    n rows of all K kinds
//   layout 2, whatever selected  K rows of n floats; the rows of kinds
//                                that were not written hold zeros
//
// The summary does not say which of these a conversion wrote.  The count of
// values per node follows from the sizes of the value files; layout 0's
// KVSML files tell kind after kind (veclen K) from node after node
// (veclen 1).  What is still open -- which kinds a selected component holds,
// and for layout 1 with all K kinds whether they run kind after kind -- is
// settled by comparing the value files' ranges with the summary's
// (resolve_values).
//
// The summary keeps one element type.  The converter converts a mesh that
// mixes types one type per pass (each pass its own "NN-prefix" and summary),
// so every data set it writes has one type; a tree whose connectivity does
// not fit that type's node count is reported, since the per-element counts
// of a mixed mesh are recorded nowhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/svi_file.h"
#include "tools/tool_files.h"

namespace tools {

// Where a record lies: bytes at offset in the file at path.
struct Span {
    std::string path;
    int64_t offset = 0;
    int64_t bytes = 0;
};

enum class Arrangement {
    KindMajor,  // count rows of n floats
    NodeMajor,  // n rows of count floats
    Either,     // not known yet: count == kinds in layout 1
};

struct ValueLayout {
    bool known = false;        // the count could be worked out
    int32_t count = 0;         // values per node in a value block
    Arrangement arrangement = Arrangement::KindMajor;
    bool all_kind_rows = false;  // layout 2: K rows whatever was selected
    std::string why_unknown;
};

// Which kinds the columns of the value blocks hold (after resolve_values).
struct ValueMapping {
    Arrangement arrangement = Arrangement::KindMajor;  // never Either
    int32_t first_kind = 0;          // kind of column 0; -1 when not found
    std::vector<bool> written;       // per column: holds values (layout 2 rows of kinds not written: false)
    std::string note;                // how it was settled, for messages
};

// The per-step range of every column of the value blocks, in both
// arrangements (they differ only for blocks of more than one column).
class ColumnRanges {
public:
    void reset(int32_t columns, int64_t steps);
    void add_block(int64_t step_index, const float* block, int64_t nodes);
    int32_t columns() const { return columns_; }
    int64_t steps() const { return steps_; }
    // False when no value of the column at that step was seen (NaNs are
    // passed over).
    bool get(Arrangement a, int64_t step_index, int32_t column, float& lo, float& hi) const;
    // True when every value seen in the column is zero, in every step.
    bool all_zero(Arrangement a, int32_t column) const;

private:
    struct Range {
        float lo = 0, hi = 0;
        bool seen = false;
    };
    static void widen(Range& r, float v);
    Range& at(int which, int64_t step_index, int32_t column) {
        return ranges_[static_cast<size_t>(which)][static_cast<size_t>(step_index * columns_ + column)];
    }
    const Range& at(int which, int64_t step_index, int32_t column) const {
        return ranges_[static_cast<size_t>(which)][static_cast<size_t>(step_index * columns_ + column)];
    }
    int32_t columns_ = 0;
    int64_t steps_ = 0;
    std::vector<Range> ranges_[2];
    std::vector<bool> nonzero_[2];
};

// Reads spans whole (false with the reason, naming the file), keeping the
// last file open for the next span in it.
class SpanReader {
public:
    [[nodiscard]] bool read(const Span& span, std::vector<float>& out, std::string& error);
    [[nodiscard]] bool read(const Span& span, std::vector<int32_t>& out, std::string& error);

private:
    template <typename T>
    [[nodiscard]] bool read_span(const Span& span, std::vector<T>& out, std::string& error);
    InputFile file_;
    bool open_ = false;
};

class OutputTree {
public:
    // Reads the summary at svi_path (which must end in ".svi"); the data set's
    // files are the ones beside it that start with its name less ".svi".
    [[nodiscard]] bool open(const std::string& svi_path, std::string& error);

    const SviSummary& svi() const { return svi_; }
    const std::string& dir() const { return dir_; }
    const std::string& prefix() const { return prefix_; }
    int nodes_per_element() const { return svi_.element().nodes; }
    int64_t volume_nodes(int v) const { return svi_.volume_nodes[static_cast<size_t>(v)]; }
    int64_t volume_connect(int v) const {
        return int64_t{svi_.volume_elements[static_cast<size_t>(v)]} * nodes_per_element();
    }

    // ---- names (full paths) ----
    std::string layout0_path(int v, const char* what) const;  // what: "coord" or "connect"
    std::string kvsml_path(int step, int v) const;
    std::string layout0_value_path(int step, int v) const;
    std::string group_path(int64_t i) const;  // i from 0
    std::string layout2_path(const char* what) const;
    std::string layout2_value_path(int step) const;
    // The name of a path in the tree's directory.
    static std::string file_name(const std::string& path);

    // Layout 1: reads every group file's two header words and checks that the
    // groups take the sub-volumes in order, each once, and that each file's
    // size is its header, its sub-volumes' geometry and one value block per
    // step of a count common to all files.  Layouts 0 and 2 have nothing to
    // map.  Problems are added naming the file; false when nothing of the
    // layout can be located.
    [[nodiscard]] bool map_groups(Problems& problems);

    // The value count and arrangement; layout 0 takes them from the value
    // files of `step` (the count most of them give) and one KVSML file,
    // layout 1 from map_groups (which must have run).
    ValueLayout value_layout(int step) const;

    // Where a sub-volume's records lie; false (with the reason) when its
    // file is not as the summary says (layout 1: its group was refused).
    bool coord_span(int v, Span& span, std::string& why) const;
    bool connect_span(int v, Span& span, std::string& why) const;
    bool value_span(int step, int v, const ValueLayout& layout, Span& span, std::string& why) const;


private:
    struct Group {
        int32_t first = 0, last = -1;
        int64_t size = 0, geometry_bytes = 0, nodes = 0;
        bool usable = false;
    };

    SviSummary svi_;
    std::string dir_, prefix_;
    // Layout 1.
    std::vector<Group> groups_;
    // Layout 1: the group file of sub-volume v; -1, with the reason, when
    // no usable group file holds it.
    [[nodiscard]] int32_t usable_group_of(int v, std::string& why) const;
    std::vector<int32_t> group_of_;         // per sub-volume, -1 when no group holds it
    std::vector<int64_t> geometry_offset_;  // per sub-volume: its connectivity in its group file
    std::vector<int64_t> nodes_before_;     // per sub-volume: nodes of the group before it
    int32_t group_count_ = -1;              // values per node the group files agree on
    // Layout 2: start of each sub-volume's records (node and element sums).
    std::vector<int64_t> node_start_, connect_start_;
};

// Settles which kinds the columns of the value blocks hold by comparing the
// columns' ranges with the summary's over the steps `ranges` covers (from
// `first_step_index`): a selected component's run of kinds, and for layout 1
// with all kinds their arrangement.  Ranges equal to the summary's are
// preferred; ranges inside the summary's also fit, since the readers take a
// kind's range over all input nodes, and a node that no written element
// uses is in no value file (the note says so).  `differences` receives a
// line per step and kind whose values lie outside the summary's range (at
// most `limit`).
ValueMapping resolve_values(const SviSummary& svi, const ValueLayout& layout, const ColumnRanges& ranges,
                            int64_t first_step_index, std::vector<std::string>& differences, size_t limit);

}  // namespace tools
