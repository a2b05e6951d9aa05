// The PLOT3D configuration file: how the grid, solution and function files
// are named and encoded.  PLOT3D files do not describe themselves, so every
// decision about text or binary, precision, byte order, record markers,
// block counts and iblanks comes from here.
//
// Lines look like  coordinate_file_prefix=grid : a section word
// (coordinate, solution or function), an underscore, a key and a value.
#pragma once

#include <cstdint>
#include <string>

#include "core/conversion.h"
#include "core/filter_status.h"

#include "filter_io_file_reader.h"

enum Plot3dFileKind : int {
    P3D_KIND_COORDINATE = 0,
    P3D_KIND_SOLUTION = 1,
    P3D_KIND_FUNCTION = 2,
};

struct Plot3dFileConfig {
    std::string file_prefix;    // file name before the step number
    std::string file_suffix;    // file name extension
    uint8_t has_iblanks = 0;    // grid blocks are followed by an iblank array
    int read_mode = 0;          // 0 text, 1 binary
    int precision = P3D_DOUBLE; // number type of the real data
    uint8_t use_bytecount = 1;  // binary records are framed by length markers
    int endian = 0;             // 0 little-endian, 1 big-endian
    int kind = P3D_KIND_COORDINATE;
    int num_vars = 3;
    uint8_t use_blockcount = 1; // the file starts with a block-count record
    uint8_t given = 0;          // a file name part was set for this kind
};

// The three descriptions (indexed by Plot3dFileKind) and the grid kind.
struct Plot3dConfig {
    Plot3dFileConfig file[3];
    std::string field_type = "irregular";

    const Plot3dFileConfig& coordinate() const { return file[P3D_KIND_COORDINATE]; }
    const Plot3dFileConfig& solution() const { return file[P3D_KIND_SOLUTION]; }
    const Plot3dFileConfig& function() const { return file[P3D_KIND_FUNCTION]; }
};

// Sets config to the defaults and reads "<in_dir>/<plot3d_config_file>".
// A file that cannot be opened or read ends the conversion.
Status read_plot3d_config(const Conversion& c, Plot3dConfig& config);
// Applies one line of the configuration file (ignored when malformed).
void apply_plot3d_config_line(Plot3dConfig& config, const std::string& line);
// The defaults of the three descriptions.
Plot3dConfig default_plot3d_config();
// Writes the "##\t ..." dump of one description to the log file.
void print_plot3d_config(const Plot3dFileConfig& record);
