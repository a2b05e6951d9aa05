// Test fixture of the writer tests: builds a converted data set's state by
// hand (mesh, sub-volume lists, values) and runs the writers on it, with the
// log and error files in a temporary directory.
#pragma once

#include <algorithm>
#include <cfloat>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "driver/filter_convert.h"
#include "io/filter_log.h"
#include "test_support.h"
#include "write/filter_writers.h"
#include "write/filter_writers_private.h"

namespace zt {

// A small data set: nodes, elements (unstructured with one node count, or
// the cells of a structured grid), the elements of each sub-volume and a
// value formula.
struct DataSet {
    int64_t nnodes = 0;
    std::vector<float> coords;                  // 3 per node
    std::vector<int32_t> connections;           // unstructured, from 1
    int32_t elemcoms = 4;
    int8_t element_type = ELEM_TETRA;
    std::vector<int8_t> elemtypes;              // optional per-element types
    bool structured = false;
    int64_t dims[3] = {1, 1, 1};
    std::vector<int32_t> cell_first_node;       // structured, from 1
    std::vector<std::vector<int32_t>> subvolume_elems;  // per sub-volume, ascending
    int32_t nkinds = 1;
    std::vector<int32_t> veclen = {1};
    std::function<float(int64_t node, int kind, int step)> value = [](int64_t n, int k, int s) {
        return static_cast<float>(1000 * s + 10 * n + k);
    };

    int64_t nelements() const {
        if (structured) return static_cast<int64_t>(cell_first_node.size());
        if (!elemtypes.empty()) return static_cast<int64_t>(elemtypes.size());
        return static_cast<int64_t>(connections.size()) / elemcoms;
    }
    // Global node numbers (from 1) of element e.
    std::vector<int64_t> nodes_of(int64_t e) const {
        std::vector<int64_t> g;
        if (structured) {
            const int64_t o = cell_first_node[e], d1 = dims[0], d12 = dims[0] * dims[1];
            for (int64_t c : {o, o + 1, o + d1 + 1, o + d1}) g.push_back(c);
            if (dims[2] > 1)
                for (int64_t c : {o, o + 1, o + d1 + 1, o + d1}) g.push_back(c + d12);
        } else if (!elemtypes.empty()) {
            int64_t start = 0;
            for (int64_t i = 0; i < e; ++i) start += element_node_count(elemtypes[i]);
            for (int i = 0; i < element_node_count(elemtypes[e]); ++i) g.push_back(connections[start + i]);
        } else {
            for (int i = 0; i < elemcoms; ++i) g.push_back(connections[e * elemcoms + i]);
        }
        return g;
    }
};

// Node coordinates that tell nodes apart: node g (from 0) at (g, 10 g, 100 g) + base.
inline std::vector<float> line_coords(int64_t n, float base = 0) {
    std::vector<float> c;
    for (int64_t g = 0; g < n; ++g) {
        c.push_back(base + g);
        c.push_back(base + 10.0f * g);
        c.push_back(base + 100.0f * g);
    }
    return c;
}

// Octree depth from the sub-volume count (1, 8, 64).
inline int64_t tree_size_for(int V) {
    int64_t size = 0, level = 1;
    while (level <= V) {
        size += level;
        level *= 8;
    }
    return size;
}

class WriterTest : public FilterStateTest {
protected:
    void SetUp() override {
        FilterStateTest::SetUp();
        param.out_dir = dir.str();
        param.out_prefix = "case";
        param.start_step = 1;
        param.end_step = 1;
        conv().reset_pass();
    }

    // The elements' records for write_geom / set_geom, for the mesh as it
    // stands now.
    const writers::CellRecords& records() {
        records_ = std::make_unique<writers::CellRecords>(conv());
        EXPECT_TRUE(records_->prepare());
        return *records_;
    }

    std::string out(const std::string& name) const { return read_file(dir / name); }
    std::vector<int32_t> ints(const std::string& name) const { return ints_of(out(name)); }
    std::vector<float> floats(const std::string& name) const { return floats_of(out(name)); }

    // Fills the mesh, the division's per-sub-volume tables (node lists in
    // ascending order with local numbers 1, 2, ...), node-extent leaf boxes
    // and the component layout.
    void apply(const DataSet& ds) {
        ConvertState& s = state;
        const int V = static_cast<int>(ds.subvolume_elems.size());
        s.m_nnodes = ds.nnodes;
        s.m_coords = ds.coords;
        s.m_nelements = ds.nelements();
        s.m_element_type = ds.element_type;
        conv().traits.structured = ds.structured;
        if (ds.structured) {
            s.m_grid = GridShape{ds.dims[2] > 1 ? 3 : 2, ds.dims[0], ds.dims[1], ds.dims[2]};
            s.m_cell_first_node = ds.cell_first_node;
            s.m_connections.clear();
        } else {
            s.m_connections = ds.connections;
            s.m_connectsize = static_cast<int64_t>(ds.connections.size());
            s.m_elemcoms = ds.elemcoms;
            s.m_elemtypes = ds.elemtypes;
            s.m_cell_first_node.clear();
        }
        s.m_nvolumes = V;
        s.m_tree_size = tree_size_for(V);
        s.m_tree.assign(static_cast<size_t>(s.m_tree_size), OctreeNode{});
        s.m_elems_per_subvolume.assign(V, 0);
        s.m_nodes_per_subvolume.assign(V, 0);
        s.m_conns_per_subvolume.assign(V, 0);
        s.m_subvolume_nodes.clear();
        s.m_subvolume_trans.clear();
        s.m_subvolume_elems.clear();
        for (int v = 0; v < V; ++v) {
            std::set<int64_t> nodes;
            for (int32_t e : ds.subvolume_elems[v]) {
                s.m_subvolume_elems.push_back(e);
                for (int64_t g : ds.nodes_of(e)) nodes.insert(g - 1);
                s.m_conns_per_subvolume[v] += static_cast<int32_t>(ds.nodes_of(e).size());
            }
            s.m_elems_per_subvolume[v] = static_cast<int32_t>(ds.subvolume_elems[v].size());
            s.m_nodes_per_subvolume[v] = static_cast<int32_t>(nodes.size());
            int32_t local = 0;
            OctreeNode& leaf = s.m_tree[s.m_tree_size - V + v];
            for (int a = 0; a < 3; ++a) {
                leaf.min[a] = FLT_MAX;
                leaf.max[a] = -FLT_MAX;
            }
            for (int64_t g : nodes) {
                s.m_subvolume_nodes.push_back(static_cast<int32_t>(g));
                s.m_subvolume_trans.push_back(++local);
                for (int a = 0; a < 3; ++a) {
                    leaf.min[a] = std::min(leaf.min[a], ds.coords[3 * g + a]);
                    leaf.max[a] = std::max(leaf.max[a], ds.coords[3 * g + a]);
                }
            }
        }
        s.prov_len = static_cast<int64_t>(s.m_subvolume_nodes.size());
        s.prov_len_e = static_cast<int64_t>(s.m_subvolume_elems.size());
        s.m_nodes_trans.assign(static_cast<size_t>(ds.nnodes), 0);
        s.m_nkinds = ds.nkinds;
        s.m_veclen = ds.veclen;
        s.m_ncomponents = static_cast<int32_t>(ds.veclen.size());
        s.m_nnodecomponents = s.m_ncomponents;
        s.m_nnodekinds = ds.nkinds;
        for (int a = 0; a < 3; ++a) {
            s.m_min[a] = FLT_MAX;
            s.m_max[a] = -FLT_MAX;
        }
        for (int64_t g = 0; g < ds.nnodes; ++g)
            for (int a = 0; a < 3; ++a) {
                s.m_min[a] = std::min(s.m_min[a], ds.coords[3 * g + a]);
                s.m_max[a] = std::max(s.m_max[a], ds.coords[3 * g + a]);
            }
        if (param.file_type == 1) group_subvolumes();
    }

    std::unique_ptr<writers::CellRecords> records_;

    // A data set converted block by block (the PLOT3D writers' merge).
    void set_blocks(int block, int nblocks) {
        conv().traits.blocked = true;
        state.m_block = block;
        state.m_nblocks = nblocks;
    }

    // The grouping of sub-volumes into output files: v counts for file
    // v mod out_num, and each file holds a contiguous run.
    void group_subvolumes() {
        ConvertState& s = state;
        int64_t& out_num = conv().pass.out_num;
        if (out_num == 0) out_num = s.m_nvolumes;
        std::vector<int32_t> num(out_num, 0);
        for (int v = 0; v < s.m_nvolumes; ++v) ++num[v % out_num];
        s.m_vol_start.assign(out_num, 0);
        s.m_vol_end.assign(out_num, 0);
        for (int64_t i = 0; i < out_num; ++i) {
            s.m_vol_start[i] = i == 0 ? 0 : s.m_vol_end[i - 1] + 1;
            s.m_vol_end[i] = s.m_vol_start[i] + num[i] - 1;
        }
    }

    // What set_node_in_subvolume prepares for sub-volume v.
    void map_nodes(int v) {
        ConvertState& s = state;
        int64_t offset = 0;
        for (int i = 0; i < v; ++i) offset += s.m_nodes_per_subvolume[i];
        for (int64_t i = 0; i < s.m_nodes_per_subvolume[v]; ++i)
            s.m_nodes_trans[s.m_subvolume_nodes[offset + i]] = s.m_subvolume_trans[offset + i];
    }

    // Fills the values of one step and its ranges (step index t).
    void fill_step(const DataSet& ds, int step) {
        ConvertState& s = state;
        const int t = step - static_cast<int>(param.start_step);
        const int K = ds.nkinds;
        s.m_values.owned().assign(static_cast<size_t>(ds.nnodes) * K, 0);
        const size_t row_end = static_cast<size_t>(t + 1) * K;
        if (s.m_value_min.size() < row_end) s.m_value_min.resize(row_end);
        if (s.m_value_max.size() < row_end) s.m_value_max.resize(row_end);
        for (int64_t n = 0; n < ds.nnodes; ++n)
            for (int k = 0; k < K; ++k) s.m_values[n * K + k] = ds.value(n, k, step);
        for (int k = 0; k < K; ++k) {
            float lo = FLT_MAX, hi = -FLT_MAX;
            for (int64_t n = 0; n < ds.nnodes; ++n) {
                lo = std::min(lo, float{s.m_values[n * K + k]});
                hi = std::max(hi, float{s.m_values[n * K + k]});
            }
            s.m_value_min[t * K + k] = lo;
            s.m_value_max[t * K + k] = hi;
        }
    }

    // The driver's sequence for one data set (or one PLOT3D block): geometry
    // and summary (the driver's own geometry output), every step, value
    // ranges.
    void convert(const DataSet& ds) {
        apply(ds);
        Conversion& c = conv();
        const bool blocked = c.traits.blocked;
        ASSERT_TRUE(driver::run_geometry_output(c)) << err();
        allocate_step_tables();
        for (int step = static_cast<int>(param.start_step); step <= param.end_step; ++step) {
            fill_step(ds, step);
            ASSERT_TRUE(output_step_values(c, c.output, step)) << err();
        }
        ASSERT_TRUE(blocked ? write_svi_value_multi(c, c.output) : write_svi_value(c)) << err();
    }
};

// Every regular file of a directory except the log, error and part files.
inline std::map<std::string, std::string> output_files(const TempDir& d) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(d.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zolk.", 0) == 0 || (name.size() > 4 && name.substr(name.size() - 4) == ".tmp")) continue;
        files[name] = read_file(entry.path().string());
    }
    return files;
}

}  // namespace zt
