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
//
// Several processes share the leaf search (a part of the elements each)
// and the node runs (a part of the sub-volumes each, cut by their element
// counts); the stages in between put the parts together on every process
// (ParallelRun::gather_parts), and each builds the element runs, which need
// every element's sub-volume, on its own.
#include "division/filter_division.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "core/convert_state.h"
#include "core/element_corners.h"
#include "core/filter_param.h"
#include "division/subvolume_nodes.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "parallel/parallel_work.h"
#include "parallel/work_share.h"

namespace {

// Child order of the halves, indexed [upper z][upper y][upper x].
constexpr int kChildOfHalves[2][2][2] = {{{0, 1}, {3, 2}}, {{7, 6}, {4, 5}}};
// Whether child k takes the upper half along x, y and z.
constexpr bool kUpperHalf[8][3] = {{false, false, false}, {true, false, false}, {true, true, false},
                                   {false, true, false},  {false, true, true},  {true, true, true},
                                   {true, false, true},   {false, false, true}};

float midpoint(float lo, float hi) {
    const float sum = lo + hi;  // the sum is formed in single precision
    return sum / 2.0f;
}

int64_t first_leaf(const SubvolumeState& d) { return d.m_tree_size - d.m_nvolumes; }

// What the stages of the division hand on to each other.  Each process
// computes its part of some tables (its elements' sub-volumes, its
// sub-volumes' node counts and node runs); the exchange after the stage
// puts the parts together on every process.
struct DivisionWork {
    explicit DivisionWork(const PassView& c) : corners(c) {}

    ElementCorners corners;
    int processes = 1, rank = 0;
    std::vector<int64_t> element_parts;    // process r's elements: [element_parts[r], element_parts[r + 1])
    std::vector<int64_t> subvolume_parts;  // process r's sub-volumes, likewise
    std::vector<int32_t> subvolume_of;     // the sub-volume of every element
    std::vector<int64_t> elem_first;       // V + 1 entries: where each element run starts
    std::vector<int64_t> sizes;            // 2 per sub-volume: distinct nodes, connectivity entries
    std::vector<KeptNodeBits> kept;        // the first pass's bits, where they are kept
    std::vector<int64_t> node_first;       // V + 1 entries: where each node run starts
    std::vector<int64_t> exchanged;        // the bytes of each process's part in the next exchange

    [[nodiscard]] int64_t nodes_of(int64_t v) const { return sizes[2 * static_cast<size_t>(v)]; }
    [[nodiscard]] int64_t conns_of(int64_t v) const { return sizes[2 * static_cast<size_t>(v) + 1]; }
    [[nodiscard]] int64_t first_subvolume() const { return subvolume_parts[static_cast<size_t>(rank)]; }
    [[nodiscard]] int64_t subvolume_end() const { return subvolume_parts[static_cast<size_t>(rank) + 1]; }
    // The next exchange: the processes' parts (entry bounds) of a table of
    // `entry_bytes` per entry.
    void exchange_parts(const std::vector<int64_t>& parts, int64_t entry_bytes) {
        exchanged.resize(parts.size());
        for (size_t r = 0; r < parts.size(); ++r) exchanged[r] = parts[r] * entry_bytes;
    }
};

// Contiguous parts of [0, n), one per process (processes + 1 bounds), with
// about equal sums of the weights if given; with fewer items than
// processes the last processes get none.
std::vector<int64_t> process_parts(int64_t n, int processes, const std::vector<int64_t>& weights = {}) {
    std::vector<int64_t> bounds = split_range(n, std::clamp<int64_t>(n, 1, processes), weights);
    bounds.resize(static_cast<size_t>(processes) + 1, n);
    return bounds;
}

// The sub-volume (from 0) of the elements [begin, end): the leaf of each
// one's first node.  The leaf of a node's coordinates (its row of m_coords)
// is searched once and kept (leaf_of_row, 0 = not searched yet; the root,
// the only node numbered 0, is a leaf only when the tree has no layers,
// where the search costs nothing).  Threads that meet the same row store
// the same leaf, through relaxed atomic accesses.
bool assign_elements(const MeshState& s, const SubvolumeState& d, const ElementCorners& corners, int64_t begin,
                     int64_t end, std::vector<int32_t>& subvolume_of) {
    std::vector<int32_t> leaf_of_row;
    if (!allocate_array(leaf_of_row, row_count(s), "m_octree")) return false;
    const int64_t base = first_leaf(d);
    const int team = team_for(end - begin);
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int64_t e = begin; e < end; ++e) {
        const int64_t g = node_row(s, corners.first_corner(e));
        std::atomic_ref<int32_t> cached(leaf_of_row[static_cast<size_t>(g)]);
        int32_t leaf = cached.load(std::memory_order_relaxed);
        if (leaf == 0) {
            const float* p = &s.m_coords[3 * static_cast<size_t>(g)];
            leaf = find_leaf(d, p[0], p[1], p[2]);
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
bool build_element_runs(const MeshState& s, SubvolumeState& d, DivisionWork& work) {
    const std::vector<int32_t>& subvolume_of = work.subvolume_of;
    const int64_t V = d.m_nvolumes, E = s.m_nelements;
    const int threads = V * worker_threads() <= E ? team_for(E) : 1;
    std::vector<int64_t> counts;  // counts[t * V + v]: elements of sub-volume v in share t
    if (!allocate_array(counts, int64_t{threads} * V, "m_subvolume_elems", int64_t{0}) ||
        !allocate_array(d.m_subvolume_elems, E, "m_subvolume_elems"))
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
                d.m_elems_per_subvolume[static_cast<size_t>(v)] =
                    static_cast<int32_t>(at - work.elem_first[static_cast<size_t>(v)]);
            }
            work.elem_first[static_cast<size_t>(V)] = at;
        }
        for (int64_t e = begin; e < end; ++e)
            d.m_subvolume_elems[static_cast<size_t>(count[subvolume_of[static_cast<size_t>(e)]]++)] =
                static_cast<int32_t>(e);
    }
    d.prov_len_e = E;
    return true;
}

// Calls visit(g) for every corner of sub-volume v's elements; returns their
// number.
template <typename Visit>
int64_t walk_corners(const SubvolumeState& d, const DivisionWork& work, int64_t v, Visit&& visit) {
    int64_t entries = 0;
    int64_t g[kMaxElementNodes];
    const int32_t* elems = d.m_subvolume_elems.data();
    const int64_t end = work.elem_first[static_cast<size_t>(v) + 1];
    if (const PackedInt32* connections = work.corners.uniform_connections()) {
        const int64_t count = work.corners.count();
        for (int64_t e = work.elem_first[static_cast<size_t>(v)]; e < end; ++e) {
            if (e + ElementCorners::kPrefetchAhead < end)
                ElementCorners::prefetch(connections + elems[e + ElementCorners::kPrefetchAhead] * count);
            const PackedInt32* entry = connections + elems[e] * count;
            for (int64_t k = 0; k < count; ++k) visit(int64_t{entry[k]} - 1);
        }
        return count * (end - work.elem_first[static_cast<size_t>(v)]);
    }
    for (int64_t e = work.elem_first[static_cast<size_t>(v)]; e < end; ++e) {
        work.corners.prefetch_ahead(elems, e, end);
        const int n = work.corners.corners(elems[e], g);
        for (int k = 0; k < n; ++k) visit(g[k]);
        entries += n;
    }
    return entries;
}

// The node runs of this process's sub-volumes are found in two passes, the
// sub-volumes shared out among the threads, each thread with a node set of
// its own (made only by the threads that get a sub-volume: there may be
// fewer sub-volumes than threads).  The first pass counts every sub-volume's
// distinct nodes and connectivity entries; the second, once the runs'
// places are known, writes the runs there in ascending order.  Where the
// first pass's bits of a sub-volume take less room than its run would
// (close node numbers, few and large sub-volumes), they are kept and the
// second pass only scans them; the others' corners are walked again.
// (Keeping every run instead would hold the runs twice at once.)
template <typename EachSubvolume>
bool for_own_subvolumes(const MeshState& s, const DivisionWork& work, EachSubvolume&& each) {
    const int64_t first = work.first_subvolume(), end = work.subvolume_end();
    const int threads = end - first > 1 ? team_for(s.m_connectsize + s.m_nelements) : 1;
    std::atomic<bool> out_of_memory{false};
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        DistinctNodes set(s.m_nnodes);
#pragma omp for schedule(dynamic, 1)
        for (int64_t v = first; v < end; ++v) {
            if (out_of_memory) continue;
            try {
                if (!each(set, v)) out_of_memory = true;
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

bool count_own_nodes(const MeshState& s, const SubvolumeState& d, DivisionWork& work) {
    return for_own_subvolumes(s, work, [&](DistinctNodes& set, int64_t v) {
        if (!set.ready()) return false;
        set.begin();
        const size_t i = 2 * static_cast<size_t>(v);
        set.add_all([&](auto&& visit) { work.sizes[i + 1] = walk_corners(d, work, v, visit); });
        work.sizes[i] = set.count();
        if (!set.keep_if_smaller(work.kept[static_cast<size_t>(v)]))
            set.clear([&](auto&& visit) { walk_corners(d, work, v, visit); });
        return true;
    });
}

bool place_own_nodes(const MeshState& s, SubvolumeState& d, DivisionWork& work) {
    return for_own_subvolumes(s, work, [&](DistinctNodes& set, int64_t v) {
        int32_t* run = d.m_subvolume_nodes.data() + work.node_first[static_cast<size_t>(v)];
        KeptNodeBits& bits = work.kept[static_cast<size_t>(v)];
        if (!bits.empty()) {
            bits.take_sorted(run);
            return true;
        }
        if (!set.ready()) return false;
        set.begin();
        set.add_all([&](auto&& visit) { walk_corners(d, work, v, visit); });
        set.take_sorted(run, [&](auto&& visit) { walk_corners(d, work, v, visit); });
        return true;
    });
}

// Where nodes share rows: the row of every entry of the node runs, for the
// writers' gathers.
bool set_subvolume_rows(const MeshState& s, SubvolumeState& d) {
    if (s.m_node_rows.empty()) {
        release_array(d.m_subvolume_rows);
        return true;
    }
    const int64_t n = static_cast<int64_t>(d.m_subvolume_nodes.size());
    if (!allocate_array(d.m_subvolume_rows, n, "m_subvolume_nodes")) return false;
    const int32_t* nodes = d.m_subvolume_nodes.data();
    const int32_t* rows = s.m_node_rows.data();
    int32_t* out = d.m_subvolume_rows.data();
    const int team = team_for(n);
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int64_t i = 0; i < n; ++i) out[i] = rows[nodes[i]];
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

// The counts of every sub-volume; their totals go to the log unless the
// process holds only a part of the mesh (the held mesh logs the totals of
// the whole once every process's counts are put together).
bool count_all_subvolumes(const MeshState& s, SubvolumeState& d, const DivisionWork& work) {
    const bool whole = !s.m_whole.held_in_part;
    if (whole) log_message(LOG_INFO, "|||| set sub-volume informations start.\n");
    for (int64_t v = 0; v < d.m_nvolumes; ++v) {
        const size_t i = static_cast<size_t>(v);
        const int64_t elems = work.elem_first[i + 1] - work.elem_first[i];
        const int64_t nodes = work.node_first[i + 1] - work.node_first[i];
        if (!store_count(d.m_elems_per_subvolume, v, elems, "elements") ||
            !store_count(d.m_nodes_per_subvolume, v, nodes, "nodes") ||
            !store_count(d.m_conns_per_subvolume, v, work.conns_of(v), "connectivity entries"))
            return false;
    }
    if (whole) log_subvolume_totals(d, false);
    return true;
}

// Stage 1: the tree, the tables of the sub-volumes, and the sub-volume of
// this process's elements.
bool assign_own_elements(const PassView& c, SubvolumeState& d, DivisionWork& work) {
    const MeshState& s = c.state;
    if (!create_tree_struct(d, c.pass.n_layer, s.m_min, s.m_max)) {
        log_message(LOG_ERROR, "create_tree_struct error.\n");
        return false;
    }
    if (c.param.file_type == 1 && !set_output_groups(c, d)) return false;
    if (!allocate_array(d.m_elems_per_subvolume, d.m_nvolumes, "m_elems_per_subvolume")) return false;
    if (!work.corners.prepare()) return false;
    if (!allocate_array(work.subvolume_of, s.m_nelements, "m_octree")) return false;
    work.element_parts = process_parts(s.m_nelements, work.processes);
    work.exchange_parts(work.element_parts, sizeof(int32_t));
    const size_t r = static_cast<size_t>(work.rank);
    return assign_elements(s, d, work.corners, work.element_parts[r], work.element_parts[r + 1], work.subvolume_of);
}

// Stage 2: the element runs of every sub-volume, and the node and
// connectivity counts of this process's sub-volumes.
bool count_own_subvolumes(const PassView& c, SubvolumeState& d, const std::function<Status()>& elements_placed,
                          DivisionWork& work) {
    const MeshState& s = c.state;
    if (!build_element_runs(s, d, work)) return false;
    release_array(work.subvolume_of);
    if (elements_placed && !elements_placed()) return false;
    const int64_t V = d.m_nvolumes;
    const char* counts_name = "m_nodes_per_subvolume";
    if (!allocate_array(d.m_nodes_per_subvolume, V, counts_name) ||
        !allocate_array(d.m_conns_per_subvolume, V, counts_name) ||
        !allocate_array(work.sizes, 2 * V, counts_name, int64_t{0}))
        return false;
    // The processes' parts hold about equal numbers of elements.
    std::vector<int64_t> weights(d.m_elems_per_subvolume.begin(), d.m_elems_per_subvolume.end());
    work.subvolume_parts = process_parts(V, work.processes, weights);
    work.exchange_parts(work.subvolume_parts, 2 * sizeof(int64_t));
    work.kept.resize(static_cast<size_t>(V));
    return count_own_nodes(s, d, work);
}

// Stage 3: where every node run starts, and this process's runs.
bool place_own_subvolumes(const MeshState& s, SubvolumeState& d, DivisionWork& work) {
    const int64_t V = d.m_nvolumes;
    work.node_first.assign(static_cast<size_t>(V) + 1, 0);
    for (int64_t v = 0; v < V; ++v)
        work.node_first[static_cast<size_t>(v) + 1] = work.node_first[static_cast<size_t>(v)] + work.nodes_of(v);
    d.prov_len = work.node_first[static_cast<size_t>(V)];
    if (!allocate_array(d.m_subvolume_nodes, d.prov_len, "m_subvolume_nodes")) return false;
    std::vector<int64_t> run_parts(work.subvolume_parts.size());
    for (size_t r = 0; r < run_parts.size(); ++r)
        run_parts[r] = work.node_first[static_cast<size_t>(work.subvolume_parts[r])];
    work.exchange_parts(run_parts, sizeof(int32_t));
    return place_own_nodes(s, d, work);
}

}  // namespace

Status create_tree_struct(SubvolumeState& d, int64_t n_layer, const float min[3], const float max[3]) {
    const int64_t layers = std::max<int64_t>(n_layer, 0);
    if (layers > kMaxOctreeDepth) {
        log_message(LOG_ERROR, "n_layer %lld is too deep: at most %lld layers (8^%lld sub-volumes) are supported.\n",
                    static_cast<long long>(n_layer), static_cast<long long>(kMaxOctreeDepth),
                    static_cast<long long>(kMaxOctreeDepth));
        return RC_ERROR;
    }
    int64_t size = 0;
    for (int64_t i = 0, level = 1; i <= layers; ++i, level *= 8) size += level;
    if (!allocate_array(d.m_tree, size, "tree", OctreeNode{})) return RC_ERROR;
    d.m_tree_size = size;
    d.m_tree_depth = layers;

    OctreeNode& root = d.m_tree[0];
    std::copy(min, min + 3, root.min);
    std::copy(max, max + 3, root.max);
    root.parent = -1;
    // Breadth-first: the nodes are taken first in, first out, which is
    // simply their numbering order, and each gets the next eight indices.
    int64_t next = 1;
    for (int64_t p = 0; next < size; ++p) {
        OctreeNode& parent = d.m_tree[p];
        parent.nchild = 8;
        const float mid[3] = {midpoint(parent.min[0], parent.max[0]), midpoint(parent.min[1], parent.max[1]),
                              midpoint(parent.min[2], parent.max[2])};
        for (int k = 0; k < 8; ++k, ++next) {
            parent.child[k] = static_cast<int>(next);
            OctreeNode& child = d.m_tree[next];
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

int find_leaf(const SubvolumeState& d, float x, float y, float z) {
    if (d.m_tree.empty()) return 0;
    const OctreeNode& root = d.m_tree[0];
    // A point outside the box lands where its position clamped to the box
    // would (and a NaN coordinate in the lower half).
    const float p[3] = {std::min(std::max(x, root.min[0]), root.max[0]),
                        std::min(std::max(y, root.min[1]), root.max[1]),
                        std::min(std::max(z, root.min[2]), root.max[2])};
    int node = 0;
    for (int64_t l = 0; l < d.m_tree_depth; ++l) {
        const OctreeNode& t = d.m_tree[node];
        const bool ux = p[0] > midpoint(t.min[0], t.max[0]);
        const bool uy = p[1] > midpoint(t.min[1], t.max[1]);
        const bool uz = p[2] > midpoint(t.min[2], t.max[2]);
        node = t.child[kChildOfHalves[uz][uy][ux]];
    }
    return node;
}

Status set_output_groups(const PassView& c, SubvolumeState& d) {
    const int64_t groups = c.pass.out_num;
    if (groups < 0 || groups > INT32_MAX) {
        log_message(LOG_ERROR, "the number of output files (%lld) must lie between 1 and %d.\n",
                    static_cast<long long>(groups), INT32_MAX);
        return RC_ERROR;
    }
    const char* name = "m_vol_num";
    if (!allocate_array(d.m_vol_num, groups, name) || !allocate_array(d.m_vol_start, groups, name) ||
        !allocate_array(d.m_vol_end, groups, name))
        return RC_ERROR;
    // Sub-volume v counts for file v mod groups: the first V mod groups
    // files get one more than the others.
    const int64_t V = d.m_nvolumes;
    for (int64_t i = 0; i < groups; ++i) d.m_vol_num[i] = static_cast<int32_t>(V / groups + (i < V % groups ? 1 : 0));
    for (int64_t i = 0; i < groups; ++i) {
        d.m_vol_start[i] = i == 0 ? 0 : d.m_vol_end[i - 1] + 1;
        d.m_vol_end[i] = d.m_vol_start[i] + d.m_vol_num[i] - 1;
    }
    release_array(d.m_vol_num);
    return RC_OK;
}

Status resize_node_lists(SubvolumeState& d, int64_t n) {
    if (!realloc_work(d, n)) {
        log_message(LOG_ERROR, "realloc_work error.\n");
        return RC_ERROR;
    }
    d.prov_len = n;
    return RC_OK;
}

Status realloc_work(SubvolumeState& d, int64_t n) {
    const size_t size = static_cast<size_t>(std::max<int64_t>(n, 0));
    // Keeps the entries there are, and holds no more room than n entries.
    auto resize = [size](std::vector<int32_t>& list, const char* name) -> Status {
        try {
            list.resize(size);
            list.shrink_to_fit();
            return RC_OK;
        } catch (const std::bad_alloc&) {
            report_allocation_failure(name);
            return RC_ERROR;
        }
    };
    return resize(d.m_subvolume_nodes, "m_subvolume_nodes") && resize(d.m_subvolume_trans, "m_subvolume_trans");
}

void set_node_in_subvolume(SubvolumeState& d, int64_t count, int64_t node_offset) {
    for (int64_t i = node_offset; i < node_offset + count; ++i)
        d.m_nodes_trans[d.m_subvolume_nodes[i]] = d.m_subvolume_trans[i];
}

Status divide_into_subvolumes(const PassView& c, SubvolumeState& d, const std::function<Status()>& elements_placed,
                              const DivisionStageRunner& run_stage) {
    ParallelRun& processes = *c.parallel;
    const auto stage = [&](const std::function<bool()>& part) { return run_stage ? run_stage(part) : part(); };
    DivisionWork work(c);
    work.processes = processes.size();
    work.rank = processes.rank();
    // Every process reaches each exchange or none does: a stage that fails
    // on one process fails on all of them.
    if (!stage([&] { return assign_own_elements(c, d, work); })) return RC_ERROR;
    processes.gather_parts(work.subvolume_of.data(), work.exchanged);
    if (!stage([&] { return count_own_subvolumes(c, d, elements_placed, work); })) return RC_ERROR;
    processes.gather_parts(work.sizes.data(), work.exchanged);
    if (!stage([&] { return place_own_subvolumes(c.state, d, work); })) return RC_ERROR;
    processes.gather_parts(d.m_subvolume_nodes.data(), work.exchanged);
    return stage([&] { return count_all_subvolumes(c.state, d, work) && set_subvolume_rows(c.state, d); });
}

void log_subvolume_totals(const SubvolumeState& d, bool with_start) {
    int64_t nodes = 0, elems = 0;
    for (int64_t v = 0; v < d.m_nvolumes; ++v) {
        nodes += d.m_nodes_per_subvolume[static_cast<size_t>(v)];
        elems += d.m_elems_per_subvolume[static_cast<size_t>(v)];
    }
    if (with_start) log_message(LOG_INFO, "|||| set sub-volume informations start.\n");
    log_message(LOG_INFO, "     rank_nodes  : %d, rank_elems  : %d\n", static_cast<int>(nodes),
                static_cast<int>(elems));
    log_message(LOG_INFO, "|||| set sub-volume informations end.\n");
}
