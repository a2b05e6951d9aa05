/*
 * Checks and reads the function files of a data set in two phases. measure_function_files walks
 * through all steps once, compares each file's header and length with the grid, and stores the
 * number of variables and the block positions in the data set. read_function_step then opens a
 * step's file afresh, checks its header again and uses those stored positions to reach one block,
 * whose values go into the conversion state. The grid blocks must be filled in before either runs,
 * because all sizes are derived from their point counts.
 */
#include "filter_io_plot3d_datasetf.h"

#include "core/filter_param.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

constexpr int kIntsPerBlock = 4;  // idim, jdim, kdim, nvars

const Plot3dFileConfig& function_config(const Plot3dDataSet& ds) { return ds.description.function(); }

// The block count and the dimension record, checked against the grid:
// each block's number of variables; the reader is left at the first
// block's record.
std::vector<int32_t> read_function_header(const Plot3dDataSet& ds, filter_io_reader& reader) {
    const std::vector<int32_t> ints =
        plot3d_read_step_header(ds, function_config(ds), reader, kIntsPerBlock, "function", "Function");
    std::vector<int32_t> nvars(static_cast<size_t>(ds.nblocks));
    // The count is the last of a block's four ints: block 2, for example, takes ints[11].
    for (int32_t b = 0; b < ds.nblocks; ++b)
        nvars[static_cast<size_t>(b)] = ints[static_cast<size_t>(b) * kIntsPerBlock + 3];
    return nvars;
}

// All blocks of the merged output carry the same kinds, so every block of
// every step must have the same number of variables (at least one).
void check_function_vars(const std::vector<int32_t>& nvars, int32_t expected, const std::string& path) {
    for (size_t b = 0; b < nvars.size(); ++b) {
        // The test for at least 1 is needed on its own: in step 0 the expected number is block 0's
        // own count, so equality alone would let a zero through.
        if (nvars[b] >= 1 && nvars[b] == expected) continue;
        log_message(LOG_ERROR, "##ERROR: function file %s: block %zu has %d variables, expected %d (at least 1, the same in every block and step)\n",
                    path.c_str(), b, nvars[b], expected);
        FILTER_ABORT("Function blocks hold different numbers of variables");
    }
}

void check_function_size(const Plot3dDataSet& ds, filter_io_reader& reader, int32_t nvars) {
    std::vector<int64_t> reals;
    // Widened to 64 bits before multiplying, since the number of reals can exceed the 32-bit range
    // even when the number of points does not.
    for (const Plot3dGridBlock& g : ds.grid_blocks) reals.push_back(static_cast<int64_t>(nvars) * g.npoints);
    // Each block is a single record, so framing adds 8 bytes per block.
    if (plot3d_blocks_fit(reader, reals, fblock_framed(reader) ? 8 : 0)) return;
    log_message(LOG_ERROR, "##ERROR: function file %s (%lld bytes) is too short for the %d grid block(s) of %d variables\n",
                reader.path.c_str(), static_cast<long long>(reader.file_bytes), ds.nblocks, nvars);
    FILTER_ABORT("Function file too short for the grid");
}

bool open_function_file(const Plot3dDataSet& ds, int64_t t, filter_io_reader& reader) {
    const Plot3dFileConfig& cfg = function_config(ds);
    // t counts from 0, while the file name takes the step number: with start_step 10, index 2
    // opens the file of step 12.
    return plot3d_open_file(reader, cfg, plot3d_step_file_name(ds, cfg, ds.start_step + t));
}

}  // namespace

void measure_function_files(Plot3dDataSet& ds) {
    int32_t nvars = 0;
    for (int64_t t = 0; t < ds.nsteps; ++t) {
        filter_io_reader reader;
        if (!open_function_file(ds, t, reader)) FILTER_ABORT("Failed to open function step data file");
        std::vector<int32_t> block_vars = read_function_header(ds, reader);
        // The first block of the first step sets the number that all other blocks and steps are
        // held to.
        if (t == 0) nvars = block_vars[0];
        check_function_vars(block_vars, nvars, reader.path);
        check_function_size(ds, reader, nvars);
    }

    // Block positions, the same in every step's file: each block is one
    // record of all its variables.
    ds.function_blocks.resize(static_cast<size_t>(ds.nblocks));
    for (int32_t b = 0; b < ds.nblocks; ++b) {
        Plot3dFunctionBlock& f = ds.function_blocks[static_cast<size_t>(b)];
        plot3d_take_grid_dims(f, ds.grid_blocks[static_cast<size_t>(b)]);
        f.nvars = nvars;
    }
    // One set of positions serves all steps, which holds only because the loop above has made sure
    // that dimensions and variable counts agree.
    ds.function_offsets = plot3d_block_offsets(ds, function_config(ds), kIntsPerBlock, 1, [&](int32_t b) {
        return ds.grid_blocks[static_cast<size_t>(b)].npoints * nvars;
    });
}

void read_function_step(ConvertState& s, Plot3dDataSet& ds, int t, int32_t b, int first_column) {
    filter_io_reader reader;
    if (!open_function_file(ds, t, reader)) FILTER_ABORT("Failed to read function block");
    // The file is opened anew here, so its header is compared again with the count stored during
    // measuring. Reading the header also moves the reader to the first block.
    check_function_vars(read_function_header(ds, reader), ds.function_blocks[static_cast<size_t>(b)].nvars,
                        reader.path);
    const int32_t nvars = ds.function_blocks[static_cast<size_t>(b)].nvars;
    if (!plot3d_seek_block(ds, reader, ds.function_text_starts, ds.function_offsets, t, b, [&](int32_t e) {
            return static_cast<int64_t>(nvars) * ds.grid_blocks[static_cast<size_t>(e)].npoints;
        }))
        FILTER_ABORT("Failed to read function block");
    log_message(LOG_INFO, "#### Read function block  %i step %i  into m_values[]\n", b, t);
    read_function_block_values(s, reader, ds.function_blocks[static_cast<size_t>(b)], first_column, t);
    // After the read the reader stands behind block b, which in a text file is where block b + 1
    // starts. This has to follow the read, and is noted per step because numbers in text have no
    // fixed width.
    if (!reader.binary) ds.text_start(ds.function_text_starts, t, b + 1) = filter_io_tell(reader);
}
