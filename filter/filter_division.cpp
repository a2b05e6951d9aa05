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
// Cost, all of it linear in nodes + elements + connectivity entries +
// sub-volumes, and spread over the threads:
//   - the leaf search is n_layer comparisons per element (kept per node, so
//     a node that is the first node of several elements is searched once);
//   - the element runs are a counting sort by sub-volume, every thread
//     counting and then placing a contiguous share of the elements, so each
//     run stays ascending;
//   - the node runs are found sub-volume by sub-volume, each by the threads'
//     own node sets (subvolume_nodes.h): once to count them, once to place
//     them in ascending order (from the first count's bits where these are
//     smaller than the run).
#include "filter_division.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "convert_state.h"
#include "element_corners.h"
#include "filter_convert.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "input_reader.h"
#include "parallel_work.h"
#include "subvolume_nodes.h"

namespace {

// Child order of the halves, indexed [upper z][upper y][upper x].
constexpr int kChildOfHalves[2][2][2] = {{{0, 1}, {3, 2}}, {{7, 6}, {4, 5}}};
// Whether child k takes the upper half along x, y and z.
constexpr bool kUpperHalf[8][3] = {{false, false, false}, {true, false, false}, {true, true, false},
                                   {false, true, false},  {false, true, true},  {true, true, true},
                                   {true, false, true},   {false, false, true}};

// Where each sub-volume's runs start in m_subvolume_elems and
// m_subvolume_nodes, and its connectivity count; built by the distribution
// and the node runs, consumed by the counting.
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

// Structured grids: the first corner (from 1) of every cell, in grid order
// (the first index fastest).
void set_cell_first_nodes(ConvertState& s) {
    const GridShape& g = s.m_grid;
    const int64_t c1 = g.dim1 - 1, c2 = g.dim2 - 1;
    const int64_t E = s.m_nelements;
    const int team = team_for(E);
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int64_t c = 0; c < E; ++c) {
        const int64_t i1 = c % c1, rest = c / c1;
        const int64_t i2 = rest % c2, i3 = rest / c2;
        s.m_cell_first_node[static_cast<size_t>(c)] = static_cast<int32_t>(i1 + g.dim1 * (i2 + g.dim2 * i3) + 1);
    }
}

// The sub-volume (from 0) of every element: the leaf of its first node.  A
// node's leaf is searched once and kept (leaf_of_node, 0 = not searched yet;
// the root, the only node numbered 0, is a leaf only when the tree has no
// layers, where the search costs nothing).  Threads that meet the same node
// store the same leaf, through relaxed atomic accesses.
bool assign_elements(const ConvertState& s, const ElementCorners& corners, std::vector<int32_t>& subvolume_of) {
    std::vector<int32_t> leaf_of_node;
    if (!allocate_array(leaf_of_node, s.m_nnodes, "m_octree") ||
        !allocate_array(subvolume_of, s.m_nelements, "m_octree"))
        return false;
    const int64_t base = first_leaf(s), E = s.m_nelements;
    const int team = team_for(E);
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int64_t e = 0; e < E; ++e) {
        const int64_t g = corners.first_corner(e);
        std::atomic_ref<int32_t> cached(leaf_of_node[static_cast<size_t>(g)]);
        int32_t leaf = cached.load(std::memory_order_relaxed);
        if (leaf == 0) {
            const float* p = &s.m_coords[3 * static_cast<size_t>(g)];
            leaf = find_leaf(s, p[0], p[1], p[2]);
            cached.store(leaf, std::memory_order_relaxed);
        }
        subvolume_of[static_cast<size_t>(e)] = static_cast<int32_t>(leaf - base);
    }
    return true;
}

// Lays the elements out in m_subvolume_elems, sub-volume after sub-volume,
// each run ascending, and counts them in m_elems_per_subvolume: a counting
// sort in which every thread counts and then places a contiguous share of
// the elements.  With more sub-volumes than elements per thread the count
// tables would outweigh the elements, and one thread sorts.
bool build_element_runs(ConvertState& s, const std::vector<int32_t>& subvolume_of, DivisionWork& work) {
    const int64_t V = s.m_nvolumes, E = s.m_nelements;
    const int threads = V * worker_threads() <= E ? team_for(E) : 1;
    std::vector<int64_t> counts;  // counts[t * V + v]: elements of sub-volume v in share t
    if (!allocate_array(counts, int64_t{threads} * V, "m_subvolume_elems", int64_t{0}) ||
        !allocate_array(s.m_subvolume_elems, E, "m_subvolume_elems"))
        return false;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const int t = omp_get_thread_num();
        int64_t begin = 0, end = 0;
        share_of(E, t, omp_get_num_threads(), begin, end);
        int64_t* count = counts.data() + int64_t{t} * V;
        for (int64_t e = begin; e < end; ++e) ++count[subvolume_of[static_cast<size_t>(e)]];
#pragma omp barrier
#pragma omp single
        {
            // Share t's elements of sub-volume v start after those of the
            // sub-volumes before v and those of v in the shares before t.
            work.elem_first.assign(static_cast<size_t>(V) + 1, 0);
            int64_t at = 0;
            for (int64_t v = 0; v < V; ++v) {
                work.elem_first[static_cast<size_t>(v)] = at;
                for (int u = 0; u < omp_get_num_threads(); ++u) {
                    int64_t& c = counts[static_cast<size_t>(int64_t{u} * V + v)];
                    const int64_t n = c;
                    c = at;
                    at += n;
                }
                s.m_elems_per_subvolume[static_cast<size_t>(v)] =
                    static_cast<int32_t>(at - work.elem_first[static_cast<size_t>(v)]);
            }
            work.elem_first[static_cast<size_t>(V)] = at;
        }
        for (int64_t e = begin; e < end; ++e)
            s.m_subvolume_elems[static_cast<size_t>(count[subvolume_of[static_cast<size_t>(e)]]++)] =
                static_cast<int32_t>(e);
    }
    s.prov_len_e = E;
    return true;
}

// The node runs of all sub-volumes in m_subvolume_nodes (ascending within
// each run) and the per-sub-volume connectivity counts: the sub-volumes are
// shared out among the threads, each with a node set of its own; a first
// pass counts every sub-volume's distinct nodes, a second, once the runs'
// places are known, writes them there.  Where the first pass's bits of a
// sub-volume take less room than its run would (close node numbers, few
// and large sub-volumes), they are kept and the second pass only scans
// them; the others' corners are walked again.  (Keeping every run instead
// would hold the runs twice at once.)
bool build_node_runs(ConvertState& s, const ElementCorners& corners, DivisionWork& work) {
    const int64_t V = s.m_nvolumes;
    std::vector<int64_t> nodes_of(static_cast<size_t>(V), 0);
    std::vector<KeptNodeBits> kept(static_cast<size_t>(V));
    work.conns.assign(static_cast<size_t>(V), 0);
    const int threads = V > 1 ? team_for(s.m_connectsize + s.m_nelements) : 1;
    std::atomic<bool> out_of_memory{false};
    const int32_t* elems = s.m_subvolume_elems.data();
    // Calls visit(g) for every corner of sub-volume v's elements; returns
    // their number.
    auto walk = [&](int64_t v, auto&& visit) {
        int64_t entries = 0;
        int64_t g[kMaxElementNodes];
        for (int64_t e = work.elem_first[static_cast<size_t>(v)]; e < work.elem_first[static_cast<size_t>(v) + 1];
             ++e) {
            const int n = corners.corners(elems[e], g);
            for (int k = 0; k < n; ++k) visit(g[k]);
            entries += n;
        }
        return entries;
    };
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        // Made by the threads that get a sub-volume (there may be fewer
        // sub-volumes than threads).
        DistinctNodes set(s.m_nnodes);
        auto walk_of = [&](int64_t v) { return [&walk, v](auto&& visit) { walk(v, visit); }; };
#pragma omp for schedule(dynamic, 1)
        for (int64_t v = 0; v < V; ++v) {
            if (out_of_memory) continue;
            if (!set.ready()) {
                out_of_memory = true;
                continue;
            }
            set.begin();
            work.conns[static_cast<size_t>(v)] = walk(v, [&](int64_t g) { set.add(g); });
            nodes_of[static_cast<size_t>(v)] = set.count();
            if (!set.keep_if_smaller(kept[static_cast<size_t>(v)])) set.clear(walk_of(v));
        }
#pragma omp single
        {
            work.node_first.assign(static_cast<size_t>(V) + 1, 0);
            for (int64_t v = 0; v < V; ++v)
                work.node_first[static_cast<size_t>(v) + 1] = work.node_first[static_cast<size_t>(v)] + nodes_of[static_cast<size_t>(v)];
            s.prov_len = work.node_first[static_cast<size_t>(V)];
            try {
                if (!out_of_memory) s.m_subvolume_nodes.resize(static_cast<size_t>(s.prov_len));
            } catch (const std::exception&) {
                out_of_memory = true;
            }
        }
#pragma omp for schedule(dynamic, 1)
        for (int64_t v = 0; v < V; ++v) {
            if (out_of_memory) continue;
            int32_t* run = s.m_subvolume_nodes.data() + work.node_first[static_cast<size_t>(v)];
            KeptNodeBits& bits = kept[static_cast<size_t>(v)];
            if (!bits.empty()) {
                bits.take_sorted(run);
                continue;
            }
            if (!set.ready()) {
                out_of_memory = true;
                continue;
            }
            set.begin();
            walk(v, [&](int64_t g) { set.add(g); });
            try {
                set.take_sorted(run, walk_of(v));
            } catch (const std::exception&) {
                out_of_memory = true;
            }
        }
    }
    if (out_of_memory) {
        report_allocation_failure("m_subvolume_nodes");
        return false;
    }
    return true;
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

bool count_all_subvolumes(ConvertState& s, const DivisionWork& work) {
    log_message(LOG_INFO, "|||| set sub-volume informations start.\n");
    int64_t node_offset = 0, elem_offset = 0;
    for (int64_t v = 0; v < s.m_nvolumes; ++v) {
        const size_t i = static_cast<size_t>(v);
        const int64_t elems = work.elem_first[i + 1] - work.elem_first[i];
        const int64_t nodes = work.node_first[i + 1] - work.node_first[i];
        if (!store_count(s.m_elems_per_subvolume, v, elems, "elements") ||
            !store_count(s.m_nodes_per_subvolume, v, nodes, "nodes") ||
            !store_count(s.m_conns_per_subvolume, v, work.conns[i], "connectivity entries"))
            return false;
        node_offset += nodes;
        elem_offset += elems;
    }
    log_message(LOG_INFO, "     rank_nodes  : %d, rank_elems  : %d\n", static_cast<int>(node_offset),
                static_cast<int>(elem_offset));
    log_message(LOG_INFO, "|||| set sub-volume informations end.\n");
    return true;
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
    if (!allocate_array(s.m_elems_per_subvolume, s.m_nvolumes, "m_elems_per_subvolume")) return RC_ERROR;
    if (c.traits.structured) {
        if (static_cast<int64_t>(s.m_cell_first_node.size()) < s.m_nelements &&
            !allocate_array(s.m_cell_first_node, s.m_nelements, "connections"))
            return RC_ERROR;
        set_cell_first_nodes(s);
    }
    ElementCorners corners(c);
    if (!corners.prepare()) return RC_ERROR;
    DivisionWork work;
    {
        std::vector<int32_t> subvolume_of;
        if (!assign_elements(s, corners, subvolume_of) || !build_element_runs(s, subvolume_of, work)) return RC_ERROR;
    }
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
    return build_node_runs(s, corners, work) && count_all_subvolumes(s, work);
}
