// The PLOT3D data set of one conversion and what its three kinds of files
// (grid, solution, function) share: their names, how they are opened, the
// block-count and dimension records at their start, and the checks of a
// step file's blocks against the grid's.
//
// A data set holds the grid blocks with their coordinates, the layout of the
// solution and function files measured from the first step's files, and the
// overall extents.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "filter_io_file_reader.h"
#include "filter_io_plot3d_config.h"
#include "filter_io_plot3d_coordinateblock.h"
#include "filter_io_plot3d_solutionblock.h"

struct Plot3dDataSet {
    std::vector<Plot3dGridBlock> grid_blocks;
    std::vector<Plot3dFunctionBlock> function_blocks;  // when the function kind is given
    std::vector<Plot3dSolutionBlock> solution_blocks;  // when the solution kind is given
    std::vector<int64_t> function_offsets;  // byte position of each block's record (binary files)
    std::vector<int64_t> solution_offsets;  // byte position of each block's first record
    // Text files: where each block starts in the file of each step read so
    // far (per step index, per block), -1 until a read has passed it.  Found
    // by reading forward once, so later blocks need not read through the
    // earlier ones.
    std::unordered_map<int64_t, std::vector<int64_t>> solution_text_starts, function_text_starts;
    int64_t nsteps = 0;                     // end_step + 1 - start_step
    // Where the files lie and which steps they hold (from the parameters).
    std::string in_dir;
    int64_t start_step = 0, end_step = 0;
    Plot3dConfig description;
    int32_t nblocks = 0;
    std::vector<int64_t> grid_offsets;      // position of each block's record in the grid file
    float min[3] = {0, 0, 0};               // overall extents of all blocks
    float max[3] = {0, 0, 0};

    bool has_solution() const { return description.solution().given != 0; }
    bool has_function() const { return description.function().given != 0; }
    int64_t& text_start(std::unordered_map<int64_t, std::vector<int64_t>>& table, int64_t t, int32_t b) {
        std::vector<int64_t>& starts = table[t];
        if (starts.empty()) starts.assign(static_cast<size_t>(nblocks) + 1, -1);
        return starts[static_cast<size_t>(b)];
    }
};

// Path of the grid file: "<in_dir>/<prefix>.<suffix>".
[[nodiscard]] std::string plot3d_grid_file_name(const Plot3dDataSet& ds, const Plot3dFileConfig& config);
// Path of the solution or function file of time step `step`:
// "<in_dir>/<prefix><step as %06lld>.<suffix>", without the number when
// start_step + end_step <= 0.
[[nodiscard]] std::string plot3d_step_file_name(const Plot3dDataSet& ds, const Plot3dFileConfig& config,
                                                int64_t step);
// Opens a file of the kind described by config; false when it cannot be
// opened, after "##filter_io_reader cannot open data file %s \n".
[[nodiscard]] bool plot3d_open_file(filter_io_reader& reader, const Plot3dFileConfig& config, const std::string& path);

// The block-count record (or 1 block without it) of a file; false when it
// cannot be read, after a message.  Counts below 1 or beyond what the file
// can describe are refused.
[[nodiscard]] bool plot3d_read_block_count(filter_io_reader& reader, bool has_count_record, int per_block_ints,
                                           int32_t& nblocks);
// `count` ints of a dimension record into dims (one read for binary files).
[[nodiscard]] bool plot3d_read_ints(filter_io_reader& reader, int32_t* dims, int64_t count);
// True when the file holds, after the current position, blocks of the given
// numbers of reals each (binary: plus frame_bytes per block), so that arrays
// sized from a file's counts are never larger than the file.
[[nodiscard]] bool plot3d_blocks_fit(filter_io_reader& reader, const std::vector<int64_t>& reals_per_block,
                                     int64_t frame_bytes);
// A solution or function block takes its point counts from grid block g.
template <typename Block>
void plot3d_take_grid_dims(Block& block, const Plot3dGridBlock& g) {
    block.idim = g.idim;
    block.jdim = g.jdim;
    block.kdim = g.kdim;
    block.npoints = g.npoints;
}

// Fills the dimensions of a solution or function block from the record's
// ints and checks them against grid block b; aborts naming `what` when they
// differ (the values could not be matched to the grid's points).
void plot3d_check_block_matches_grid(const Plot3dDataSet& ds, int32_t b, const int32_t* dims, const char* what);

// The block count and the dimension record of a solution or function file
// (ints_per_block ints per block, the block's dimensions first), both
// checked against the grid; the reader is left at the first block's data.
// `kind` names the file in the failure messages ("function", "solution"),
// `block_kind` its blocks in the dimension check ("Function", "Solution").
// Aborts on any failure.  Returns the record's ints.
std::vector<int32_t> plot3d_read_step_header(const Plot3dDataSet& ds, const Plot3dFileConfig& config,
                                             filter_io_reader& reader, int ints_per_block, const char* kind,
                                             const char* block_kind);

// The byte position of each block's data in a binary solution or function
// file: after the block-count record (when the file has one) and the
// dimension record of ints_per_block ints per block, block b takes
// `records` records holding reals_of(b) reals together.
[[nodiscard]] std::vector<int64_t> plot3d_block_offsets(const Plot3dDataSet& ds, const Plot3dFileConfig& config,
                                                        int ints_per_block, int records,
                                                        const std::function<int64_t(int32_t)>& reals_of);

// Moves the reader of the step file of step index t to block b: to its byte
// position (offsets[b]) in a binary file; in a text file, which has no byte
// positions for its blocks, by reading forward through the blocks before
// it, each of reals_of(e) numbers, from the last start known in `starts`.
// False when a seek or a read fails.
[[nodiscard]] bool plot3d_seek_block(Plot3dDataSet& ds, filter_io_reader& reader,
                                     std::unordered_map<int64_t, std::vector<int64_t>>& starts,
                                     const std::vector<int64_t>& offsets, int64_t t, int32_t b,
                                     const std::function<int64_t(int32_t)>& reals_of);
