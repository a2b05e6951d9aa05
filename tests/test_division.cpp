// The octree division: tree numbering and boxes, the leaf search, the
// grouping of layout 1, and the per-sub-volume element and node lists of
// unstructured meshes and structured grids, on states set up by hand.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "division/filter_division.h"
#include "driver/filter_convert.h"
#include "driver/validate.h"
#include "io/filter_log.h"
#include "parallel/parallel_run.h"
#include "test_support.h"

namespace {

class Division : public zt::FilterStateTest {
protected:
    // An unstructured mesh in the box (0,0,0)-(2,2,2).
    void mesh(const std::vector<float>& coords, const std::vector<int32_t>& conn, int layers) {
        ConvertState& s = state;
        s.m_coords = coords;
        s.m_nnodes = static_cast<int64_t>(coords.size() / 3);
        s.m_connections = conn;
        s.m_connectsize = static_cast<int64_t>(conn.size());
        for (int a = 0; a < 3; ++a) {
            s.m_min[a] = 0;
            s.m_max[a] = 2;
        }
        conv().pass.n_layer = layers;
        s.m_nvolumes = 1 << (3 * layers);
    }
    // A grid of d1 x d2 (x d3) nodes at the given coordinates.
    void grid(int ndim, int d1, int d2, int d3, const std::vector<float>& coords, const float lo[3],
              const float hi[3]) {
        ConvertState& s = state;
        conv().traits.structured = true;
        s.m_grid = GridShape{ndim, d1, d2, d3};
        conv().pass.n_layer = 1;
        s.m_nvolumes = 8;
        s.m_nnodes = static_cast<int64_t>(coords.size() / 3);
        s.m_coords = coords;
        for (int a = 0; a < 3; ++a) {
            s.m_min[a] = lo[a];
            s.m_max[a] = hi[a];
        }
    }
    // The grid's cells by their first corners, as the geometry phase sets
    // them up before the division.
    void cells(int64_t count) {
        state.m_nelements = count;
        state.m_cell_first_node.assign(static_cast<size_t>(count), 0);
        set_cell_first_nodes(state);
    }
};

std::vector<int32_t> ints(std::initializer_list<int32_t> v) { return v; }

TEST_F(Division, TreeIsNumberedBreadthFirstWithChildOrderBoxes) {
    const float lo[3] = {0, 0, 0}, hi[3] = {8, 4, 2};
    ASSERT_TRUE(create_tree_struct(state, 2, lo, hi));
    const ConvertState& s = state;
    ASSERT_EQ(s.m_tree_size, 73);
    EXPECT_EQ(s.m_tree[0].parent, -1);
    for (int p = 0; p < 9; ++p)
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(s.m_tree[p].child[k], 8 * p + 1 + k);
            EXPECT_EQ(s.m_tree[8 * p + 1 + k].parent, p);
        }
    EXPECT_EQ(s.m_tree[0].nchild, 8);
    EXPECT_EQ(s.m_tree[72].nchild, 0);
    // Children 0..7 of the root: LLL ULL UUL LUL LUU UUU ULU LLU.
    const int upper[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}};
    for (int k = 0; k < 8; ++k) {
        const OctreeNode& c = s.m_tree[1 + k];
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(c.min[a], upper[k][a] ? hi[a] / 2 : 0.0f) << "child " << k << " axis " << a;
            EXPECT_EQ(c.max[a], upper[k][a] ? hi[a] : hi[a] / 2) << "child " << k << " axis " << a;
        }
    }
    // Child 5 (UUU) of child 2 (UUL): x 6..8, y 3..4, z 0.5..1.
    const OctreeNode& g = s.m_tree[s.m_tree[3].child[5]];
    EXPECT_EQ(g.min[0], 6.0f);
    EXPECT_EQ(g.max[1], 4.0f);
    EXPECT_EQ(g.min[2], 0.5f);
    EXPECT_EQ(g.max[2], 1.0f);
}

TEST_F(Division, DepthZeroIsTheRootAlone) {
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    ASSERT_TRUE(create_tree_struct(state, 0, lo, hi));
    EXPECT_EQ(state.m_tree_size, 1);
    EXPECT_EQ(find_leaf(state, 0.9f, 0.1f, 5.0f), 0);
}

TEST_F(Division, LeafSearchUsesFloatMidpointsTiesLowAndClampsOutsidePoints) {
    // The midpoint of 0.1f and 0.7f is formed in single precision.
    const float lo[3] = {0.1f, 0, 0}, hi[3] = {0.7f, 2, 0};  // z is degenerate
    ASSERT_TRUE(create_tree_struct(state, 1, lo, hi));
    const float mid = (0.1f + 0.7f) / 2.0f;
    EXPECT_EQ(state.m_tree[1].max[0], mid);
    const float above = std::nextafter(mid, 1.0f);
    struct Case {
        float x, y, z;
        int child;
    } cases[] = {
        {mid, 1, 0, 0},          // on all three midplanes: child 0
        {above, 1, 0, 1},        // just above the x midplane
        {above, 1.5f, 0, 2},     // UUL
        {0.2f, 1.5f, 0, 3},      // LUL
        {-5, -5, -5, 0},         // below the box: clamped to its minimum corner
        {9, 9, 0, 2},            // beyond the maximum in x and y: upper halves
        {0.2f, 0.5f, 3, 0},      // z above a flat box clamps onto its midplane: lower half
        {0.7f, 2, 0, 2},         // the maximum corner itself
    };
    for (const Case& c : cases) EXPECT_EQ(find_leaf(state, c.x, c.y, c.z), 1 + c.child) << c.x << " " << c.y << " " << c.z;
}

TEST_F(Division, LeafNumberDigitsAreTheChildOrdersFromTheTop) {
    const float lo[3] = {0, 0, 0}, hi[3] = {4, 4, 4};
    ASSERT_TRUE(create_tree_struct(state, 2, lo, hi));
    // Child 5 (UUU) of the root, then child 3 (LUL) within it: sub-volume 5*8+3.
    EXPECT_EQ(find_leaf(state, 2.5f, 3.5f, 2.5f), 9 + 43);
}

TEST_F(Division, GroupsOfLayoutOneAreContiguousRuns) {
    struct Case {
        int64_t out_num;
        std::vector<int32_t> start, end;
    } cases[] = {
        {3, {0, 3, 6}, {2, 5, 7}},
        {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 7, 7}},
        {0, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    param.file_type = 1;
    for (const Case& c : cases) {
        state.m_nvolumes = 8;
        conv().pass.out_num = c.out_num;
        // No file count given (0): one group file per sub-volume.
        set_group_files(conv());
        ASSERT_TRUE(set_output_groups(conv(), state));
        EXPECT_EQ(state.m_vol_start, c.start) << "out_num " << c.out_num;
        EXPECT_EQ(state.m_vol_end, c.end) << "out_num " << c.out_num;
        EXPECT_TRUE(state.m_vol_num.empty());
    }
    EXPECT_EQ(conv().pass.out_num, 8);
}

// Seven nodes: octant 0, octant 1, on all midplanes, octant 5, octant 3, the
// maximum corner, and an unused one.
const std::vector<float> kNodes = {0.5f, 0.5f, 0.5f, 1.5f, 0.5f, 0.5f, 1, 1, 1,     1.5f, 1.5f,
                                   1.5f, 0.5f, 1.5f, 0.5f, 2,    2,    2,    0, 0, 0};

TEST_F(Division, ElementsGoToTheirFirstNodeAndListNodesAscending) {
    // Lines whose second node often lies in another octant.
    mesh(kNodes, {2, 4, 3, 1, 1, 6, 4, 2, 5, 3}, 1);
    state.m_element_type = ELEM_LINE;
    state.m_elemcoms = 2;
    state.m_nelements = 5;
    ASSERT_TRUE(divide_into_subvolumes(conv(), state)) << err();
    const ConvertState& s = state;
    EXPECT_EQ(s.m_elems_per_subvolume, ints({2, 1, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(s.m_nodes_per_subvolume, ints({3, 2, 0, 2, 0, 2, 0, 0}));
    EXPECT_EQ(s.m_conns_per_subvolume, ints({4, 2, 0, 2, 0, 2, 0, 0}));
    EXPECT_EQ(s.m_subvolume_elems, ints({1, 2, 0, 4, 3}));
    EXPECT_EQ(s.m_subvolume_nodes, ints({0, 2, 5, 1, 3, 2, 4, 1, 3}));
    EXPECT_EQ(s.prov_len, 9);
    EXPECT_EQ(s.prov_len_e, 5);
    // Nothing per node or element outlives the division but the lists.
    EXPECT_TRUE(s.m_node_leaf.empty() && s.m_elem_leaf.empty() && s.m_subvolume_trans.empty());
}

TEST_F(Division, SeveralElementTypesGetElementListsToo) {
    // A triangle, a line and a point.
    mesh(kNodes, {2, 4, 5, 3, 1, 6}, 1);
    state.m_several_types = 1;
    state.m_elemtypes = {ELEM_TRIANGLE, ELEM_LINE, ELEM_POINT};
    state.m_nelements = 3;
    ASSERT_TRUE(divide_into_subvolumes(conv(), state)) << err();
    const ConvertState& s = state;
    EXPECT_EQ(s.m_elems_per_subvolume, ints({1, 1, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(s.m_conns_per_subvolume, ints({2, 3, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(s.m_subvolume_elems, ints({1, 0, 2}));
    EXPECT_EQ(s.m_subvolume_nodes, ints({0, 2, 1, 3, 4, 5}));
}

TEST_F(Division, DepthZeroListsEveryUsedNodeOnce) {
    mesh(kNodes, {2, 4, 3, 1, 1, 6, 4, 2, 5, 3}, 0);
    state.m_element_type = ELEM_LINE;
    state.m_elemcoms = 2;
    state.m_nelements = 5;
    ASSERT_TRUE(divide_into_subvolumes(conv(), state)) << err();
    EXPECT_EQ(state.m_subvolume_nodes, ints({0, 1, 2, 3, 4, 5}));  // node 6 is used by no element
    EXPECT_EQ(state.m_subvolume_elems, ints({0, 1, 2, 3, 4}));
    EXPECT_EQ(state.m_conns_per_subvolume, ints({10}));
}

// The division trusts the mesh: the validation before it refuses what it
// could not divide.
TEST_F(Division, ConnectivityNamingNoNodeIsRefusedBeforeTheDivision) {
    mesh(kNodes, {2, 4, 9, 1}, 1);
    state.m_element_type = ELEM_LINE;
    state.m_elemcoms = 2;
    state.m_nelements = 2;
    EXPECT_FALSE(validate_unstructured_mesh(conv()));
    EXPECT_NE(err().find("element 2 names node 9, which does not exist (the mesh has 7 nodes).\n"), std::string::npos);
}

std::vector<float> grid_coords(int d1, int d2, int d3) {
    std::vector<float> c;
    for (int k = 0; k < d3; ++k)
        for (int j = 0; j < d2; ++j)
            for (int i = 0; i < d1; ++i) c.insert(c.end(), {float(i), float(j), float(k)});
    return c;
}

TEST_F(Division, StructuredCellsRecordTheirFirstCorner) {
    // 3D: 3 x 2 x 2 nodes, two hexahedra; the second one's first node lies
    // on the x midplane and so stays in the lower half.
    const float lo3[3] = {0, 0, 0}, hi3[3] = {2, 1, 1};
    grid(3, 3, 2, 2, grid_coords(3, 2, 2), lo3, hi3);
    cells(2);
    EXPECT_EQ(state.m_cell_first_node, ints({1, 2}));
    ASSERT_TRUE(divide_into_subvolumes(conv(), state)) << err();
    EXPECT_EQ(state.m_elems_per_subvolume[0], 2);
    EXPECT_EQ(state.m_nodes_per_subvolume[0], 12);
    EXPECT_EQ(state.m_conns_per_subvolume[0], 16);

    // 2D: 4 x 3 nodes, six quadrilaterals, split at x = 1.5 and y = 1.
    reset_convert_state(state);
    const float lo2[3] = {0, 0, 0}, hi2[3] = {3, 2, 0};
    grid(2, 4, 3, 1, grid_coords(4, 3, 1), lo2, hi2);
    cells(6);
    EXPECT_EQ(state.m_cell_first_node, ints({1, 2, 3, 5, 6, 7}));
    ASSERT_TRUE(divide_into_subvolumes(conv(), state)) << err();
    const ConvertState& s = state;
    EXPECT_EQ(s.m_elems_per_subvolume, ints({4, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.m_subvolume_elems, ints({0, 1, 3, 4, 2, 5}));
    EXPECT_EQ(s.m_subvolume_nodes, ints({0, 1, 2, 4, 5, 6, 8, 9, 10, 2, 3, 6, 7, 10, 11}));
    EXPECT_EQ(s.m_conns_per_subvolume[0], 16);
    EXPECT_EQ(s.m_conns_per_subvolume[1], 8);
}

TEST_F(Division, ThreeDimensionalFormOfAFlatGridIsRefusedBeforeTheDivision) {
    const float lo[3] = {0, 0, 0}, hi[3] = {2, 2, 0};
    grid(3, 3, 3, 1, grid_coords(3, 3, 1), lo, hi);
    state.m_nelements = 4;
    EXPECT_FALSE(validate_structured_sizes(conv()));
    EXPECT_NE(err().find("a grid of 3 x 3 x 1 nodes has 9 nodes and 0 cells, not 9 and 4.\n"), std::string::npos);
}

TEST_F(Division, DepthFromElementsPerSubvolume) {
    struct Case {
        int64_t elements, elem_ave, n_layer;
        bool given;
        int64_t expected;
    } cases[] = {
        {640, 10, 0, false, 2},                  // 640/8 = 80, 640/64 = 10
        {1000000000, 10, 0, false, 0},           // 10^9 / 8^8 is 59: no depth qualifies
        {1000000000, 10, 3, false, 3},           // ... and the given depth stays
        {640, 10, 0, true, 0},                   // an explicit n_layer line wins, even 0
        {640, 0, 1, false, 1},                   // no elem_ave: unchanged
        {5, 10, 4, false, 0},                    // few elements: one sub-volume
    };
    for (const Case& c : cases) {
        param = FilterParam{};
        state.m_nelements = c.elements;
        param.elem_ave = c.elem_ave;
        param.n_layer = c.n_layer;
        param.n_layer_given = c.given;
        conv().reset_pass();
        derive_n_layer(conv());
        EXPECT_EQ(conv().pass.n_layer, c.expected) << c.elements << " elements, elem_ave " << c.elem_ave;
    }
}

// The lists of a random mesh, against the plain algorithm: for each
// sub-volume, scan every element for those of its leaf, mark their nodes,
// then scan every node in ascending order.  The node numbers are scattered
// (sorted node sets), close together (scanned node sets) or so close that
// the counting pass's bits are kept for the second pass, and the division
// runs on 1, 2 and 4 threads with every loop parallel.
TEST_F(Division, RandomMeshesMatchThePlainPerSubvolumeScan) {
    std::mt19937 rng(7);
    zt::ParallelLoops every_loop;
    struct Run {
        bool several;
        int threads;
        int node_count;
    } runs[] = {{false, 1, 500}, {true, 1, 500}, {false, 2, 500}, {true, 4, 500}, {false, 4, 20000}, {true, 2, 20000}, {false, 2, 2000}};
    for (const Run& run : runs) {
        const bool several = run.several;
        every_loop.threads(run.threads);
        reset_convert_state(state);
        state.m_several_types = several;
        const int N = run.node_count, E = 400;
        std::vector<float> coords;
        std::uniform_int_distribution<int> cell(0, 8);  // quarter steps: many nodes on dividing planes
        for (int i = 0; i < 3 * N; ++i) coords.push_back(0.25f * static_cast<float>(cell(rng)));
        const int types[4] = {ELEM_LINE, ELEM_TRIANGLE, ELEM_TETRA, ELEM_HEXA};
        std::vector<int32_t> conn;
        std::vector<int8_t> elemtypes;
        std::uniform_int_distribution<int> node(1, N), type(0, 3);
        for (int e = 0; e < E; ++e) {
            const int t = several ? types[type(rng)] : ELEM_TETRA;
            elemtypes.push_back(static_cast<int8_t>(t));
            for (int c = 0; c < element_node_count(t); ++c) conn.push_back(node(rng));
        }
        mesh(coords, conn, 2);
        state.m_nelements = E;
        state.m_elemtypes = elemtypes;
        state.m_element_type = ELEM_TETRA;
        state.m_elemcoms = 4;
        ASSERT_TRUE(divide_into_subvolumes(conv(), state)) << err();
        const ConvertState& s = state;

        std::vector<int32_t> nodes, elems, nodes_per, elems_per, conns_per;
        for (int v = 0; v < 64; ++v) {
            const int leaf = static_cast<int>(s.m_tree_size) - 64 + v;
            std::vector<bool> mark(N, false);
            int count = 0, conns = 0;
            for (int64_t e = 0, at = 0; e < E; at += element_node_count(elemtypes[e]), ++e) {
                const float* p = &coords[3 * static_cast<size_t>(conn[at] - 1)];
                if (find_leaf(state, p[0], p[1], p[2]) != leaf) continue;
                elems.push_back(static_cast<int32_t>(e));
                ++count;
                for (int c = 0; c < element_node_count(elemtypes[e]); ++c, ++conns) mark[conn[at + c] - 1] = true;
            }
            int local = 0;
            for (int g = 0; g < N; ++g)
                if (mark[g]) {
                    nodes.push_back(g);
                    ++local;
                }
            nodes_per.push_back(local);
            elems_per.push_back(count);
            conns_per.push_back(conns);
        }
        EXPECT_EQ(s.m_subvolume_nodes, nodes) << "several types: " << several << ", threads " << run.threads;
        EXPECT_EQ(s.m_subvolume_elems, elems);
        EXPECT_EQ(s.m_nodes_per_subvolume, nodes_per);
        EXPECT_EQ(s.m_elems_per_subvolume, elems_per);
        EXPECT_EQ(s.m_conns_per_subvolume, conns_per);
    }
}

// Processes played by threads of this test: the collective calls meet at a
// barrier, each process's part is read from the others' tables.
class ThreadProcesses final : public ParallelRun {
public:
    struct Shared {
        explicit Shared(int n) : size(n), meet(n), flags(static_cast<size_t>(n)), tables(static_cast<size_t>(n)) {}
        int size;
        std::barrier<> meet;
        std::vector<int> flags;
        std::vector<void*> tables;
    };
    ThreadProcesses(Shared& shared, int rank) : shared_(shared), rank_(rank) {}
    int rank() const override { return rank_; }
    int size() const override { return shared_.size; }
    bool all_ok(bool ok) override { return reduce(ok ? 1 : 0, [](int a, int b) { return a && b; }) != 0; }
    int first_failed(bool failed) override {
        return reduce(failed ? rank_ : shared_.size, [](int a, int b) { return std::min(a, b); });
    }
    void merge_disjoint(std::vector<uint32_t>&) override { ADD_FAILURE() << "not used by the division"; }
    void gather_parts(void* data, const std::vector<int64_t>& part_bytes) override {
        shared_.tables[static_cast<size_t>(rank_)] = data;
        shared_.meet.arrive_and_wait();
        for (int r = 0; r < shared_.size; ++r)
            if (r != rank_)
                std::memcpy(static_cast<char*>(data) + part_bytes[static_cast<size_t>(r)],
                            static_cast<const char*>(shared_.tables[static_cast<size_t>(r)]) + part_bytes[static_cast<size_t>(r)],
                            static_cast<size_t>(part_bytes[static_cast<size_t>(r) + 1] - part_bytes[static_cast<size_t>(r)]));
        shared_.meet.arrive_and_wait();
    }
    void sum(std::vector<int64_t>& values) override {
        shared_.tables[static_cast<size_t>(rank_)] = &values;
        shared_.meet.arrive_and_wait();
        std::vector<int64_t> total(values.size(), 0);
        for (int r = 0; r < shared_.size; ++r) {
            const auto& theirs = *static_cast<const std::vector<int64_t>*>(shared_.tables[static_cast<size_t>(r)]);
            for (size_t i = 0; i < total.size(); ++i) total[i] += theirs[i];
        }
        shared_.meet.arrive_and_wait();
        values = std::move(total);
        shared_.meet.arrive_and_wait();
    }
    void exchange(const char* send, const std::vector<int64_t>& send_bytes, std::vector<int64_t>& received_bytes,
                  const ReceiveRoom& room) override {
        struct Out {
            const char* send;
            const std::vector<int64_t>* bytes;
        } mine{send, &send_bytes};
        shared_.tables[static_cast<size_t>(rank_)] = &mine;
        shared_.meet.arrive_and_wait();
        received_bytes.assign(static_cast<size_t>(shared_.size), 0);
        std::vector<const char*> from(static_cast<size_t>(shared_.size));
        int64_t total = 0;
        for (int r = 0; r < shared_.size; ++r) {
            const Out& theirs = *static_cast<const Out*>(shared_.tables[static_cast<size_t>(r)]);
            int64_t at = 0;
            for (int q = 0; q < rank_; ++q) at += (*theirs.bytes)[static_cast<size_t>(q)];
            from[static_cast<size_t>(r)] = theirs.send + at;
            received_bytes[static_cast<size_t>(r)] = (*theirs.bytes)[static_cast<size_t>(rank_)];
            total += received_bytes[static_cast<size_t>(r)];
        }
        char* to = room(total);
        for (int r = 0; r < shared_.size; ++r) {
            if (received_bytes[static_cast<size_t>(r)] > 0)
                std::memcpy(to, from[static_cast<size_t>(r)],
                            static_cast<size_t>(received_bytes[static_cast<size_t>(r)]));
            to += received_bytes[static_cast<size_t>(r)];
        }
        shared_.meet.arrive_and_wait();
    }

private:
    template <typename Op>
    int reduce(int mine, Op op) {
        shared_.flags[static_cast<size_t>(rank_)] = mine;
        shared_.meet.arrive_and_wait();
        int all = shared_.flags[0];
        for (int r = 1; r < shared_.size; ++r) all = op(all, shared_.flags[static_cast<size_t>(r)]);
        shared_.meet.arrive_and_wait();
        return all;
    }
    Shared& shared_;
    int rank_;
};

// Several processes share the division: each ends with the division one
// process makes alone, also with fewer sub-volumes than processes.  A stage
// that fails on one process fails the division on every process, each
// stopping at the same point (a process that went on would wait forever).
TEST_F(Division, ProcessesThatShareTheWorkEndWithTheDivisionOfOne) {
    std::mt19937 rng(7);
    const int N = 3000, E = 2000;
    std::vector<float> coords;
    std::uniform_real_distribution<float> at(0, 2);
    for (int i = 0; i < 3 * N; ++i) coords.push_back(at(rng));
    std::vector<int32_t> conn;
    std::uniform_int_distribution<int> node(1, N);
    for (int e = 0; e < 4 * E; ++e) conn.push_back(node(rng));
    for (int layers : {1, 2}) {
        SCOPED_TRACE(layers);
        reset_convert_state(state);
        mesh(coords, conn, layers);
        state.m_nelements = E;
        state.m_element_type = ELEM_TETRA;
        state.m_elemcoms = 4;
        const ConvertState mesh_only = state;
        ASSERT_TRUE(divide_into_subvolumes(conv(), state)) << err();
        for (int processes : {3, 11}) {
            // fail_stage -1: none fails; else that stage (from 0) fails on process 1.
            for (int fail_stage = -1; fail_stage < 4; ++fail_stage) {
                SCOPED_TRACE(testing::Message() << processes << " processes, failing stage " << fail_stage);
                ThreadProcesses::Shared shared(processes);
                std::vector<ConvertState> states(static_cast<size_t>(processes), mesh_only);
                std::vector<int> results(static_cast<size_t>(processes), -1);
                std::vector<std::thread> threads;
                for (int r = 0; r < processes; ++r)
                    threads.emplace_back([&, r] {
                        ThreadProcesses mine(shared, r);
                        Conversion c(param, states[static_cast<size_t>(r)]);
                        c.pass.n_layer = layers;
                        c.parallel = &mine;
                        int stage = 0;
                        const auto run_stage = [&](const auto& part) {
                            const bool ok = part() && !(r == 1 && stage == fail_stage);
                            ++stage;
                            return mine.all_ok(ok);
                        };
                        results[static_cast<size_t>(r)] =
                            static_cast<bool>(divide_into_subvolumes(c, c.state, {}, run_stage));
                    });
                for (std::thread& t : threads) t.join();
                for (int r = 0; r < processes; ++r) {
                    const ConvertState& s = states[static_cast<size_t>(r)];
                    EXPECT_EQ(results[static_cast<size_t>(r)], fail_stage < 0) << "process " << r;
                    if (fail_stage >= 0) continue;
                    EXPECT_EQ(s.m_subvolume_nodes, state.m_subvolume_nodes) << "process " << r;
                    EXPECT_EQ(s.m_subvolume_elems, state.m_subvolume_elems) << "process " << r;
                    EXPECT_EQ(s.m_nodes_per_subvolume, state.m_nodes_per_subvolume) << "process " << r;
                    EXPECT_EQ(s.m_elems_per_subvolume, state.m_elems_per_subvolume) << "process " << r;
                    EXPECT_EQ(s.m_conns_per_subvolume, state.m_conns_per_subvolume) << "process " << r;
                }
            }
        }
    }
}

}  // namespace
