// The ".svi" summary file: what a converted data set holds, so that a viewer
// need not open the other files.  4-byte little-endian numbers, no padding:
//
//   int32  nodes, elements, element type, layout (0, 1 or 2), output files,
//          kinds, first step, last step, sub-volumes V
//   float  bounding box: min x y z, max x y z
//   int32  V node counts, then V element counts
//   float  V sub-volume boxes: min x y z, max x y z
//   float  per step, per kind: minimum, maximum      (appended after the steps)
//
// PLOT3D data sets are converted block by block; their _multi forms combine
// the blocks and write the file while the last block is converted.
#include <algorithm>
#include <vector>

#include "convert_state.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "filter_writers.h"
#include "filter_writers_private.h"

namespace {

std::string svi_path() { return writers::out_path(Fparam.out_prefix + ".svi"); }

int32_t svi_element_type() {
    const ConvertState& s = g_state;
    if (Fparam.struct_grid || s.m_elemtypes.empty()) return s.m_element_type;
    return s.m_elemtypes[0];
}

int32_t svi_layout() { return Fparam.file_type == 0 ? 0 : Fparam.file_type == 1 ? 1 : 2; }

// The structural part of the file, from whichever counts and boxes apply
// (one data set, or the combined blocks of a PLOT3D data set).
struct SviStructure {
    // Sums over PLOT3D blocks are kept in 64 bits; the file holds their low
    // 32 bits.
    int64_t nodes = 0, elements = 0;
    float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
    std::vector<int64_t> nodes_per_subvolume, elems_per_subvolume;
    std::vector<float> boxes;  // 6 per sub-volume: min x y z, max x y z
};

void log_corners(const float min[3], const float max[3]) {
    log_message(LOG_INFO, "%20.8f,%20.8f,%20.8f\n", min[0], min[1], min[2]);
    log_message(LOG_INFO, "%20.8f,%20.8f,%20.8f\n", max[0], max[1], max[2]);
}

bool write_structure(const SviStructure& st) {
    const ConvertState& s = g_state;
    const int V = s.m_nvolumes;
    BinaryWriter out;
    if (!out.open(svi_path(), "wb")) return false;
    const int32_t head[9] = {static_cast<int32_t>(st.nodes),
                             static_cast<int32_t>(st.elements),
                             svi_element_type(),
                             svi_layout(),
                             static_cast<int32_t>(Fparam.out_num),
                             s.m_nkinds,
                             static_cast<int32_t>(Fparam.start_step),
                             static_cast<int32_t>(Fparam.end_step),
                             V};
    out.write_i32s(head, 9);
    out.write_f32s(st.min, 3);
    out.write_f32s(st.max, 3);
    log_message(LOG_INFO, "all min-max\n");
    log_corners(st.min, st.max);
    std::vector<int32_t> counts;
    for (int64_t n : st.nodes_per_subvolume) counts.push_back(static_cast<int32_t>(n));
    for (int64_t n : st.elems_per_subvolume) counts.push_back(static_cast<int32_t>(n));
    writers::write_ints(out, counts.data(), counts.size());
    for (int v = 0; v < V; ++v) {
        const float* box = &st.boxes[6 * static_cast<size_t>(v)];
        log_message(LOG_INFO, "min-max %04d:\n", writers::leaf_of(v));
        log_corners(box, box + 3);
        out.write_f32s(box, 6);
    }
    return out.close();
}

// The counts and leaf boxes of the data set being converted.
bool current_structure(const float min[3], const float max[3], SviStructure& st) {
    if (!writers::check_subvolume_tables()) return false;
    const ConvertState& s = g_state;
    const size_t V = static_cast<size_t>(s.m_nvolumes);
    st.nodes = s.m_nnodes;
    st.elements = s.m_nelements;
    std::copy(min, min + 3, st.min);
    std::copy(max, max + 3, st.max);
    st.nodes_per_subvolume.assign(s.m_nodes_per_subvolume.begin(), s.m_nodes_per_subvolume.begin() + V);
    st.elems_per_subvolume.assign(s.m_elems_per_subvolume.begin(), s.m_elems_per_subvolume.begin() + V);
    st.boxes.resize(6 * V);
    for (size_t v = 0; v < V; ++v) {
        const OctreeNode& leaf = s.m_tree[static_cast<size_t>(writers::leaf_of(static_cast<int>(v)))];
        std::copy(leaf.min, leaf.min + 3, &st.boxes[6 * v]);
        std::copy(leaf.max, leaf.max + 3, &st.boxes[6 * v + 3]);
    }
    return true;
}

bool write_ranges(const std::vector<float>& vmin, const std::vector<float>& vmax) {
    const ConvertState& s = g_state;
    const int S = s.m_nsteps, K = s.m_nkinds;
    const size_t entries = S > 0 && K > 0 ? static_cast<size_t>(S) * static_cast<size_t>(K) : 0;
    if (vmin.size() < entries || vmax.size() < entries || s.mt_nullflag.size() < entries ||
        s.mt_nulldata.size() < entries) {
        log_message(LOG_ERROR, "the value ranges of %d steps and %d kinds are missing.\n", S, K);
        return false;
    }
    BinaryWriter out;
    if (!out.open(svi_path(), "ab")) return false;
    std::vector<float> pairs;
    pairs.reserve(2 * entries);
    for (int st = 0; st < S; ++st) {
        log_message(LOG_INFO, "step:%i\n", st);
        for (int k = 0; k < K; ++k) {
            const size_t i = static_cast<size_t>(st) * static_cast<size_t>(K) + static_cast<size_t>(k);
            log_message(LOG_INFO, "flag :  %19d, data : %20.12f\n", s.mt_nullflag[i], s.mt_nulldata[i]);
            log_message(LOG_INFO, "[%i] maxv : %20.12f, minv : %20.12f\n", static_cast<int>(i), vmax[i], vmin[i]);
            pairs.push_back(vmin[i]);
            pairs.push_back(vmax[i]);
        }
    }
    return writers::write_floats(out, pairs.data(), pairs.size()) && out.close();
}

// ---- PLOT3D blocks ----

SviStructure g_multi;  // the blocks combined so far
bool g_multi_valid = false;
std::vector<float> g_multi_min, g_multi_max;

void widen(float* lo, float* hi, const float* other_lo, const float* other_hi) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], other_lo[a]);
        hi[a] = std::max(hi[a], other_hi[a]);
    }
}

}  // namespace

int write_svi(const float min[3], const float max[3]) {
    SviStructure st;
    if (!current_structure(min, max, st) || !write_structure(st)) return RC_ERROR;
    return RC_OK;
}

int write_svi_multi(const float min[3], const float max[3]) {
    SviStructure block;
    if (!current_structure(min, max, block)) return RC_ERROR;
    // Every block starts the file anew; it stays empty until the last block.
    BinaryWriter empty;
    if (!empty.open(svi_path(), "wb") || !empty.close()) return RC_ERROR;

    if (g_state.m_block == 0) {
        g_multi = std::move(block);
        g_multi_valid = true;
    } else {
        if (!g_multi_valid || g_multi.nodes_per_subvolume.size() != block.nodes_per_subvolume.size()) {
            log_message(LOG_ERROR, "block %d has %d sub-volumes, but the earlier blocks were divided differently.\n",
                        g_state.m_block + 1, g_state.m_nvolumes);
            return RC_ERROR;
        }
        g_multi.nodes += block.nodes;
        g_multi.elements += block.elements;
        widen(g_multi.min, g_multi.max, block.min, block.max);
        for (size_t v = 0; v < block.nodes_per_subvolume.size(); ++v) {
            g_multi.nodes_per_subvolume[v] += block.nodes_per_subvolume[v];
            g_multi.elems_per_subvolume[v] += block.elems_per_subvolume[v];
            widen(&g_multi.boxes[6 * v], &g_multi.boxes[6 * v + 3], &block.boxes[6 * v], &block.boxes[6 * v + 3]);
        }
    }
    if (g_state.m_block != g_state.m_nblocks - 1) return RC_OK;

    const bool ok = write_structure(g_multi);
    log_message(LOG_ERROR, "write_svi_multi ONE TIME FREE\n");
    g_multi = SviStructure{};
    g_multi_valid = false;
    return ok ? RC_OK : RC_ERROR;
}

int write_svi_value() { return write_ranges(g_state.m_value_min, g_state.m_value_max) ? RC_OK : RC_ERROR; }

int write_svi_value_multi() {
    const ConvertState& s = g_state;
    const size_t entries =
        s.m_nsteps > 0 && s.m_nkinds > 0 ? static_cast<size_t>(s.m_nsteps) * static_cast<size_t>(s.m_nkinds) : 0;
    if (s.m_value_min.size() < entries || s.m_value_max.size() < entries) {
        log_message(LOG_ERROR, "the value ranges of %d steps and %d kinds are missing.\n", s.m_nsteps, s.m_nkinds);
        return RC_ERROR;
    }
    if (s.m_block == 0) {
        g_multi_min.assign(s.m_value_min.begin(), s.m_value_min.begin() + entries);
        g_multi_max.assign(s.m_value_max.begin(), s.m_value_max.begin() + entries);
    } else {
        if (g_multi_min.size() != entries) {
            log_message(LOG_ERROR, "block %d has %zu value ranges, the earlier blocks had %zu.\n", s.m_block + 1,
                        entries, g_multi_min.size());
            return RC_ERROR;
        }
        for (size_t i = 0; i < entries; ++i) {
            g_multi_min[i] = std::min(g_multi_min[i], s.m_value_min[i]);
            g_multi_max[i] = std::max(g_multi_max[i], s.m_value_max[i]);
        }
    }
    if (s.m_block != s.m_nblocks - 1) return RC_OK;

    log_message(LOG_ERROR, "Write_svi_value %s.\n", svi_path().c_str());
    const bool ok = write_ranges(g_multi_min, g_multi_max);
    log_message(LOG_ERROR, "write_svi_value_multi ONE TIME FREE\n");
    std::vector<float>().swap(g_multi_min);
    std::vector<float>().swap(g_multi_max);
    return ok ? RC_OK : RC_ERROR;
}
