// The parameter record Fparam, filled from the key=value parameter file.
//
// Strings are std::string (a path of any length is kept whole); the numeric
// members keep the widths the parameter dump shows: 64-bit counts, 8-bit
// flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

enum InputFormat : int32_t {
    INPUT_AVS = 0,        // AVS UCD, or AVS field when struct_grid is set
    INPUT_STL_ASCII = 2,
    INPUT_STL_BINARY = 3,
    INPUT_PLOT3D = 4,
    INPUT_VTK = 5,
};

struct FilterParam {
    std::string in_dir = ".";
    std::string in_prefix;
    std::string in_suffix;
    std::string out_dir = ".";
    std::string out_prefix;
    std::string out_suffix;
    std::string field_file;
    std::string geom_file;
    std::string format = "%05d";
    std::string ucd_inp;
    std::string tmp_dir = "..";
    int64_t start_step = 0;
    int64_t end_step = 0;
    int64_t n_layer = 0;
    int64_t elem_ave = 0;
    int64_t component = -1;
    int64_t out_num = 0;
    uint8_t file_type = 0;
    int64_t nstep = 1;
    // AVS field header members.
    int64_t ndim = 0, dim1 = 0, dim2 = 0, dim3 = 0, nspace = 0, veclen = 0;
    std::string data;
    std::string field;
    std::string coordfile[3];
    std::string coordtype[3];
    int64_t coordskip[3] = {0, 0, 0};
    int64_t coordstride[3] = {0, 0, 0};
    std::string valuefile;
    std::string valuetype;
    int64_t valueskip = 0;
    uint8_t avsucd = 0;
    uint8_t struct_grid = 0;
    uint8_t n_layer_given = 0;
    uint8_t nodesearch = 0;
    uint8_t headfoot = 0;
    uint8_t mult_element_type = 0;
    uint8_t temp_delete = 1;
    int32_t mpi_volume_div = -1;
    int32_t mpi_step_div = -1;
    uint8_t mpi_div = 2;
    int64_t blocksize = 1024000;
    float min_ext[3] = {0, 0, 0};
    float max_ext[3] = {0, 0, 0};
    std::vector<StepDescs> stepf;  // per-step file descriptions (AVS field)
    int32_t input_format = INPUT_AVS;
    std::string plot3d_config_file;
};

extern FilterParam Fparam;

// Fills Fparam from the parameter file. Returns 0, or 255 when the file
// cannot be opened, the step range is reversed or a value is unusable.
int read_filter_param(const char* path);
