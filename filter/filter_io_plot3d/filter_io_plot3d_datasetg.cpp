/*
 * Builds a new data set from the configuration and the grid file, in an order where each stage
 * relies on the one before. The block count sizes the dimension table, the dimensions give the
 * point counts, and the point counts are checked against the file length before coordinates are
 * read. Extents are then computed from the coordinates, and the solution and function files, where
 * configured, are measured against the finished grid blocks. Errors found on the way are logged
 * with their details and end in an abort.
 */
#include "filter_io_plot3d_datasetg.h"

#include <limits>

#include "core/filter_param.h"
#include "filter_io_plot3d_datasetf.h"
#include "filter_io_plot3d_datasets.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

void log_extents(const char* label, const float min[3], const float max[3], const char* tail) {
    log_message(LOG_INFO, "## %s=>[ min_x:%+.5lf   min_y:%+.5lf   min_z:%+.5lf] %s\n", label, min[0], min[1], min[2],
                tail);
    log_message(LOG_INFO, "## %s=>[ max_x:%+.5lf   max_y:%+.5lf   max_z:%+.5lf] %s\n", label, max[0], max[1], max[2],
                tail);
}

// Needs ds.nblocks to be set and the reader to stand at the dimension record. On return the reader
// is at the first block's coordinates, which is where check_grid_size starts counting.
void read_grid_dimensions(filter_io_reader& reader, Plot3dDataSet& ds, uint8_t has_iblanks) {
    std::vector<int32_t> dims(static_cast<size_t>(ds.nblocks) * 3);
    fblock_open(reader);
    if (!plot3d_read_ints(reader, dims.data(), static_cast<int64_t>(dims.size()))) {
        log_message(LOG_ERROR, "Failed to read block dimensions\n");
        FILTER_ABORT("Failed to read grid file block dimensions");
    }
    fblock_close(reader);
    ds.grid_blocks.resize(static_cast<size_t>(ds.nblocks));
    for (int32_t b = 0; b < ds.nblocks; ++b) {
        Plot3dGridBlock& block = ds.grid_blocks[static_cast<size_t>(b)];
        // Three ints per block: block 2 takes dims[6], dims[7] and dims[8].
        block.idim = dims[3 * b];
        block.jdim = dims[3 * b + 1];
        block.kdim = dims[3 * b + 2];
        block.has_iblanks = has_iblanks;
        block.npoints = plot3d_block_points(block.idim, block.jdim, block.kdim);
        // A negative point count is how plot3d_block_points reports dimensions it cannot accept.
        // It is tested before the check for flat blocks, so that each case gets its own message.
        if (block.npoints < 0) {
            log_message(LOG_ERROR,
                        "##ERROR: grid block %d has dimensions %d x %d x %d (each must be at least 1 and the points "
                        "must fit 32-bit node numbers)\n",
                        b, block.idim, block.jdim, block.kdim);
            FILTER_ABORT("Invalid grid block dimensions");
        }
        // A block of 5 x 5 x 1 passes the test above with 25 points, but has no cell in the third
        // direction.
        if (block.idim < 2 || block.jdim < 2 || block.kdim < 2) {
            // Blocks are converted as hexahedral cells; a flat block has none.
            log_message(LOG_ERROR,
                        "##ERROR: grid block %d has dimensions %d x %d x %d and so no hexahedral cells (each dimension "
                        "must be at least 2)\n",
                        b, block.idim, block.jdim, block.kdim);
            FILTER_ABORT("Grid block without cells");
        }
    }
}

// The coordinates of all blocks must be in the file before any block is
// allocated, so that absurd dimensions fail instead of exhausting memory.
void check_grid_size(filter_io_reader& reader, const Plot3dDataSet& ds) {
    // Measured from the current position, so the header already read does not count towards the
    // space for coordinates.
    const int64_t left = filter_io_bytes_left(reader);
    const int64_t frame = fblock_framed(reader) ? 8 : 0;
    const int64_t size = plot3d_type_size(reader.type);
    int64_t needed = 0;  // bytes (binary) or numbers (text)
    for (const Plot3dGridBlock& block : ds.grid_blocks) {
        // Bytes per point in a binary file, numbers per point in a text file. With 4-byte reals
        // and iblanks that is 3 * 4 + 4 = 16 bytes, or 3 + 1 = 4 numbers.
        int64_t per_point = reader.binary ? 3 * size + (block.has_iblanks ? 4 : 0) : 3 + (block.has_iblanks ? 1 : 0);
        // Coordinates and iblanks of a block share one record, so its markers are added once: 1000
        // points at 16 bytes need 16008 bytes when framed.
        needed += block.npoints * per_point + (reader.binary ? frame : 0);
        // The partial sum is enough for a binary file, as it already exceeds what is left and
        // further blocks could only add to it.
        if (needed > left) break;  // stop before the sum could overflow
    }
    // Numbers in a text file vary in width, so their count cannot be compared with the bytes
    // directly and filter_io_can_hold decides instead.
    bool fits = reader.binary ? needed <= left : filter_io_can_hold(reader, needed, reader.type);
    if (!fits) {
        log_message(LOG_ERROR,
                    "##ERROR: grid file %s holds %lld bytes after the block dimensions, too few for the coordinates "
                    "of %d block(s) of these dimensions\n",
                    reader.path.c_str(), static_cast<long long>(left), ds.nblocks);
        FILTER_ABORT("Grid file too small for its block dimensions");
    }
}

// Without record markers nothing frames the blocks; bytes after the last one
// mean the settings (precision, iblanks, block count) do not describe the
// file, and the coordinates read would be wrong.
void check_no_trailing_data(filter_io_reader& reader) {
    // The byte count says nothing definite for a text file, where blanks or line ends may follow
    // the last number.
    if (!reader.binary || fblock_framed(reader)) return;
    int64_t left = filter_io_bytes_left(reader);
    if (left == 0) return;
    log_message(LOG_ERROR,
                "##ERROR: grid file %s has %lld bytes after the last block; check coordinate_mode_precision, "
                "coordinate_mode_iblanks and coordinate_mode_useblockcount\n",
                reader.path.c_str(), static_cast<long long>(left));
    FILTER_ABORT("Unexpected data after the last grid block");
}

// Needs the coordinates of all blocks. Fills in each block's own box and merges it into the box of
// the data set.
void compute_extents(Plot3dDataSet& ds) {
    for (int32_t b = 0; b < ds.nblocks; ++b) {
        Plot3dGridBlock& block = ds.grid_blocks[static_cast<size_t>(b)];
        compute_grid_block_extents(block);
        log_extents("block ", block.min, block.max, "  ");
        for (int a = 0; a < 3; ++a) {
            // Block 0 sets the bounds outright, so the values that ds.min and ds.max held before
            // have no influence. Starting from zeros would wrongly pull the origin into a grid
            // that lies away from it.
            if (b == 0 || block.min[a] < ds.min[a]) ds.min[a] = block.min[a];
            if (b == 0 || block.max[a] > ds.max[a]) ds.max[a] = block.max[a];
        }
    }
    log_extents("All blocks  ", ds.min, ds.max, "\t ");
}

// Reads the file strictly from front to back, each call leaving the reader where the next one
// expects it.
void read_grid_file(Plot3dDataSet& ds) {
    const Plot3dFileConfig& cfg = ds.description.coordinate();
    filter_io_reader reader;
    if (!plot3d_open_file(reader, cfg, plot3d_grid_file_name(ds, cfg))) FILTER_ABORT("Failed to open grid file");
    if (!plot3d_read_block_count(reader, cfg.use_blockcount != 0, 3, ds.nblocks))
        FILTER_ABORT("Failed to read grid file block count");
    read_grid_dimensions(reader, ds, cfg.has_iblanks);
    check_grid_size(reader, ds);
    ds.grid_offsets.resize(static_cast<size_t>(ds.nblocks));
    for (int32_t b = 0; b < ds.nblocks; ++b) {
        // The position must be taken before the coordinates are read, since reading moves on to
        // the next block.
        ds.grid_offsets[static_cast<size_t>(b)] = filter_io_tell(reader);
        read_grid_block_coordinates(reader, ds.grid_blocks[static_cast<size_t>(b)]);
    }
    // Only meaningful once the last block has been read, because whatever is left then belongs to
    // no block.
    check_no_trailing_data(reader);
}

}  // namespace

Status read_plot3d_grid(const Conversion& c, const Plot3dConfig& config, std::unique_ptr<Plot3dDataSet>& out) {
    if (!config.coordinate().given) FILTER_ABORT("Cannot work without a coordinate data file");
    // Checked before any file is opened, so a wrong setting fails at once rather than after a long
    // grid read.
    if (config.solution().given && config.solution().num_vars != PLOT3D_SOLUTION_VARS) {
        // Solution files always hold 5 variables per point (density, three
        // momentum components, energy); another count cannot be honoured.
        log_message(LOG_ERROR, "##ERROR: solution_num_vars is %d, but PLOT3D solution files hold %d variables\n",
                    config.solution().num_vars, PLOT3D_SOLUTION_VARS);
        FILTER_ABORT("Solution num_vars must be 5");
    }

    out = std::make_unique<Plot3dDataSet>();
    Plot3dDataSet& ds = *out;
    ds.description = config;
    ds.in_dir = c.pass.in_dir;
    ds.start_step = c.param.start_step;
    ds.end_step = c.param.end_step;
    // Both ends are included: steps 3 to 5 make 3 steps. An end before the start gives 0 or less
    // and is refused below.
    ds.nsteps = c.param.end_step + 1 - c.param.start_step;
    if (ds.nsteps < 1) FILTER_ABORT("No time steps to convert");
    log_message(LOG_INFO, "=====================================================\n");
    log_message(LOG_INFO, "==========       Reading Grid File    G    ==========\n");
    log_message(LOG_INFO, "=====================================================\n");

    read_grid_file(ds);
    compute_extents(ds);
    // Both measuring calls take dimensions and point counts from ds.grid_blocks, so they cannot be
    // moved ahead of read_grid_file.
    if (ds.has_solution()) measure_solution_files(ds);
    if (ds.has_function()) measure_function_files(ds);
    return RC_OK;
}
