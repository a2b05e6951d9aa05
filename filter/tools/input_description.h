// What the input of a parameter file holds, without converting it: the
// answer of `zolk_filter --info PARAMFILE` (tool_input_info.cpp).
//
// The VTK family fills it from its readers (the VTK module's
// vtk_describe_input, filter_io_vtk/vtk_format_describe.cpp): the blocks,
// zones or parts of the data set with their VTK cell types, the point and
// cell arrays by name.  The other input families fill it from the passes of
// a conversion that reads the input and writes nothing (the geometry read
// of their own readers, the values of the first step): a block per pass
// (the element types of a mixed mesh, the blocks of a PLOT3D data set), and
// the components of the reader's component table.  Plain data, no VTK
// types: the module and the executable both see it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Cells of one type in a block.
struct InputCellCount {
    std::string type;        // "hexahedron", "biquadratic quad", ...
    int64_t count = 0;
    bool converted = true;   // false: the conversion refuses this type
};

// A block, zone or part of the input (VTK's readers), or one pass of the
// conversion (an element type of a mixed mesh, a PLOT3D block).
struct InputBlock {
    std::string name;
    std::string kind;  // "vtkUnstructuredGrid", "structured grid 5 x 4 x 3", ...
    int64_t points = 0;
    int64_t cells = 0;
    std::vector<InputCellCount> cell_types;
};

// A point (node) or cell (element) array, or a component of the reader's
// component table, with the range of every component in the first step.
struct InputArray {
    std::string name;
    bool cell = false;  // a cell (element) array, averaged onto the nodes when converted
    int components = 0;
    std::vector<double> min, max;  // per component (empty: not read)
};

struct InputDescription {
    std::string parameter_file;
    std::string format;               // "Exodus II", "VTK legacy", "AVS UCD ascii", ...
    std::string reader;               // the reader of the format: "vtkExodusIIReader", ...
    std::vector<std::string> files;   // the input files of the first step
    std::vector<InputBlock> blocks;
    int64_t points = 0, cells = 0;    // over all blocks
    std::vector<InputArray> arrays;   // point arrays, then cell arrays
    int64_t first_step = 0, last_step = 0;  // the steps the parameter file converts
    int64_t time_steps = -1;          // the time steps the input holds; -1: the input does not say
    std::vector<double> times;        // their values, where the input gives them
    bool has_box = false;
    double box[6] = {0, 0, 0, 0, 0, 0};  // min x, max x, min y, max y, min z, max z
    std::vector<std::string> notes;   // what else is worth knowing, one line each
};

// The description in words, and as one JSON document.
[[nodiscard]] std::string input_description_text(const InputDescription& d);
[[nodiscard]] std::string input_description_json(const InputDescription& d);

}  // namespace tools
