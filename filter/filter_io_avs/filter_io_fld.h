// AVS field input: the field header, the structured-grid coordinates and
// values it describes, and the reader of the family (FieldReader).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/filter_status.h"
#include "driver/input_reader.h"
#include "io/binary_records.h"
#include "io/filter_util.h"

// One file description of an AVS field header: where one coordinate axis or
// one value component of one time step is read from.
struct FileDesc {
    std::string fname;   // relative to in_dir
    std::string ftype;   // contains "ascii": text reading, else binary
    int32_t skip = 0;    // binary: bytes to skip; text: lines to skip
    int32_t offset = 0;  // text: values to skip after the skipped lines
    int64_t stride = 1;  // take one value, pass over stride-1
    int8_t close = 1;    // 1: close after the read; else keep open
};

// The descriptions of one time step: one per coordinate axis, one per value
// component.
struct StepDescs {
    std::vector<FileDesc> coord;  // nspace entries
    std::vector<FileDesc> value;  // veclen entries
};

// What the field header says (the names are those of its parameter dump).
struct FieldHeader {
    int64_t nstep = 1;
    int64_t ndim = 1, dim1 = 1, dim2 = 1, dim3 = 1, nspace = 1, veclen = 1;
    std::string data;    // number type of binary coordinate and value files
    std::string field;   // "uniform", "rectilinear" or "irregular"
    // The last description of each axis and of any component (for the log).
    std::string coordfile[3];
    std::string coordtype[3];
    int64_t coordskip[3] = {0, 0, 0};
    int64_t coordstride[3] = {1, 1, 1};
    std::string valuefile;
    std::string valuetype;
    int64_t valueskip = 0;
    float min_ext[3] = {0, 0, 0};
    float max_ext[3] = {0, 0, 0};
    // The header gave min_ext or max_ext lines.  Without them the grid's
    // extent comes from its coordinates (uniform grids: the first two values
    // of each axis description; other grids: the box of the nodes).
    bool extent_lines_given = false;
    std::vector<StepDescs> stepf;  // per-step file descriptions
};

// A coordinate or value file, kept open between reads when its description
// says close=0 (the next read continues where this one stopped).
struct FieldFile {
    RecordFile binary;
    FilePtr text;
    LineReader lines;
    [[nodiscard]] bool is_open() const { return binary.is_open() || text != nullptr; }
};

// The field input of one conversion: its header and its kept-open files.
struct FieldInput {
    explicit FieldInput(Conversion& conversion) : c(conversion) {}
    Conversion& c;
    FieldHeader h;
    int32_t m_last_value_step = -1;  // the last step position whose values were read
    std::vector<std::unique_ptr<FieldFile>> m_coord_files;  // per axis
    std::vector<std::unique_ptr<FieldFile>> m_value_files;  // per kind
};

Status read_filter_fld(FieldInput& in);
Status alloc_step_files(FieldHeader& h);
// The coordinates of the grid (uniform from the extents, coordinate files
// or the geometry file) into m_coords, with their box in m_min / m_max.
Status read_struct_grid(FieldInput& in);
Status read_geom_file(FieldInput& in);
Status read_coord_files(FieldInput& in);
Status read_variables_per_step(FieldInput& in, int step);
Status read_step_variable_file(FieldInput& in, int step);
Status read_field_values(FieldInput& in, int t);
// Before anything is sized from the header's counts: the files it names
// (coordinates, geometry file, the first step's values) can hold the grid.
Status check_grid_is_backed(FieldInput& in);

class FieldReader final : public SinglePassReader<FieldInput> {
public:
    [[nodiscard]] GeometryResult read_geometry(Conversion& c) override;
    [[nodiscard]] ReaderTraits traits() const override;
    Status read_coordinates(Conversion& c) override;
    Status read_step(Conversion& c, int step) override;
};
