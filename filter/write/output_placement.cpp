/*
 * Computes the file, byte offset and length of a sub-volume's coordinates, connectivity and values
 * in the three layouts. The constructor turns the counts per sub-volume into running sums, and the
 * queries take differences of them, so sub-volumes can be placed in any order without looking at a
 * file. For layout 1 the object keeps pointers to the group bounds in the ConvertState, which must
 * therefore outlive it.
 */
#include "write/output_placement.h"

#include <algorithm>

#include "write/output_file_names.h"

ValueSelection select_values(const PassView& c) {
    const ConvertState& s = c.state;
    const int64_t comp = c.param.component;
    ValueSelection sel;
    if (comp < 0 || comp >= s.m_ncomponents) {
        // Either end out of range selects all kinds, but only a negative component asks for the
        // kind-major arrangement.
        sel.kind_major = comp < 0;
        sel.first = 0;
        sel.count = s.m_nkinds;
        return sel;
    }
    // The validation checked that the vector lengths add up to m_nkinds.
    int64_t first = 0;
    // With vector lengths 1, 3, 1 and component 2, first becomes 1 + 3 = 4 and count 1.
    for (int64_t i = 0; i < comp; ++i) first += s.m_veclen[static_cast<size_t>(i)];
    sel.kind_major = false;
    sel.first = static_cast<int32_t>(first);
    sel.count = s.m_veclen[static_cast<size_t>(comp)];
    return sel;
}

namespace {

// Running sums of per-sub-volume counts (V + 1 entries); entries the
// division did not give count 0.
template <typename Count>
std::vector<int64_t> running_sums(const std::vector<Count>& counts, size_t volumes) {
    std::vector<int64_t> first(volumes + 1, 0);
    // Counts 5, 0, 7 give 0, 5, 5, 12: entry v is the total before v, and the last entry is the
    // total of all.
    for (size_t v = 0; v < volumes; ++v) first[v + 1] = first[v] + (v < counts.size() ? counts[v] : 0);
    return first;
}

}  // namespace

OutputPlacement::OutputPlacement(const PassView& c) {
    const ConvertState& s = c.state;
    const int file_type = c.param.file_type;
    layout_ = file_type == 0 || file_type == 1 || file_type == 2 ? file_type : -1;
    volumes_ = s.m_nvolumes;
    prefix_ = c.pass.out_prefix;
    first_step_ = static_cast<int32_t>(c.param.start_step);
    // Layout 2 keeps a row for every kind, with zeros for those not selected, so its size does not
    // depend on the selection.
    values_per_node_ = layout_ == 2 ? s.m_nkinds : select_values(c).count;
    groups_ = c.pass.out_num;
    const size_t V = static_cast<size_t>(std::max(volumes_, 0));
    node_first_ = running_sums(s.m_nodes_per_subvolume, V);
    elem_first_ = running_sums(s.m_elems_per_subvolume, V);
    conn_first_ = running_sums(s.m_conns_per_subvolume, V);
    held_first_ = static_cast<size_t>(std::clamp<int64_t>(s.m_first_held_subvolume, 0, static_cast<int64_t>(V)));
    if (layout_ == 1) {
        group_start_ = &s.m_vol_start;
        group_end_ = &s.m_vol_end;
    }
}

OutputPlacement::OutputPlacement(const PassView& c, const std::vector<int64_t>& nodes_per_subvolume,
                                 const std::vector<int64_t>& conns_per_subvolume)
    : OutputPlacement(c) {
    // The delegated constructor has filled the sums from the pass; the node and connectivity sums
    // are replaced here, so offsets and lengths follow the given counts.
    const size_t V = static_cast<size_t>(std::max(volumes_, 0));
    node_first_ = running_sums(nodes_per_subvolume, V);
    conn_first_ = running_sums(conns_per_subvolume, V);
}

int64_t OutputPlacement::nodes(int v) const {
    return node_first_[static_cast<size_t>(v) + 1] - node_first_[static_cast<size_t>(v)];
}

int64_t OutputPlacement::conns(int v) const {
    return conn_first_[static_cast<size_t>(v) + 1] - conn_first_[static_cast<size_t>(v)];
}

int64_t OutputPlacement::group_of(int v) const {
    // The groups are contiguous runs in sub-volume order: v's group is the
    // last one that starts at or before v.
    const auto starts = group_start_->begin(), ends = starts + groups_;
    // With starts 0, 4, 9 and v = 4, upper_bound stops at the 9 (index 2), which gives group 1.
    return static_cast<int64_t>(std::upper_bound(starts, ends, v) - starts) - 1;
}

std::string OutputPlacement::group_file(int64_t group) const {
    return output_names::group_file(prefix_, group + 1, groups_);
}

int64_t OutputPlacement::geometry_bytes_before(int v) const {
    const size_t first = static_cast<size_t>((*group_start_)[static_cast<size_t>(group_of(v))]);
    // Each earlier sub-volume of the group takes its connectivity and then its coordinates. One
    // with 10 indices and 5 nodes puts the next at 8 + 40 + 60 = 108.
    return 8 + 4 * (conn_first_[static_cast<size_t>(v)] - conn_first_[first]) +
           12 * (node_first_[static_cast<size_t>(v)] - node_first_[first]);
}

int64_t OutputPlacement::value_bytes_before(int v) const {
    // A group file holds only its own sub-volumes, so layout 1 counts from the group's first one;
    // layout 2 counts from sub-volume 0.
    const size_t first = layout_ == 1 ? static_cast<size_t>((*group_start_)[static_cast<size_t>(group_of(v))]) : 0;
    return 4 * values_per_node_ * (node_first_[static_cast<size_t>(v)] - node_first_[first]);
}

FilePiece OutputPlacement::coordinates(int v) const {
    const int64_t bytes = 12 * nodes(v);
    if (layout_ == 0) return {output_names::subvolume_base(prefix_, v + 1, volumes_) + "_coord.dat", 0, bytes};
    // In a group file a sub-volume's coordinates follow its own connectivity, hence the added 4 *
    // conns(v).
    if (layout_ == 1) return {group_file(group_of(v)), geometry_bytes_before(v) + 4 * conns(v), bytes};
    return {output_names::whole_geometry_file(prefix_, "coord"), 12 * node_first_[static_cast<size_t>(v)], bytes};
}

FilePiece OutputPlacement::connectivity(int v) const {
    const int64_t bytes = 4 * conns(v);
    if (layout_ == 0) return {output_names::subvolume_base(prefix_, v + 1, volumes_) + "_connect.dat", 0, bytes};
    if (layout_ == 1) return {group_file(group_of(v)), geometry_bytes_before(v), bytes};
    return {output_names::whole_geometry_file(prefix_, "connect"), 4 * conn_first_[static_cast<size_t>(v)], bytes};
}

FilePiece OutputPlacement::values(int v, int step) const {
    const int64_t bytes = 4 * values_per_node_ * nodes(v);
    if (layout_ == 0)
        return {output_names::subvolume_step_base(prefix_, step, v + 1, volumes_) + "_value.dat", 0, bytes};
    if (layout_ == 2) return {output_names::whole_value_file(prefix_, step), value_bytes_before(v), bytes};
    const int64_t g = group_of(v);
    const size_t first = static_cast<size_t>((*group_start_)[static_cast<size_t>(g)]);
    // The group's end entry names its last sub-volume, inclusive; one more gives the index whose
    // sums cover the whole group.
    const size_t end = static_cast<size_t>((*group_end_)[static_cast<size_t>(g)]) + 1;
    const int64_t geometry = 8 + 4 * (conn_first_[end] - conn_first_[first]) + 12 * (node_first_[end] - node_first_[first]);
    const int64_t step_block = 4 * values_per_node_ * (node_first_[end] - node_first_[first]);
    // The step blocks follow the geometry of the whole group. With 1000 bytes of geometry, blocks
    // of 400 bytes, first step 10 and 100 bytes before v, step 12 lands at 1000 + 2 * 400 + 100 =
    // 1900.
    return {group_file(g), geometry + (step - first_step_) * step_block + value_bytes_before(v), bytes};
}
