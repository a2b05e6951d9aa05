// The parameter record, filled from the key=value parameter file.
//
// Strings are std::string (a path of any length is kept whole); the numeric
// members keep the widths the parameter dump shows: 64-bit counts, 8-bit
// flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/filter_status.h"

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
    int64_t nstep = 1;          // end_step - start_step + 1
    uint8_t avsucd = 0;
    uint8_t struct_grid = 0;
    uint8_t n_layer_given = 0;
    uint8_t nodesearch = 0;
    uint8_t headfoot = 0;
    uint8_t mult_element_type = 0;
    uint8_t temp_delete = 1;
    int32_t mpi_volume_div = -1;  // sub-volume groups of a run by several processes (-1: chosen)
    int32_t mpi_step_div = -1;    // step groups (-1: chosen)
    uint8_t mpi_div = 2;          // divide by 0 sub-volumes, 1 steps, 2 both
    int64_t blocksize = 1024000;
    int32_t input_format = INPUT_AVS;
    std::string plot3d_config_file;
    // VTK input: 1 reads every file in a worker process of the reading
    // server, so that a crash of the VTK library on a malformed file fails
    // the conversion cleanly; 0 reads in the process itself (trusted files).
    uint8_t vtk_isolation = 1;
    // VTK input: 1 reads the next steps' files while a step is converted
    // (as many at once as vtk_reads allows); 0 reads every step when it is
    // converted.
    uint8_t vtk_read_ahead = 1;
    // VTK input: the point and cell arrays to convert, comma-separated, in
    // the order of their kinds; empty converts every array.
    std::string vtk_arrays;
    // VTK input: this many reads of steps in flight at once, within what
    // the free memory and the cores allow (0: as many as keep their data
    // sets within the conversion's own memory, at least two); 1 reads one
    // step ahead.
    int32_t vtk_reads = 0;
    bool vtk_reads_given = false;  // the parameter file sets vtk_reads
    // VTK unstructured input: 1 keeps the data set's points as the nodes
    // (cells refer to them as in the file); 0 makes every corner of every
    // cell a node of its own.
    uint8_t vtk_shared_nodes = 0;

    bool operator==(const FilterParam&) const = default;
};

// The parameters of the program's own conversion, filled once by the entry
// point and read-only afterwards: every pass takes its own settings from it
// (Conversion::pass), so nothing writes it during a conversion.
extern FilterParam Fparam;

// Fills `param` from the parameter file.  Fails when the file cannot be
// opened or read, the step range is reversed or a value is unusable.  The
// keys of the process division (mpi_div, mpi_volume_div, mpi_step_div) are
// only noted as ignored, unless `parallel_keys` (the conversion by several
// processes) takes their values.
Status read_filter_param(const char* path, FilterParam& param, bool parallel_keys = false);
