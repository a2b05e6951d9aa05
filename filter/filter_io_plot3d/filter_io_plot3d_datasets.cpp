/*
 * Checks the solution files of all steps against the grid and later reads single blocks from them.
 * Measuring opens each step's file once, tests header and length, and then derives one table of
 * block positions that is shared by all steps. Reading a step opens its file again, repeats the
 * header check, moves to the wanted block and hands the reader on to read_solution_block_values.
 * The grid must have been read first, and measuring must come before reading.
 */
#include "filter_io_plot3d_datasets.h"

#include "core/filter_param.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

constexpr int kDimsPerBlock = 3;

const Plot3dFileConfig& solution_config(const Plot3dDataSet& ds) { return ds.description.solution(); }

// Turns the step index t, counted from 0, into the step number used in the file name; a file that
// cannot be opened ends the conversion.
void open_solution_file(const Plot3dDataSet& ds, int64_t t, filter_io_reader& reader) {
    const Plot3dFileConfig& cfg = solution_config(ds);
    if (!plot3d_open_file(reader, cfg, plot3d_step_file_name(ds, cfg, ds.start_step + t)))
        FILTER_ABORT("Failed to open solution step file");
}

// The block count and the dimension record, checked against the grid; the
// reader is left at the first block's header record.
void read_solution_header(const Plot3dDataSet& ds, filter_io_reader& reader) {
    (void)plot3d_read_step_header(ds, solution_config(ds), reader, kDimsPerBlock, "solution", "Solution");
}

// Reals of each block: the 4 header reals and 5 variables per point.
std::vector<int64_t> solution_block_reals(const Plot3dDataSet& ds) {
    std::vector<int64_t> reals;
    // A block of 1000 points has 4 + 5 * 1000 = 5004 reals. The point count is 64 bits wide, so
    // the product is too.
    for (const Plot3dGridBlock& g : ds.grid_blocks) reals.push_back(4 + PLOT3D_SOLUTION_VARS * g.npoints);
    return reals;
}

void check_solution_size(const Plot3dDataSet& ds, filter_io_reader& reader) {
    // Header and variables are separate records, so framing costs 16 bytes per block, two records
    // of 8.
    if (plot3d_blocks_fit(reader, solution_block_reals(ds), fblock_framed(reader) ? 16 : 0)) return;
    log_message(LOG_ERROR, "##ERROR: solution file %s (%lld bytes) is too short for the %d grid block(s)\n",
                reader.path.c_str(), static_cast<long long>(reader.file_bytes), ds.nblocks);
    FILTER_ABORT("Solution file too short for the grid");
}

}  // namespace

void measure_solution_files(Plot3dDataSet& ds) {
    for (int64_t t = 0; t < ds.nsteps; ++t) {
        filter_io_reader reader;
        open_solution_file(ds, t, reader);
        read_solution_header(ds, reader);
        check_solution_size(ds, reader);
    }

    // Block positions, the same in every step's file: after the block count
    // and dimension records each block takes two records.
    ds.solution_blocks.resize(static_cast<size_t>(ds.nblocks));
    // Reading a block later takes its number of points from here, not from the file.
    for (int32_t b = 0; b < ds.nblocks; ++b)
        plot3d_take_grid_dims(ds.solution_blocks[static_cast<size_t>(b)], ds.grid_blocks[static_cast<size_t>(b)]);
    // Computed once, outside the callback, which then only looks up the size of the block asked
    // for.
    const std::vector<int64_t> reals = solution_block_reals(ds);
    ds.solution_offsets = plot3d_block_offsets(ds, solution_config(ds), kDimsPerBlock, 2,
                                               [&](int32_t b) { return reals[static_cast<size_t>(b)]; });
}

void read_solution_step(ConvertState& s, Plot3dDataSet& ds, int t, int32_t b) {
    filter_io_reader reader;
    open_solution_file(ds, t, reader);
    read_solution_header(ds, reader);
    // The size given here must stay equal to that in solution_block_reals, from which the offsets
    // were computed.
    if (!plot3d_seek_block(ds, reader, ds.solution_text_starts, ds.solution_offsets, t, b, [&](int32_t e) {
            return 4 + PLOT3D_SOLUTION_VARS * ds.grid_blocks[static_cast<size_t>(e)].npoints;
        }))
        FILTER_ABORT(reader.binary ? "Failed to read solution block header (mach,alpha,reyn,time"
                                   : "Failed to read solution block data");
    read_solution_block_values(s, reader, ds.solution_blocks[static_cast<size_t>(b)], t);
    // Only after block b has been read does the reader stand at the start of block b + 1, so this
    // cannot be done earlier.
    if (!reader.binary) ds.text_start(ds.solution_text_starts, t, b + 1) = filter_io_tell(reader);
}
