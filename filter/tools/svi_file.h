// Reading a converted data set's ".svi" summary, and the facts about element
// types and output layouts that the inspection tools (--info, --check,
// --export) need.
//
// The summary is 4-byte little-endian numbers without padding:
//
//   int32  nodes, elements, element type, layout (0, 1 or 2), output files,
//          kinds, first step, last step, sub-volumes V
//   float  bounding box: min x y z, max x y z
//   int32  V node counts, then V element counts
//   float  V sub-volume boxes: min x y z, max x y z
//   float  per step, per kind: minimum, maximum
//
// The tools read the files a conversion wrote and nothing of the converter's
// state; the element-type facts and file names are the converter's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

constexpr int kElementTypes = 15;  // codes 0 .. 14 (code 15 has no element)

// An element type code of the summary, as the tools describe it.
struct ElementTypeInfo {
    const char* name;        // "hexahedron", "quadratic tetrahedron", ...
    int nodes;               // nodes per element
    int vtk_cell_type;       // the VTK cell type of the same shape
    const char* kvsml_name;  // the cell_type the KVSML files give it
};

// The facts of code 0 .. 14; nullptr for any other code.
const ElementTypeInfo* element_type_info(int code);

// "one set of files per sub-volume", "grouped files", "one file of each kind".
const char* layout_name(int layout);

struct SviSummary {
    std::string path;  // the file it was read from
    int32_t nodes = 0, elements = 0, element_type = 0, layout = 0, files = 0, kinds = 0;
    int32_t first_step = 0, last_step = 0, volumes = 0;
    float box[6] = {0, 0, 0, 0, 0, 0};          // min x y z, max x y z
    std::vector<int32_t> volume_nodes;           // V entries
    std::vector<int32_t> volume_elements;        // V entries
    std::vector<float> volume_boxes;             // 6 per sub-volume
    std::vector<float> ranges;                   // (step * kinds + kind) * 2: min, max

    int64_t steps() const { return int64_t{last_step} - first_step + 1; }
    const float* volume_box(int v) const { return &volume_boxes[6 * static_cast<size_t>(v)]; }
    float range_min(int64_t step_index, int kind) const { return ranges[range_at(step_index, kind)]; }
    float range_max(int64_t step_index, int kind) const { return ranges[range_at(step_index, kind) + 1]; }
    const ElementTypeInfo& element() const { return *element_type_info(element_type); }
    // The octree depth n with 8^n = V, or -1 when V is no power of 8.
    int octree_depth() const;

private:
    size_t range_at(int64_t step_index, int kind) const {
        return 2 * (static_cast<size_t>(step_index) * static_cast<size_t>(kinds) + static_cast<size_t>(kind));
    }
};

// Reads and validates the summary at `path`.  Every count is checked against
// the size of the file before anything is sized from it; a file whose size
// or fields do not fit the layout above gives false with the reason (naming
// the file) in `error`.
[[nodiscard]] bool read_svi(const std::string& path, SviSummary& out, std::string& error);

}  // namespace tools
