// The PLOT3D family behind the reader interface: reads the configuration and
// the grid once, then gives one pass per grid block; the writers merge the
// blocks into one output, sub-volume by sub-volume.
#include "filter_io_plot3d.h"

#include <cstdio>

#include "core/convert_state.h"
#include "driver/filter_convert.h"
#include "filter_io_plot3d_datasetf.h"
#include "filter_io_plot3d_datasetg.h"
#include "filter_io_plot3d_datasets.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

// An axis with n points has n - 1 cells, so a 5 x 4 x 3 block has 4 * 3 * 2 = 24 cells, and an
// axis with a single point makes the count 0. The first factor is widened so that the whole
// product is computed in 64 bits.
int64_t block_cells(const Plot3dGridBlock& block) {
    return static_cast<int64_t>(block.idim - 1) * (block.jdim - 1) * (block.kdim - 1);
}

}  // namespace

Plot3dReader::Plot3dReader() = default;
Plot3dReader::~Plot3dReader() = default;

// A substring test: a longer word that contains "irregular" counts too. The configuration starts
// out with "irregular", so this also holds when no line sets the field type.
bool Plot3dReader::irregular() const { return config_.field_type.find("irregular") != std::string::npos; }

// The order matters: the configuration tells how the grid file is encoded, and the block loop
// below needs the grid that was read. Nothing but traits() can be used before this has succeeded,
// because the other methods work on ds_.
Status Plot3dReader::open(Conversion& c) {
    std::printf("Initializing\n");
    if (!read_plot3d_config(c, config_)) return RC_ERROR;
    std::printf("Reading Grid Coordinates\n");
    std::fflush(stdout);
    if (!read_plot3d_grid(c, config_, ds_)) return RC_ERROR;
    // Every block must be divided into the same sub-volumes, since
    // sub-volume v of every block belongs to output sub-volume v.  When the
    // depth is derived from the wanted elements per sub-volume, it is
    // derived once, from the cells of all blocks together (what each merged
    // sub-volume holds), and then kept.
    depth_ = c.param.n_layer;
    depth_fixed_ = c.param.n_layer_given != 0;
    if (!depth_fixed_ && c.param.elem_ave > 0) {
        int64_t cells = 0;
        for (const Plot3dGridBlock& block : ds_->grid_blocks) cells += block_cells(block);
        (void)depth_for_elements(cells, c.param.elem_ave, depth_);
        // next_pass hands this flag on as n_layer_given, so a derived depth is treated like one
        // given by the user and each block keeps it.
        depth_fixed_ = true;
        log_message(LOG_INFO, "## n_layer %lld from %lld cells of all blocks\n", static_cast<long long>(depth_),
                    static_cast<long long>(cells));
    }
    c.state.m_nblocks = ds_->nblocks;
    return RC_OK;
}

bool Plot3dReader::next_pass(Conversion& c) {
    // next_block_ is the block still to come. With 3 blocks, the calls set m_block to 0, 1 and 2,
    // and the fourth call returns false.
    if (next_block_ >= ds_->nblocks) {
        std::printf("\n");
        return false;
    }
    c.state.m_block = next_block_++;
    c.pass.n_layer = depth_;
    c.pass.n_layer_given = depth_fixed_;
    // Blanks out 80 columns and returns to the line start, so that a shorter message leaves no
    // remains of the longer one before it.
    std::printf("\r%80s\r", "");
    std::printf("Converting block %i of %i => ", c.state.m_block + 1, ds_->nblocks);
    std::fflush(stdout);
    return true;
}

ReaderTraits Plot3dReader::traits() const {
    ReaderTraits t;
    t.structured = true;
    t.blocked = true;
    // Irregular blocks are divided in index space: the box is the block's
    // lattice.
    t.index_space_division = irregular();
    return t;
}

GeometryResult Plot3dReader::read_geometry(Conversion& c) {
    ConvertState& s = c.state;
    const Plot3dGridBlock& block = ds_->grid_blocks[static_cast<size_t>(s.m_block)];
    s.m_elemcoms = 8;
    s.m_element_type = ELEM_HEXA;
    s.m_grid = GridShape{3, block.idim, block.jdim, block.kdim};
    s.m_nnodes = block.npoints;
    s.m_nelements = block_cells(block);
    // Eight node numbers for each hexahedron: 24 cells need 192 entries.
    s.m_connectsize = 8 * s.m_nelements;

    // The function count comes from this block's own record, the solution count from the
    // configuration. read_step compares the sum with what the files give and aborts when they
    // differ.
    const int32_t function_vars = ds_->has_function() ? ds_->function_blocks[static_cast<size_t>(s.m_block)].nvars : 0;
    const int32_t solution_vars = ds_->has_solution() ? ds_->description.solution().num_vars : 0;
    s.m_ncomponents = s.m_nkinds = function_vars + solution_vars;
    s.m_desctype = 1;
    s.m_datatype = 1;
    // These are the extents of all blocks together, not of this block, so each pass reports the
    // same box.
    for (int a = 0; a < 3; ++a) {
        s.m_min[a] = ds_->min[a];
        s.m_max[a] = ds_->max[a];
    }
    // The index box replaces the coordinate box here: a block with idim 5 spans 0 to 4 along the
    // first axis. It holds until read_coordinates sets the real extents again.
    if (irregular()) {
        const int32_t dims[3] = {block.idim, block.jdim, block.kdim};
        for (int a = 0; a < 3; ++a) {
            s.m_min[a] = 0.0f;
            s.m_max[a] = static_cast<float>(dims[a] - 1);
        }
    }
    return GeometryResult::ok;
}

Status Plot3dReader::read_coordinates(Conversion& c) {
    ConvertState& s = c.state;
    const Plot3dGridBlock& block = ds_->grid_blocks[static_cast<size_t>(s.m_block)];
    log_message(LOG_INFO, "|||| read geom data start.\n");
    // Progress marks on standard output: "c" before the copy, ".." after.
    std::printf("c");
    std::fflush(stdout);
    const int64_t n = block.npoints;
    if (!allocate_array(s.m_coords, 3 * n, "m_coords", 0.0f)) return RC_ERROR;
    float* out = s.m_coords.data();
    // The block keeps one array per axis, while the output wants x, y, z side by side: point 2
    // fills entries 6, 7 and 8.
    for (int64_t p = 0; p < n; ++p) {
        out[3 * p] = block.x.value(p);
        out[3 * p + 1] = block.y.value(p);
        out[3 * p + 2] = block.z.value(p);
    }
    // Needed for irregular grids, where read_geometry left the index box in m_min and m_max. From
    // here on they hold coordinates again.
    for (int a = 0; a < 3; ++a) {
        s.m_min[a] = ds_->min[a];
        s.m_max[a] = ds_->max[a];
    }
    std::printf("..");
    std::fflush(stdout);
    log_message(LOG_INFO, "|||| read geom data end.\n");
    return RC_OK;
}

Status plot3d_getBlockValuesForTstep(Conversion& c, Plot3dDataSet& ds, int step) {
    ConvertState& s = c.state;
    log_message(LOG_INFO, "## plot3d_getBlockValuesForTstep for block: %06d, step:%06d\n", s.m_block, step);
    if (s.m_block < 0 || s.m_block >= ds.nblocks) FILTER_ABORT("No PLOT3D block to read values for");
    std::printf("v");
    std::fflush(stdout);
    for (int a = 0; a < 3; ++a) {
        s.m_min[a] = ds.min[a];
        s.m_max[a] = ds.max[a];
    }
    // t counts from the first step and is used as a row index, so it must lie in 0 ... nsteps - 1.
    const int64_t t = c.step_row(step);
    if (t < 0 || t >= ds.nsteps) FILTER_ABORT("Time step outside start_step ... end_step");

    // Solution variables take the first columns and function variables follow. Without a solution
    // file the function variables start at column 0.
    const int first_function_column = ds.has_solution() ? PLOT3D_SOLUTION_VARS : 0;
    const int function_vars = ds.has_function() ? ds.function_blocks[static_cast<size_t>(s.m_block)].nvars : 0;
    // The kinds were counted in read_geometry. A different number here would place values in the
    // wrong columns, so the conversion ends before anything is read.
    if (s.m_nkinds != first_function_column + function_vars) {
        log_message(LOG_ERROR, "##ERROR: %d kinds, but the PLOT3D files give %d per point\n", s.m_nkinds,
                    first_function_column + function_vars);
        FILTER_ABORT("Kinds do not match the PLOT3D files");
    }
    if (ds.has_function()) read_function_step(s, ds, static_cast<int>(t), s.m_block, first_function_column);
    if (ds.has_solution()) read_solution_step(s, ds, static_cast<int>(t), s.m_block);
    std::printf("..");
    std::fflush(stdout);
    return RC_OK;
}

Status Plot3dReader::read_step(Conversion& c, int step) { return plot3d_getBlockValuesForTstep(c, *ds_, step); }

// Frees the grid of all blocks. next_pass, read_geometry, read_coordinates and read_step
// dereference ds_, so none of them may follow.
void Plot3dReader::release() { ds_.reset(); }
