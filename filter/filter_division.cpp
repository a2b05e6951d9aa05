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
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "convert_state.h"
#include "filter_io_avs/filter_io_fld.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"

namespace {

// 8^10 sub-volumes is the most whose counts, leaf numbers and tree indices
// still fit 32-bit integers.
constexpr int64_t kMaxLayers = 10;

// Child order of the halves, indexed [upper z][upper y][upper x].
constexpr int kChildOfHalves[2][2][2] = {{{0, 1}, {3, 2}}, {{7, 6}, {4, 5}}};
// Whether child k takes the upper half along x, y and z.
constexpr bool kUpperHalf[8][3] = {{false, false, false}, {true, false, false}, {true, true, false},
                                   {false, true, false},  {false, true, true},  {true, true, true},
                                   {true, false, true},   {false, false, true}};

int64_t g_layers = 0;  // depth of the tree built last

// Where each sub-volume's runs start in m_subvolume_elems and
// m_subvolume_nodes, and its connectivity count; built by the distribution
// and the node lists, consumed by count_in_subvolume.
struct DivisionWork {
    std::vector<int64_t> elem_first;  // V + 1 entries
    std::vector<int64_t> node_first;  // V + 1 entries
    std::vector<int64_t> conns;       // V entries
};
DivisionWork g_work;

float midpoint(float lo, float hi) {
    const float sum = lo + hi;  // the sum is formed in single precision
    return sum / 2.0f;
}

int64_t first_leaf() { return g_state.m_tree_size - g_state.m_nvolumes; }

bool structured_division() { return Fparam.struct_grid != 0 || Fparam.input_format == INPUT_PLOT3D; }

bool several_element_types() { return Fparam.mult_element_type != 0 && !structured_division(); }

int node_table_size() { return m_elem_nodes_table == vtk_node_counts ? 20 : 16; }

// Nodes of an element of the given type code, 0 for an unknown code.
int nodes_of_type(int code) {
    if (!m_elem_nodes_table || code < 0 || code >= node_table_size()) return 0;
    return m_elem_nodes_table[code];
}

template <typename T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// The leaf of a node, searched once and then kept in m_node_leaf (0 means
// not searched yet; the root, the only node numbered 0, is a leaf only when
// the tree has no layers, where the search costs nothing).
int leaf_of_node(int64_t node) {
    ConvertState& s = g_state;
    int32_t& cached = s.m_node_leaf[static_cast<size_t>(node)];
    if (cached == 0) {
        const float* p = &s.m_coords[3 * static_cast<size_t>(node)];
        cached = find_leaf(p[0], p[1], p[2]);
    }
    return cached;
}

bool prepare_distribution() {
    ConvertState& s = g_state;
    if (s.m_nnodes <= 0 || s.m_nelements <= 0 || s.m_nnodes > INT32_MAX || s.m_nelements > INT32_MAX) {
        log_message(LOG_ERROR, "the mesh has %lld nodes and %lld elements; the division needs 1 to %d of each.\n",
                    static_cast<long long>(s.m_nnodes), static_cast<long long>(s.m_nelements), INT32_MAX);
        return false;
    }
    if (static_cast<int64_t>(s.m_coords.size()) < 3 * s.m_nnodes) {
        log_message(LOG_ERROR, "the coordinates of %zu nodes are present, the mesh has %lld nodes.\n",
                    s.m_coords.size() / 3, static_cast<long long>(s.m_nnodes));
        return false;
    }
    if (s.m_nvolumes < 1 || static_cast<int64_t>(s.m_tree.size()) != s.m_tree_size || s.m_tree_size < s.m_nvolumes) {
        log_message(LOG_ERROR, "the octree of %d sub-volumes has not been built.\n", s.m_nvolumes);
        return false;
    }
    return allocate_array(s.m_node_leaf, s.m_nnodes, "m_octree") &&
           allocate_array(s.m_elem_leaf, s.m_nelements, "m_octree") &&
           allocate_array(s.m_elems_per_subvolume, s.m_nvolumes, "m_elems_per_subvolume");
}

// Checks that the per-sub-volume counts add up to the elements, then lays
// the elements out in m_subvolume_elems, sub-volume after sub-volume, each
// run ascending (a counting sort by sub-volume).
bool build_element_runs() {
    ConvertState& s = g_state;
    const int64_t V = s.m_nvolumes;
    g_work.elem_first.assign(static_cast<size_t>(V) + 1, 0);
    for (int64_t v = 0; v < V; ++v) g_work.elem_first[v + 1] = g_work.elem_first[v] + s.m_elems_per_subvolume[v];
    if (g_work.elem_first[V] != s.m_nelements) return false;
    s.prov_len_e = g_work.elem_first[V];
    if (!allocate_array(s.m_subvolume_elems, s.prov_len_e, "m_subvolume_elems")) return false;
    std::vector<int64_t> fill(g_work.elem_first.begin(), g_work.elem_first.end() - 1);
    const int64_t base = first_leaf();
    for (int64_t e = 0; e < s.m_nelements; ++e)
        s.m_subvolume_elems[fill[s.m_elem_leaf[e] - base]++] = static_cast<int32_t>(e);
    return true;
}

// The corners (global node indices from 0) of every element, for the three
// kinds of mesh: one element type, several element types, structured cells.
class CornerWalker {
public:
    bool prepare() {
        const ConvertState& s = g_state;
        structured_ = structured_division();
        if (structured_) {
            d1_ = Fparam.dim1;
            d12_ = Fparam.dim1 * Fparam.dim2;
            corners_ = Fparam.ndim == 2 ? 4 : 8;
            if (static_cast<int64_t>(s.m_cell_first_node.size()) < s.m_nelements) {
                log_message(LOG_ERROR, "the first nodes of the %lld cells are missing.\n",
                            static_cast<long long>(s.m_nelements));
                return false;
            }
            return true;
        }
        if (!several_element_types()) {
            corners_ = s.m_elemcoms;
            if (corners_ < 1 || corners_ > 20 ||
                static_cast<int64_t>(s.m_connections.size()) < s.m_nelements * corners_) {
                log_message(LOG_ERROR, "%zu connectivity entries cannot hold %lld elements of %d nodes.\n",
                            s.m_connections.size(), static_cast<long long>(s.m_nelements), corners_);
                return false;
            }
            return true;
        }
        if (static_cast<int64_t>(s.m_elemtypes.size()) < s.m_nelements ||
            !allocate_array(starts_, s.m_nelements + 1, "element starts", int64_t{0}))
            return false;
        int64_t at = 0;
        for (int64_t e = 0; e < s.m_nelements; ++e) {
            starts_[e] = at;
            const int n = nodes_of_type(s.m_elemtypes[e]);
            if (n <= 0) {
                log_message(LOG_ERROR, "element %lld has the unknown element type %d.\n",
                            static_cast<long long>(e + 1), s.m_elemtypes[e]);
                return false;
            }
            at += n;
        }
        starts_[s.m_nelements] = at;
        if (at > static_cast<int64_t>(s.m_connections.size())) {
            log_message(LOG_ERROR, "the elements need %lld connectivity entries, the mesh holds %zu.\n",
                        static_cast<long long>(at), s.m_connections.size());
            return false;
        }
        return true;
    }

    // Calls visit(g) for each corner of element e; false (with a message)
    // when a corner names no node of the mesh.
    template <typename Visit>
    bool corners(int64_t e, Visit&& visit) const {
        const ConvertState& s = g_state;
        const int64_t N = s.m_nnodes;
        if (structured_) {
            const int64_t o = s.m_cell_first_node[e] - 1;
            const int64_t quad[4] = {o, o + 1, o + d1_ + 1, o + d1_};
            for (int c = 0; c < corners_; ++c) {
                const int64_t g = quad[c % 4] + (c >= 4 ? d12_ : 0);
                if (g < 0 || g >= N) return bad_corner(e, g + 1);
                visit(g);
            }
            return true;
        }
        const int64_t first = starts_.empty() ? e * corners_ : starts_[e];
        const int64_t last = starts_.empty() ? first + corners_ : starts_[e + 1];
        for (int64_t i = first; i < last; ++i) {
            const int64_t number = s.m_connections[i];
            if (number < 1 || number > N) return bad_corner(e, number);
            visit(number - 1);
        }
        return true;
    }

    int64_t corner_count(int64_t e) const { return starts_.empty() ? corners_ : starts_[e + 1] - starts_[e]; }

private:
    static bool bad_corner(int64_t e, int64_t number) {
        log_message(LOG_ERROR, "element %lld names node %lld, which does not exist.\n", static_cast<long long>(e + 1),
                    static_cast<long long>(number));
        return false;
    }

    bool structured_ = false;
    int corners_ = 0;
    int64_t d1_ = 0, d12_ = 0;
    std::vector<int64_t> starts_;  // several element types: connectivity start per element
};

// Calls visit(v, g) once for every distinct node g of every sub-volume v, in
// sub-volume order; stamp (one entry per node, all 0) marks the nodes
// already met in the current sub-volume and is left all 0 again.
template <typename Visit>
bool for_each_subvolume_node(const CornerWalker& walker, std::vector<int32_t>& stamp, Visit&& visit) {
    const ConvertState& s = g_state;
    bool ok = true;
    for (int64_t v = 0; v < s.m_nvolumes && ok; ++v) {
        const int32_t tag = static_cast<int32_t>(v + 1);
        for (int64_t i = g_work.elem_first[v]; i < g_work.elem_first[v + 1] && ok; ++i)
            ok = walker.corners(s.m_subvolume_elems[i], [&](int64_t g) {
                if (stamp[g] != tag) {
                    stamp[g] = tag;
                    visit(v, g);
                }
            });
    }
    std::fill(stamp.begin(), stamp.end(), 0);
    return ok;
}

// Fills the node runs of m_subvolume_nodes in ascending node order: a
// node -> sub-volumes incidence table (one run per node, built from the
// users counted per node), then one ascending pass over the nodes that
// appends each node to the run of every sub-volume using it.
template <typename Index>
bool scatter_nodes(const CornerWalker& walker, std::vector<int32_t>& users_of_node, int64_t total) {
    ConvertState& s = g_state;
    const int64_t N = s.m_nnodes;
    std::vector<Index> start;
    std::vector<int32_t> incidence;
    if (!allocate_array(start, N + 1, "m_subvolume_trans", Index{0}) ||
        !allocate_array(incidence, total, "m_subvolume_trans"))
        return false;
    for (int64_t g = 0; g < N; ++g) start[g + 1] = static_cast<Index>(start[g] + users_of_node[g]);
    std::fill(users_of_node.begin(), users_of_node.end(), 0);
    for_each_subvolume_node(walker, s.m_nodes_trans, [&](int64_t v, int64_t g) {
        incidence[start[g] + users_of_node[g]++] = static_cast<int32_t>(v);
    });
    release(users_of_node);
    std::vector<int64_t> fill(g_work.node_first.begin(), g_work.node_first.end() - 1);
    for (int64_t g = 0; g < N; ++g)
        for (Index k = start[g]; k < start[g + 1]; ++k) s.m_subvolume_nodes[fill[incidence[k]]++] = static_cast<int32_t>(g);
    return true;
}

// Builds the node runs of all sub-volumes in m_subvolume_nodes (ascending
// within each run) and the per-sub-volume connectivity counts.
bool build_node_runs() {
    ConvertState& s = g_state;
    const int64_t V = s.m_nvolumes, N = s.m_nnodes;
    CornerWalker walker;
    if (!walker.prepare()) return false;
    // m_nodes_trans doubles as the stamp table; it is all 0 afterwards.
    if (!allocate_array(s.m_nodes_trans, N, "m_nodes_trans & m_nodeflag")) return false;

    std::vector<int32_t> users_of_node;  // per node: number of sub-volumes using it, then a fill position
    std::vector<int64_t> nodes_of_subvolume(static_cast<size_t>(V), 0);
    g_work.conns.assign(static_cast<size_t>(V), 0);
    if (!allocate_array(users_of_node, N, "m_nodes_trans & m_nodeflag")) return false;
    for (int64_t v = 0; v < V; ++v)
        for (int64_t i = g_work.elem_first[v]; i < g_work.elem_first[v + 1]; ++i)
            g_work.conns[v] += walker.corner_count(s.m_subvolume_elems[i]);
    if (!for_each_subvolume_node(walker, s.m_nodes_trans, [&](int64_t v, int64_t g) {
            ++users_of_node[g];
            ++nodes_of_subvolume[v];
        }))
        return false;

    int64_t total = 0;
    for (int64_t g = 0; g < N; ++g) total += users_of_node[g];
    g_work.node_first.assign(static_cast<size_t>(V) + 1, 0);
    for (int64_t v = 0; v < V; ++v) g_work.node_first[v + 1] = g_work.node_first[v] + nodes_of_subvolume[v];
    s.prov_len = total;
    if (!allocate_array(s.m_subvolume_nodes, total, "m_subvolume_trans") ||
        !allocate_array(s.m_subvolume_trans, total, "m_subvolume_trans"))
        return false;
    // The run starts of the incidence table take 4 bytes per node whenever
    // the total allows it.
    return total <= UINT32_MAX ? scatter_nodes<uint32_t>(walker, users_of_node, total)
                               : scatter_nodes<int64_t>(walker, users_of_node, total);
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

bool count_all_subvolumes() {
    ConvertState& s = g_state;
    log_message(LOG_INFO, "|||| set sub-volume informations start.\n");
    int64_t node_offset = 0, elem_offset = 0;
    const int64_t base = first_leaf();
    for (int64_t v = 0; v < s.m_nvolumes; ++v) {
        int64_t elems = 0, nodes = 0, conns = 0;
        if (count_in_subvolume(static_cast<int>(base + v), &elems, &nodes, &conns, node_offset, elem_offset) !=
            RC_OK) {
            log_message(LOG_ERROR, "count_in_subvolume error.\n");
            return false;
        }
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
    if (node_offset > 0 && node_offset < s.prov_len) return resize_node_lists(node_offset) == RC_OK;
    return true;
}

}  // namespace

int create_tree_struct(int64_t n_layer, const float min[3], const float max[3]) {
    ConvertState& s = g_state;
    const int64_t layers = std::max<int64_t>(n_layer, 0);
    if (layers > kMaxLayers) {
        log_message(LOG_ERROR, "n_layer %lld is too deep: at most %lld layers (8^%lld sub-volumes) are supported.\n",
                    static_cast<long long>(n_layer), static_cast<long long>(kMaxLayers),
                    static_cast<long long>(kMaxLayers));
        return RC_ERROR;
    }
    int64_t size = 0;
    for (int64_t i = 0, level = 1; i <= layers; ++i, level *= 8) size += level;
    try {
        s.m_tree.assign(static_cast<size_t>(size), OctreeNode{});
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "tree");
        return RC_ERROR;
    }
    s.m_tree_size = size;
    g_layers = layers;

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

int find_leaf(float x, float y, float z) {
    const ConvertState& s = g_state;
    if (s.m_tree.empty()) return 0;
    const OctreeNode& root = s.m_tree[0];
    // A point outside the box lands where its position clamped to the box
    // would (and a NaN coordinate in the lower half).
    const float p[3] = {std::min(std::max(x, root.min[0]), root.max[0]),
                        std::min(std::max(y, root.min[1]), root.max[1]),
                        std::min(std::max(z, root.min[2]), root.max[2])};
    int node = 0;
    for (int64_t l = 0; l < g_layers; ++l) {
        const OctreeNode& t = s.m_tree[node];
        const bool ux = p[0] > midpoint(t.min[0], t.max[0]);
        const bool uy = p[1] > midpoint(t.min[1], t.max[1]);
        const bool uz = p[2] > midpoint(t.min[2], t.max[2]);
        node = t.child[kChildOfHalves[uz][uy][ux]];
    }
    return node;
}

int set_output_groups() {
    ConvertState& s = g_state;
    if (Fparam.out_num == 0) Fparam.out_num = s.m_nvolumes;
    const int64_t groups = Fparam.out_num;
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

int distribution_unstructure() {
    ConvertState& s = g_state;
    if (!prepare_distribution()) return RC_ERROR;
    const bool several = several_element_types();
    if (several && static_cast<int64_t>(s.m_elemtypes.size()) < s.m_nelements) {
        log_message(LOG_ERROR, "the element types of the %lld elements are missing.\n",
                    static_cast<long long>(s.m_nelements));
        return RC_ERROR;
    }
    const int64_t base = first_leaf();
    const int64_t nconn = static_cast<int64_t>(s.m_connections.size());
    int64_t start = 0;
    for (int64_t e = 0; e < s.m_nelements; ++e) {
        const int64_t at = several ? start : e * s.m_elemcoms;
        const int corners = several ? nodes_of_type(s.m_elemtypes[e]) : s.m_elemcoms;
        if (corners <= 0 || at + corners > nconn) {
            log_message(LOG_ERROR, "element %lld has no complete connectivity (type %d).\n",
                        static_cast<long long>(e + 1), several ? s.m_elemtypes[e] : s.m_element_type);
            return RC_ERROR;
        }
        const int32_t first = s.m_connections[at];
        if (first < 1 || first > s.m_nnodes) {
            log_message(LOG_ERROR, "element %lld names node %d, which does not exist.\n", static_cast<long long>(e + 1),
                        first);
            return RC_ERROR;
        }
        const int leaf = leaf_of_node(first - 1);
        s.m_elem_leaf[e] = leaf;
        s.m_elems_per_subvolume[leaf - base] += 1;
        start += corners;
    }
    return build_element_runs() ? RC_OK : RC_ERROR;
}

int distribution_structure() {
    ConvertState& s = g_state;
    if (!prepare_distribution()) return RC_ERROR;
    const bool two_d = Fparam.ndim == 2;
    const int64_t d1 = Fparam.dim1, d2 = Fparam.dim2, d3 = two_d ? 1 : Fparam.dim3;
    if (d1 < 1 || d2 < 1 || d3 < 1 || d1 * d2 * d3 != s.m_nnodes) {
        log_message(LOG_ERROR, "a grid of %lld x %lld x %lld nodes does not hold the %lld nodes of the mesh.\n",
                    static_cast<long long>(d1), static_cast<long long>(d2), static_cast<long long>(d3),
                    static_cast<long long>(s.m_nnodes));
        return RC_ERROR;
    }
    // A three-dimensional grid one node thick has no cells; neither has a
    // two-dimensional grid one node wide.
    const int64_t cells = (d1 - 1) * (d2 - 1) * (two_d ? 1 : d3 - 1);
    if (cells != s.m_nelements) return RC_ERROR;
    if (static_cast<int64_t>(s.m_cell_first_node.size()) < cells &&
        !allocate_array(s.m_cell_first_node, cells, "connections"))
        return RC_ERROR;
    const int64_t base = first_leaf();
    int64_t c = 0;
    for (int64_t i3 = 0; i3 < (two_d ? 1 : d3 - 1); ++i3)
        for (int64_t i2 = 0; i2 < d2 - 1; ++i2)
            for (int64_t i1 = 0; i1 < d1 - 1; ++i1, ++c) {
                const int64_t f = i1 + d1 * (i2 + d2 * i3);
                const float* p = &s.m_coords[3 * static_cast<size_t>(f)];
                const int leaf = find_leaf(p[0], p[1], p[2]);
                s.m_node_leaf[f] = leaf;
                s.m_elem_leaf[c] = leaf;
                s.m_elems_per_subvolume[leaf - base] += 1;
                s.m_cell_first_node[c] = static_cast<int32_t>(f + 1);
            }
    return build_element_runs() ? RC_OK : RC_ERROR;
}

int count_in_subvolume(int leaf, int64_t* nelems, int64_t* nnodes, int64_t* nconns, int64_t node_offset,
                       int64_t elem_offset) {
    ConvertState& s = g_state;
    const int64_t v = leaf - first_leaf();
    if (v < 0 || v >= s.m_nvolumes || static_cast<int64_t>(g_work.node_first.size()) != s.m_nvolumes + 1 ||
        static_cast<int64_t>(g_work.elem_first.size()) != s.m_nvolumes + 1) {
        log_message(LOG_ERROR, "octree node %d is not a leaf with prepared lists.\n", leaf);
        return RC_ERROR;
    }
    if (node_offset != g_work.node_first[v] || elem_offset != g_work.elem_first[v]) {
        log_message(LOG_ERROR, "sub-volume %lld is counted at offsets %lld / %lld, its lists start at %lld / %lld.\n",
                    static_cast<long long>(v + 1), static_cast<long long>(node_offset),
                    static_cast<long long>(elem_offset), static_cast<long long>(g_work.node_first[v]),
                    static_cast<long long>(g_work.elem_first[v]));
        return RC_ERROR;
    }
    const int64_t count = g_work.node_first[v + 1] - node_offset;
    if (node_offset + count > s.prov_len && resize_node_lists(node_offset + count) != RC_OK) return RC_ERROR;
    for (int64_t i = 0; i < count; ++i) s.m_subvolume_trans[node_offset + i] = static_cast<int32_t>(i + 1);
    *nelems = g_work.elem_first[v + 1] - elem_offset;
    *nnodes = count;
    *nconns = g_work.conns[v];
    return RC_OK;
}

int resize_node_lists(int64_t n) {
    if (realloc_work(n) != RC_OK) {
        log_message(LOG_ERROR, "realloc_work error.\n");
        return RC_ERROR;
    }
    g_state.prov_len = n;
    return RC_OK;
}

int realloc_work(int64_t n) {
    ConvertState& s = g_state;
    const size_t size = static_cast<size_t>(std::max<int64_t>(n, 0));
    try {
        s.m_subvolume_nodes.resize(size);
        s.m_subvolume_nodes.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "m_subvolume_nodes");
        return RC_ERROR;
    }
    try {
        s.m_subvolume_trans.resize(size);
        s.m_subvolume_trans.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "m_subvolume_trans");
        return RC_ERROR;
    }
    return RC_OK;
}

int set_node_in_subvolume(int64_t count, int64_t node_offset) {
    ConvertState& s = g_state;
    const int64_t listed = static_cast<int64_t>(std::min(s.m_subvolume_nodes.size(), s.m_subvolume_trans.size()));
    if (count < 0 || node_offset < 0 || node_offset + count > listed) {
        log_message(LOG_ERROR, "the node lists hold %lld entries, entries %lld to %lld requested.\n",
                    static_cast<long long>(listed), static_cast<long long>(node_offset),
                    static_cast<long long>(node_offset + count));
        return RC_ERROR;
    }
    const int64_t table = static_cast<int64_t>(s.m_nodes_trans.size());
    for (int64_t i = node_offset; i < node_offset + count; ++i) {
        const int64_t g = s.m_subvolume_nodes[i];
        if (g < 0 || g >= table) {
            log_message(LOG_ERROR, "node %lld of the node lists is outside the %lld nodes of the mesh.\n",
                        static_cast<long long>(g + 1), static_cast<long long>(table));
            return RC_ERROR;
        }
        s.m_nodes_trans[g] = s.m_subvolume_trans[i];
    }
    return RC_OK;
}

int divide_into_subvolumes(bool reread_coordinates) {
    ConvertState& s = g_state;
    g_work = DivisionWork{};
    if (create_tree_struct(Fparam.n_layer, s.m_min, s.m_max) != RC_OK) {
        log_message(LOG_ERROR, "create_tree_struct error.\n");
        return RC_ERROR;
    }
    if (Fparam.file_type == 1 && set_output_groups() != RC_OK) return RC_ERROR;
    if (structured_division()) {
        if (distribution_structure() != RC_OK) {
            log_message(LOG_ERROR, "distribution_structure error.\n");
            return RC_ERROR;
        }
    } else if (distribution_unstructure() != RC_OK) {
        log_message(LOG_ERROR, "distribution_unstructure error.\n");
        return RC_ERROR;
    }
    release(s.m_node_leaf);
    if (reread_coordinates && read_struct_grid() != RC_OK) {
        log_message(LOG_ERROR, "can not read struct grid.).\n");
        return RC_ERROR;
    }
    const char* counts_name = "m_nodes_per_subvolume";
    if (!allocate_array(s.m_nodes_per_subvolume, s.m_nvolumes, counts_name) ||
        !allocate_array(s.m_conns_per_subvolume, s.m_nvolumes, counts_name))
        return RC_ERROR;
    const bool ok = build_node_runs() && count_all_subvolumes();
    g_work = DivisionWork{};
    return ok ? RC_OK : RC_ERROR;
}
