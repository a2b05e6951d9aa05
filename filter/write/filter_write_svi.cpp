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

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "write/filter_writers.h"
#include "write/filter_writers_private.h"
#include "write/output_file_names.h"

namespace {

// The summary is written under its unfinished name; the driver renames it
// when the conversion has succeeded.
std::string svi_path(const PassView& c) {
    return writers::path_in_output(c, output_names::partial_summary_file(c.pass.out_prefix));
}

int32_t svi_element_type(const PassView& c) {
    const ConvertState& s = c.state;
    if (c.traits.structured || s.m_elemtypes.empty()) return s.m_element_type;
    return s.m_elemtypes[0];
}

int32_t svi_layout(const PassView& c) { return c.param.file_type == 0 ? 0 : c.param.file_type == 1 ? 1 : 2; }

void log_corners(const float min[3], const float max[3]) {
    log_message(LOG_INFO, "%20.8f,%20.8f,%20.8f\n", min[0], min[1], min[2]);
    log_message(LOG_INFO, "%20.8f,%20.8f,%20.8f\n", max[0], max[1], max[2]);
}

Status write_structure(const PassView& c, const SviStructure& st) {
    const ConvertState& s = c.state;
    const int V = s.m_nvolumes;
    BinaryWriter out;
    if (!out.open(svi_path(c), "wb")) return false;
    const int32_t head[9] = {static_cast<int32_t>(st.nodes),
                             static_cast<int32_t>(st.elements),
                             svi_element_type(c),
                             svi_layout(c),
                             static_cast<int32_t>(c.pass.out_num),
                             s.m_nkinds,
                             static_cast<int32_t>(c.param.start_step),
                             static_cast<int32_t>(c.param.end_step),
                             V};
    bool ok = out.write_i32s(head, 9) && out.write_f32s(st.min, 3) && out.write_f32s(st.max, 3);
    log_message(LOG_INFO, "all min-max\n");
    log_corners(st.min, st.max);
    std::vector<int32_t> counts;
    for (int64_t n : st.nodes_per_subvolume) counts.push_back(static_cast<int32_t>(n));
    for (int64_t n : st.elems_per_subvolume) counts.push_back(static_cast<int32_t>(n));
    ok = ok && writers::write_ints(out, counts.data(), counts.size());
    // Three log records per sub-volume: appended a thousand sub-volumes at a
    // time, with one write.
    constexpr int kSubvolumesPerBatch = 1024;
    for (int first = 0; first < V; first += kSubvolumesPerBatch) {
        MessageBatch boxes;
        {
            CaptureMessages capture(boxes);
            for (int v = first; v < std::min(V, first + kSubvolumesPerBatch); ++v) {
                const float* box = &st.boxes[6 * static_cast<size_t>(v)];
                log_message(LOG_INFO, "min-max %04d:\n", writers::leaf_of(s, v));
                log_corners(box, box + 3);
                ok = ok && out.write_f32s(box, 6);
            }
        }
        log_batch(boxes);
    }
    return out.close() && ok;
}

// The counts and leaf boxes of the data set being converted.
SviStructure current_structure(const ConvertState& s, const float min[3], const float max[3]) {
    SviStructure st;
    const size_t V = static_cast<size_t>(s.m_nvolumes);
    st.nodes = s.m_whole.held_in_part ? s.m_whole.nodes : s.m_nnodes;
    st.elements = s.m_whole.held_in_part ? s.m_whole.elements : s.m_nelements;
    std::copy(min, min + 3, st.min);
    std::copy(max, max + 3, st.max);
    st.nodes_per_subvolume.assign(s.m_nodes_per_subvolume.begin(), s.m_nodes_per_subvolume.begin() + V);
    st.elems_per_subvolume.assign(s.m_elems_per_subvolume.begin(), s.m_elems_per_subvolume.begin() + V);
    st.boxes.resize(6 * V);
    for (size_t v = 0; v < V; ++v) {
        const OctreeNode& leaf = s.m_tree[static_cast<size_t>(writers::leaf_of(s, static_cast<int>(v)))];
        std::copy(leaf.min, leaf.min + 3, &st.boxes[6 * v]);
        std::copy(leaf.max, leaf.max + 3, &st.boxes[6 * v + 3]);
    }
    return st;
}

Status write_ranges(const PassView& c, const std::vector<float>& vmin, const std::vector<float>& vmax) {
    const ConvertState& s = c.state;
    const int S = s.m_nsteps, K = s.m_nkinds;
    const size_t entries = S > 0 && K > 0 ? static_cast<size_t>(S) * static_cast<size_t>(K) : 0;
    BinaryWriter out;
    if (!out.open(svi_path(c), "ab")) return false;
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

void widen(float* lo, float* hi, const float* other_lo, const float* other_hi) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], other_lo[a]);
        hi[a] = std::max(hi[a], other_hi[a]);
    }
}

}  // namespace

Status write_svi(const PassView& c, const float min[3], const float max[3]) {
    return write_structure(c, current_structure(c.state, min, max));
}

Status write_svi_multi(const PassView& c, OutputContext& out, const float min[3], const float max[3]) {
    const ConvertState& s = c.state;
    SviStructure block = current_structure(s, min, max);
    // Every block starts the file anew; it stays empty until the last block.
    BinaryWriter empty;
    if (!empty.open(svi_path(c), "wb") || !empty.close()) return RC_ERROR;

    BlockMerge& m = out.merge;
    if (s.m_block == 0) {
        m.svi = std::move(block);
        m.svi_valid = true;
    } else {
        if (!m.svi_valid || m.svi.nodes_per_subvolume.size() != block.nodes_per_subvolume.size()) {
            log_message(LOG_ERROR, "block %d has %d sub-volumes, but the earlier blocks were divided differently.\n",
                        s.m_block + 1, s.m_nvolumes);
            return RC_ERROR;
        }
        m.svi.nodes += block.nodes;
        m.svi.elements += block.elements;
        widen(m.svi.min, m.svi.max, block.min, block.max);
        for (size_t v = 0; v < block.nodes_per_subvolume.size(); ++v) {
            m.svi.nodes_per_subvolume[v] += block.nodes_per_subvolume[v];
            m.svi.elems_per_subvolume[v] += block.elems_per_subvolume[v];
            widen(&m.svi.boxes[6 * v], &m.svi.boxes[6 * v + 3], &block.boxes[6 * v], &block.boxes[6 * v + 3]);
        }
    }
    if (s.m_block != s.m_nblocks - 1) return RC_OK;

    const Status ok = write_structure(c, m.svi);
    log_message(LOG_ERROR, "write_svi_multi ONE TIME FREE\n");
    m.svi = SviStructure{};
    m.svi_valid = false;
    return ok;
}

Status write_svi_value(const PassView& c) { return write_ranges(c, c.state.m_value_min, c.state.m_value_max); }

Status write_svi_value_multi(const PassView& c, OutputContext& out) {
    const ConvertState& s = c.state;
    const size_t entries =
        s.m_nsteps > 0 && s.m_nkinds > 0 ? static_cast<size_t>(s.m_nsteps) * static_cast<size_t>(s.m_nkinds) : 0;
    BlockMerge& m = out.merge;
    if (s.m_block == 0) {
        m.value_min.assign(s.m_value_min.begin(), s.m_value_min.begin() + entries);
        m.value_max.assign(s.m_value_max.begin(), s.m_value_max.begin() + entries);
    } else {
        if (m.value_min.size() != entries) {
            log_message(LOG_ERROR, "block %d has %zu value ranges, the earlier blocks had %zu.\n", s.m_block + 1,
                        entries, m.value_min.size());
            return RC_ERROR;
        }
        for (size_t i = 0; i < entries; ++i) {
            m.value_min[i] = std::min(m.value_min[i], s.m_value_min[i]);
            m.value_max[i] = std::max(m.value_max[i], s.m_value_max[i]);
        }
    }
    if (s.m_block != s.m_nblocks - 1) return RC_OK;

    log_message(LOG_ERROR, "Write_svi_value %s.\n",
                path_join(c.param.out_dir, output_names::summary_file(c.pass.out_prefix)).c_str());
    const Status ok = write_ranges(c, m.value_min, m.value_max);
    log_message(LOG_ERROR, "write_svi_value_multi ONE TIME FREE\n");
    release_array(m.value_min);
    release_array(m.value_max);
    return ok;
}
