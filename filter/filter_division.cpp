// Octree division of the bounding box into 8^n_layer sub-volumes.
//
// The tree is complete and numbered breadth-first: node 0 is the root, the
// children of node p are 8p+1 ... 8p+8 in child order, and the last
// m_nvolumes nodes are the leaves, sub-volume v being leaf
// m_tree_size - m_nvolumes + v.  A parent's box is halved at its float
// midpoint along each axis; a coordinate equal to the midpoint belongs to the
// lower half.  Child order (L lower, U upper half along x, y, z):
//
//   0 LLL   1 ULL   2 UUL   3 LUL   4 LUU   5 UUU   6 ULU   7 LLU
//
// Every element (cell) goes to the sub-volume of its first node.  Each
// sub-volume then lists, in ascending global order, every node that one of
// its elements uses, so nodes on a border are copied into every sub-volume
// that needs them.
//
// Cost: the leaf search is n_layer comparisons per element (cached per node);
// the element runs are a counting sort by sub-volume; the node runs come from
// one node -> sub-volume incidence table built by stamping each sub-volume's
// nodes, then scattered in ascending node order.  Everything is linear in
// nodes + elements + connectivity entries + sub-volumes.
#include "filter_division.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "convert_state.h"
#include "filter_convert.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "input_reader.h"

namespace {

// Child order of the halves, indexed [upper z][upper y][upper x].
constexpr int kChildOfHalves[2][2][2] = {{{0, 1}, {3, 2}}, {{7, 6}, {4, 5}}};
// Whether child k takes the upper half along x, y and z.
constexpr bool kUpperHalf[8][3] = {{false, false, false}, {true, false, false}, {true, true, false},
                                   {false, true, false},  {false, true, true},  {true, true, true},
                                   {true, false, true},   {false, false, true}};

// Where each sub-volume's runs start in m_subvolume_elems and
// m_subvolume_nodes, and its connectivity count; built by the distribution
// and the node lists, consumed by the counting.
struct DivisionWork {
    std::vector<int64_t> elem_first;  // V + 1 entries
    std::vector<int64_t> node_first;  // V + 1 entries
    std::vector<int64_t> conns;       // V entries
};

float midpoint(float lo, float hi) {
    const float sum = lo + hi;  // the sum is formed in single precision
    return sum / 2.0f;
}

int64_t first_leaf(const ConvertState& s) { return s.m_tree_size - s.m_nvolumes; }

template <typename T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// The leaf of a node, searched once and then kept in m_node_leaf (0 means
// not searched yet; the root, the only node numbered 0, is a leaf only when
// the tree has no layers, where the search costs nothing).
int leaf_of_node(ConvertState& s, int64_t node) {
    int32_t& cached = s.m_node_leaf[static_cast<size_t>(node)];
    if (cached == 0) {
        const float* p = &s.m_coords[3 * static_cast<size_t>(node)];
        cached = find_leaf(s, p[0], p[1], p[2]);
    }
    return cached;
}

bool prepare_distribution(ConvertState& s) {
    return allocate_array(s.m_node_leaf, s.m_nnodes, "m_octree") &&
           allocate_array(s.m_elem_leaf, s.m_nelements, "m_octree") &&
           allocate_array(s.m_elems_per_subvolume, s.m_nvolumes, "m_elems_per_subvolume");
}

// Lays the elements out in m_subvolume_elems, sub-volume after sub-volume,
// each run ascending (a counting sort by sub-volume).
bool build_element_runs(ConvertState& s, DivisionWork& work) {
    const int64_t V = s.m_nvolumes;
    work.elem_first.assign(static_cast<size_t>(V) + 1, 0);
    for (int64_t v = 0; v < V; ++v) work.elem_first[v + 1] = work.elem_first[v] + s.m_elems_per_subvolume[v];
    s.prov_len_e = work.elem_first[V];
    if (!allocate_array(s.m_subvolume_elems, s.prov_len_e, "m_subvolume_elems")) return false;
    std::vector<int64_t> fill(work.elem_first.begin(), work.elem_first.end() - 1);
    const int64_t base = first_leaf(s);
    for (int64_t e = 0; e < s.m_nelements; ++e)
        s.m_subvolume_elems[fill[s.m_elem_leaf[e] - base]++] = static_cast<int32_t>(e);
    return true;
}

// The corners (global node indices from 0) of every element, for the three
// kinds of mesh: one element type, several element types, structured cells.
class CornerWalker {
public:
    explicit CornerWalker(const Conversion& c) : s_(c.state) {
        structured_ = c.traits.structured;
        if (structured_) {
            d1_ = s_.m_grid.dim1;
            d12_ = s_.m_grid.dim1 * s_.m_grid.dim2;
            corners_ = s_.m_grid.ndim == 2 ? 4 : 8;
        } else if (!c.several_element_types()) {
            corners_ = s_.m_elemcoms;
        } else {
            several_ = true;
        }
    }

    bool prepare() {
        if (!several_) return true;
        if (!allocate_array(starts_, s_.m_nelements + 1, "element starts", int64_t{0})) return false;
        int64_t at = 0;
        for (int64_t e = 0; e < s_.m_nelements; ++e) {
            starts_[e] = at;
            at += element_node_count(s_.m_elemtypes[e]);
        }
        starts_[s_.m_nelements] = at;
        return true;
    }

    // Calls visit(g) for each corner of element e.
    template <typename Visit>
    void corners(int64_t e, Visit&& visit) const {
        if (structured_) {
            const int64_t o = s_.m_cell_first_node[e] - 1;
            const int64_t quad[4] = {o, o + 1, o + d1_ + 1, o + d1_};
            for (int c = 0; c < corners_; ++c) visit(quad[c % 4] + (c >= 4 ? d12_ : 0));
            return;
        }
        const int64_t first = several_ ? starts_[e] : e * corners_;
        const int64_t last = several_ ? starts_[e + 1] : first + corners_;
        for (int64_t i = first; i < last; ++i) {
            assert(s_.m_connections[i] >= 1 && s_.m_connections[i] <= s_.m_nnodes);
            visit(int64_t{s_.m_connections[i]} - 1);
        }
    }

    int64_t corner_count(int64_t e) const { return several_ ? starts_[e + 1] - starts_[e] : corners_; }

private:
    const ConvertState& s_;
    bool structured_ = false;
    bool several_ = false;
    int corners_ = 0;
    int64_t d1_ = 0, d12_ = 0;
    std::vector<int64_t> starts_;  // several element types: connectivity start per element
};

// Calls visit(v, g) once for every distinct node g of every sub-volume v, in
// sub-volume order; stamp (one entry per node, all 0) marks the nodes
// already met in the current sub-volume and is left all 0 again.
template <typename Visit>
void for_each_subvolume_node(const ConvertState& s, const DivisionWork& work, const CornerWalker& walker,
                             std::vector<int32_t>& stamp, Visit&& visit) {
    for (int64_t v = 0; v < s.m_nvolumes; ++v) {
        const int32_t tag = static_cast<int32_t>(v + 1);
        for (int64_t i = work.elem_first[v]; i < work.elem_first[v + 1]; ++i)
            walker.corners(s.m_subvolume_elems[i], [&](int64_t g) {
                if (stamp[g] != tag) {
                    stamp[g] = tag;
                    visit(v, g);
                }
            });
    }
    std::fill(stamp.begin(), stamp.end(), 0);
}

// Fills the node runs of m_subvolume_nodes in ascending node order: a
// node -> sub-volumes incidence table (one run per node, built from the
// users counted per node), then one ascending pass over the nodes that
// appends each node to the run of every sub-volume using it.
template <typename Index>
bool scatter_nodes(ConvertState& s, const DivisionWork& work, const CornerWalker& walker,
                   std::vector<int32_t>& users_of_node, int64_t total) {
    const int64_t N = s.m_nnodes;
    std::vector<Index> start;
    std::vector<int32_t> incidence;
    if (!allocate_array(start, N + 1, "m_subvolume_trans", Index{0}) ||
        !allocate_array(incidence, total, "m_subvolume_trans"))
        return false;
    for (int64_t g = 0; g < N; ++g) start[g + 1] = static_cast<Index>(start[g] + users_of_node[g]);
    std::fill(users_of_node.begin(), users_of_node.end(), 0);
    for_each_subvolume_node(s, work, walker, s.m_nodes_trans, [&](int64_t v, int64_t g) {
        incidence[start[g] + users_of_node[g]++] = static_cast<int32_t>(v);
    });
    release(users_of_node);
    std::vector<int64_t> fill(work.node_first.begin(), work.node_first.end() - 1);
    for (int64_t g = 0; g < N; ++g)
        for (Index k = start[g]; k < start[g + 1]; ++k) s.m_subvolume_nodes[fill[incidence[k]]++] = static_cast<int32_t>(g);
    return true;
}

// Builds the node runs of all sub-volumes in m_subvolume_nodes (ascending
// within each run) and the per-sub-volume connectivity counts.
bool build_node_runs(const Conversion& c, DivisionWork& work) {
    ConvertState& s = c.state;
    const int64_t V = s.m_nvolumes, N = s.m_nnodes;
    CornerWalker walker(c);
    if (!walker.prepare()) return false;
    // m_nodes_trans doubles as the stamp table; it is all 0 afterwards.
    if (!allocate_array(s.m_nodes_trans, N, "m_nodes_trans & m_nodeflag")) return false;

    std::vector<int32_t> users_of_node;  // per node: number of sub-volumes using it, then a fill position
    std::vector<int64_t> nodes_of_subvolume(static_cast<size_t>(V), 0);
    work.conns.assign(static_cast<size_t>(V), 0);
    if (!allocate_array(users_of_node, N, "m_nodes_trans & m_nodeflag")) return false;
    for (int64_t v = 0; v < V; ++v)
        for (int64_t i = work.elem_first[v]; i < work.elem_first[v + 1]; ++i)
            work.conns[v] += walker.corner_count(s.m_subvolume_elems[i]);
    for_each_subvolume_node(s, work, walker, s.m_nodes_trans, [&](int64_t v, int64_t g) {
        ++users_of_node[g];
        ++nodes_of_subvolume[v];
    });

    int64_t total = 0;
    for (int64_t g = 0; g < N; ++g) total += users_of_node[g];
    work.node_first.assign(static_cast<size_t>(V) + 1, 0);
    for (int64_t v = 0; v < V; ++v) work.node_first[v + 1] = work.node_first[v] + nodes_of_subvolume[v];
    s.prov_len = total;
    if (!allocate_array(s.m_subvolume_nodes, total, "m_subvolume_trans") ||
        !allocate_array(s.m_subvolume_trans, total, "m_subvolume_trans"))
        return false;
    // The run starts of the incidence table take 4 bytes per node whenever
    // the total allows it.
    return total <= UINT32_MAX ? scatter_nodes<uint32_t>(s, work, walker, users_of_node, total)
                               : scatter_nodes<int64_t>(s, work, walker, users_of_node, total);
}

// Stores a count in a 32-bit per-sub-volume table, refusing one that does
// not fit.
bool store_count(std::vector<int32_t>& table, int64_t v, int64_t count, const char* what) {
    if (count > INT32_MAX) {
        log_message(LOG_ERROR,
                    "sub-volume %lld has %lld %s, more than a 32-bit count holds; divide the data set into more "
                    "sub-volumes (n_layer).\n",
                    static_cast<long long>(v + 1), static_cast<long long>(count), what);
        return false;
    }
    table[static_cast<size_t>(v)] = static_cast<int32_t>(count);
    return true;
}

// The element, node and connectivity counts of sub-volume v, and the local
// numbers 1, 2, ... of its node run.
void count_in_subvolume(ConvertState& s, const DivisionWork& work, int64_t v, int64_t& elems, int64_t& nodes,
                        int64_t& conns) {
    elems = work.elem_first[v + 1] - work.elem_first[v];
    nodes = work.node_first[v + 1] - work.node_first[v];
    conns = work.conns[v];
    const int64_t offset = work.node_first[v];
    for (int64_t i = 0; i < nodes; ++i) s.m_subvolume_trans[offset + i] = static_cast<int32_t>(i + 1);
}

bool count_all_subvolumes(ConvertState& s, const DivisionWork& work) {
    log_message(LOG_INFO, "|||| set sub-volume informations start.\n");
    int64_t node_offset = 0, elem_offset = 0;
    for (int64_t v = 0; v < s.m_nvolumes; ++v) {
        int64_t elems = 0, nodes = 0, conns = 0;
        count_in_subvolume(s, work, v, elems, nodes, conns);
        if (!store_count(s.m_elems_per_subvolume, v, elems, "elements") ||
            !store_count(s.m_nodes_per_subvolume, v, nodes, "nodes") ||
            !store_count(s.m_conns_per_subvolume, v, conns, "connectivity entries"))
            return false;
        node_offset += nodes;
        elem_offset += elems;
    }
    log_message(LOG_INFO, "     rank_nodes  : %d, rank_elems  : %d\n", static_cast<int>(node_offset),
                static_cast<int>(elem_offset));
    log_message(LOG_INFO, "|||| set sub-volume informations end.\n");
    return true;
}

void distribution_unstructure(ConvertState& s, bool several) {
    const int64_t base = first_leaf(s);
    int64_t start = 0;
    for (int64_t e = 0; e < s.m_nelements; ++e) {
        const int64_t at = several ? start : e * s.m_elemcoms;
        const int32_t first = s.m_connections[at];
        const int leaf = leaf_of_node(s, first - 1);
        s.m_elem_leaf[e] = leaf;
        s.m_elems_per_subvolume[leaf - base] += 1;
        start += several ? element_node_count(s.m_elemtypes[e]) : s.m_elemcoms;
    }
}

void distribution_structure(ConvertState& s) {
    const GridShape& g = s.m_grid;
    const bool two_d = g.ndim == 2;
    const int64_t d1 = g.dim1, d2 = g.dim2, d3 = two_d ? 1 : g.dim3;
    const int64_t base = first_leaf(s);
    int64_t c = 0;
    for (int64_t i3 = 0; i3 < (two_d ? 1 : d3 - 1); ++i3)
        for (int64_t i2 = 0; i2 < d2 - 1; ++i2)
            for (int64_t i1 = 0; i1 < d1 - 1; ++i1, ++c) {
                const int64_t f = i1 + d1 * (i2 + d2 * i3);
                const float* p = &s.m_coords[3 * static_cast<size_t>(f)];
                const int leaf = find_leaf(s, p[0], p[1], p[2]);
                s.m_node_leaf[f] = leaf;
                s.m_elem_leaf[c] = leaf;
                s.m_elems_per_subvolume[leaf - base] += 1;
                s.m_cell_first_node[c] = static_cast<int32_t>(f + 1);
            }
}

}  // namespace

Status create_tree_struct(ConvertState& s, int64_t n_layer, const float min[3], const float max[3]) {
    const int64_t layers = std::max<int64_t>(n_layer, 0);
    if (layers > kMaxOctreeDepth) {
        log_message(LOG_ERROR, "n_layer %lld is too deep: at most %lld layers (8^%lld sub-volumes) are supported.\n",
                    static_cast<long long>(n_layer), static_cast<long long>(kMaxOctreeDepth),
                    static_cast<long long>(kMaxOctreeDepth));
        return RC_ERROR;
    }
    int64_t size = 0;
    for (int64_t i = 0, level = 1; i <= layers; ++i, level *= 8) size += level;
    if (!allocate_array(s.m_tree, size, "tree", OctreeNode{})) return RC_ERROR;
    s.m_tree_size = size;
    s.m_tree_depth = layers;

    OctreeNode& root = s.m_tree[0];
    std::copy(min, min + 3, root.min);
    std::copy(max, max + 3, root.max);
    root.parent = -1;
    // Breadth-first: the nodes are taken first in, first out, which is
    // simply their numbering order, and each gets the next eight indices.
    int64_t next = 1;
    for (int64_t p = 0; next < size; ++p) {
        OctreeNode& parent = s.m_tree[p];
        parent.nchild = 8;
        const float mid[3] = {midpoint(parent.min[0], parent.max[0]), midpoint(parent.min[1], parent.max[1]),
                              midpoint(parent.min[2], parent.max[2])};
        for (int k = 0; k < 8; ++k, ++next) {
            parent.child[k] = static_cast<int>(next);
            OctreeNode& child = s.m_tree[next];
            child.parent = static_cast<int>(p);
            child.nchild = 0;
            for (int a = 0; a < 3; ++a) {
                child.min[a] = kUpperHalf[k][a] ? mid[a] : parent.min[a];
                child.max[a] = kUpperHalf[k][a] ? parent.max[a] : mid[a];
            }
        }
    }
    return RC_OK;
}

int find_leaf(const ConvertState& s, float x, float y, float z) {
    if (s.m_tree.empty()) return 0;
    const OctreeNode& root = s.m_tree[0];
    // A point outside the box lands where its position clamped to the box
    // would (and a NaN coordinate in the lower half).
    const float p[3] = {std::min(std::max(x, root.min[0]), root.max[0]),
                        std::min(std::max(y, root.min[1]), root.max[1]),
                        std::min(std::max(z, root.min[2]), root.max[2])};
    int node = 0;
    for (int64_t l = 0; l < s.m_tree_depth; ++l) {
        const OctreeNode& t = s.m_tree[node];
        const bool ux = p[0] > midpoint(t.min[0], t.max[0]);
        const bool uy = p[1] > midpoint(t.min[1], t.max[1]);
        const bool uz = p[2] > midpoint(t.min[2], t.max[2]);
        node = t.child[kChildOfHalves[uz][uy][ux]];
    }
    return node;
}

Status set_output_groups(Conversion& c) {
    ConvertState& s = c.state;
    if (c.pass.out_num == 0) c.pass.out_num = s.m_nvolumes;
    const int64_t groups = c.pass.out_num;
    if (groups < 0 || groups > INT32_MAX) {
        log_message(LOG_ERROR, "the number of output files (%lld) must lie between 1 and %d.\n",
                    static_cast<long long>(groups), INT32_MAX);
        return RC_ERROR;
    }
    const char* name = "m_vol_num";
    if (!allocate_array(s.m_vol_num, groups, name) || !allocate_array(s.m_vol_start, groups, name) ||
        !allocate_array(s.m_vol_end, groups, name))
        return RC_ERROR;
    // Sub-volume v counts for file v mod groups: the first V mod groups
    // files get one more than the others.
    const int64_t V = s.m_nvolumes;
    for (int64_t i = 0; i < groups; ++i) s.m_vol_num[i] = static_cast<int32_t>(V / groups + (i < V % groups ? 1 : 0));
    for (int64_t i = 0; i < groups; ++i) {
        s.m_vol_start[i] = i == 0 ? 0 : s.m_vol_end[i - 1] + 1;
        s.m_vol_end[i] = s.m_vol_start[i] + s.m_vol_num[i] - 1;
    }
    release(s.m_vol_num);
    return RC_OK;
}

Status resize_node_lists(ConvertState& s, int64_t n) {
    if (!realloc_work(s, n)) {
        log_message(LOG_ERROR, "realloc_work error.\n");
        return RC_ERROR;
    }
    s.prov_len = n;
    return RC_OK;
}

Status realloc_work(ConvertState& s, int64_t n) {
    const size_t size = static_cast<size_t>(std::max<int64_t>(n, 0));
    try {
        s.m_subvolume_nodes.resize(size);
        s.m_subvolume_nodes.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        report_allocation_failure("m_subvolume_nodes");
        return RC_ERROR;
    }
    try {
        s.m_subvolume_trans.resize(size);
        s.m_subvolume_trans.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        report_allocation_failure("m_subvolume_trans");
        return RC_ERROR;
    }
    return RC_OK;
}

void set_node_in_subvolume(ConvertState& s, int64_t count, int64_t node_offset) {
    for (int64_t i = node_offset; i < node_offset + count; ++i) s.m_nodes_trans[s.m_subvolume_nodes[i]] = s.m_subvolume_trans[i];
}

Status divide_into_subvolumes(Conversion& c, InputReader* reader) {
    ConvertState& s = c.state;
    if (!create_tree_struct(s, c.pass.n_layer, s.m_min, s.m_max)) {
        log_message(LOG_ERROR, "create_tree_struct error.\n");
        return RC_ERROR;
    }
    if (c.param.file_type == 1 && !set_output_groups(c)) return RC_ERROR;
    if (!prepare_distribution(s)) return RC_ERROR;
    if (c.traits.structured) {
        if (static_cast<int64_t>(s.m_cell_first_node.size()) < s.m_nelements &&
            !allocate_array(s.m_cell_first_node, s.m_nelements, "connections"))
            return RC_ERROR;
        distribution_structure(s);
    } else {
        distribution_unstructure(s, c.several_element_types());
    }
    DivisionWork work;
    if (!build_element_runs(s, work)) return RC_ERROR;
    release(s.m_node_leaf);
    if (c.traits.structured && c.traits.index_space_division) {
        if (!reader || !reader->read_coordinates(c)) {
            log_message(LOG_ERROR, "can not read struct grid.).\n");
            return RC_ERROR;
        }
        if (!validate_coordinates(s)) return RC_ERROR;
    }
    const char* counts_name = "m_nodes_per_subvolume";
    if (!allocate_array(s.m_nodes_per_subvolume, s.m_nvolumes, counts_name) ||
        !allocate_array(s.m_conns_per_subvolume, s.m_nvolumes, counts_name))
        return RC_ERROR;
    return build_node_runs(c, work) && count_all_subvolumes(s, work);
}
