// The PLOT3D front end: reads the configuration and the grid, then runs the
// whole conversion once per grid block; the writers merge the blocks into
// one output, sub-volume by sub-volume.
#include "filter_io_plot3d.h"

#include <cstdio>

#include "convert_state.h"
#include "filter_abort.h"
#include "filter_convert.h"
#include "filter_io_plot3d_config.h"
#include "filter_io_plot3d_datasetf.h"
#include "filter_io_plot3d_datasetg.h"
#include "filter_io_plot3d_datasets.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"

namespace {

// Releases the data set and the block bookkeeping however the conversion
// ends, so that an abort leaves nothing for the next conversion.
struct Plot3dSession {
    Plot3dSession() { release(); }
    ~Plot3dSession() { release(); }
    static void release() {
        g_plot3d.reset();
        g_state.m_block_node_offset.clear();
        g_state.m_block = 0;
        g_state.m_nblocks = 1;
    }
};

const Plot3dGridBlock* current_block() {
    if (!g_plot3d || g_state.m_block < 0 || g_state.m_block >= g_plot3d->nblocks) return nullptr;
    return &g_plot3d->grid_blocks[static_cast<size_t>(g_state.m_block)];
}

int64_t block_cells(const Plot3dGridBlock& block) {
    return static_cast<int64_t>(block.idim - 1) * (block.jdim - 1) * (block.kdim - 1);
}

// Every block must be divided into the same sub-volumes, since sub-volume v
// of every block belongs to output sub-volume v.  When the depth is derived
// from the wanted elements per sub-volume, it is derived once, from the cells
// of all blocks together (what each merged sub-volume holds), and then kept.
void choose_octree_depth(const Plot3dDataSet& ds) {
    if (Fparam.n_layer_given || Fparam.elem_ave <= 0) return;
    int64_t cells = 0;
    for (const Plot3dGridBlock& block : ds.grid_blocks) cells += block_cells(block);
    int64_t per_level = 1;
    for (int k = 0; k <= 8; ++k, per_level *= 8) {
        if (cells / per_level <= Fparam.elem_ave) {
            Fparam.n_layer = k;
            break;
        }
    }
    Fparam.n_layer_given = 1;
    log_message(LOG_INFO, "## n_layer %lld from %lld cells of all blocks\n", static_cast<long long>(Fparam.n_layer),
                static_cast<long long>(cells));
}

int32_t volumes_of_depth(int64_t n_layer) {
    int32_t volumes = 1;
    for (int64_t k = 0; k < n_layer && k < 10; ++k) volumes *= 8;
    return volumes;
}

}  // namespace

int plot3d_convert() {
    Plot3dSession session;
    std::printf("Initializing\n");
    Fparam.struct_grid = 1;
    Fparam.ndim = 3;
    Fparam.dim1 = Fparam.dim2 = Fparam.dim3 = 1;
    Fparam.nspace = 1;

    read_plot3d_config();
    std::printf("Reading Grid Coordinates\n");
    std::fflush(stdout);
    read_plot3d_grid();
    choose_octree_depth(*g_plot3d);

    g_state.m_nvolumes = volumes_of_depth(Fparam.n_layer);
    g_state.m_block_node_offset.assign(static_cast<size_t>(g_state.m_nvolumes), 0);
    g_state.m_nblocks = g_plot3d->nblocks;
    for (int32_t b = 0; b < g_plot3d->nblocks; ++b) {
        g_state.m_block = b;
        std::printf("\r%80s\r", "");
        std::printf("Converting block %i of %i => ", b + 1, g_plot3d->nblocks);
        std::fflush(stdout);
        if (filter_convert() != 0) return 1;
    }
    std::printf("\n");
    return 0;
}

int setup_plot3d_struct_grid() {
    const Plot3dGridBlock* block = current_block();
    if (!block) {
        log_message(LOG_ERROR, "setup_plot3d_struct_grid: no PLOT3D block %d.\n", g_state.m_block);
        return RC_ERROR;
    }
    const Plot3dDataSet& ds = *g_plot3d;
    ConvertState& s = g_state;
    s.m_elemcoms = 8;
    s.m_element_type = ELEM_HEXA;
    Fparam.dim1 = block->idim;
    Fparam.dim2 = block->jdim;
    Fparam.dim3 = block->kdim;
    s.m_nnodes = block->npoints;
    s.m_nelements = block_cells(*block);
    s.m_connectsize = 8 * s.m_nelements;

    int32_t function_vars = ds.has_function() ? ds.function_blocks[static_cast<size_t>(s.m_block)].nvars : 0;
    int32_t solution_vars = ds.has_solution() ? ds.description.solution().num_vars : 0;
    int32_t veclen = function_vars + solution_vars;
    Fparam.veclen = veclen;
    s.m_ncomponents = s.m_nkinds = veclen;
    s.m_desctype = 1;
    s.m_datatype = 1;

    for (int a = 0; a < 3; ++a) {
        Fparam.min_ext[a] = ds.min[a];
        Fparam.max_ext[a] = ds.max[a];
        s.m_min[a] = ds.min[a];
        s.m_max[a] = ds.max[a];
    }
    if (ds.description.field_type.find("irregular") != std::string::npos) {
        // The division runs in index space: the box is the block's lattice.
        Fparam.field = "irregular";
        const int32_t dims[3] = {block->idim, block->jdim, block->kdim};
        for (int a = 0; a < 3; ++a) {
            s.m_min[a] = 0.0f;
            s.m_max[a] = static_cast<float>(dims[a] - 1);
        }
    }
    return RC_OK;
}

int plot3d_copy_block_coords() {
    const Plot3dGridBlock* block = current_block();
    if (!block) {
        log_message(LOG_ERROR, "plot3d_copy_block_coords: no PLOT3D block %d.\n", g_state.m_block);
        return RC_ERROR;
    }
    std::printf("c");
    std::fflush(stdout);
    ConvertState& s = g_state;
    const int64_t n = block->npoints;
    if (static_cast<int64_t>(s.m_coords.size()) < 3 * n) s.m_coords.resize(static_cast<size_t>(3 * n));
    float* out = s.m_coords.data();
    for (int64_t p = 0; p < n; ++p) {
        out[3 * p] = block->x.value(p);
        out[3 * p + 1] = block->y.value(p);
        out[3 * p + 2] = block->z.value(p);
    }
    for (int a = 0; a < 3; ++a) {
        s.m_min[a] = g_plot3d->min[a];
        s.m_max[a] = g_plot3d->max[a];
    }
    std::printf("..");
    std::fflush(stdout);
    return RC_OK;
}

int plot3d_getBlockValuesForTstep(int step) {
    ConvertState& s = g_state;
    log_message(LOG_INFO, "## plot3d_getBlockValuesForTstep for block: %06d, step:%06d\n", s.m_block, step);
    if (!current_block()) FILTER_ABORT("No PLOT3D block to read values for");
    Plot3dDataSet& ds = *g_plot3d;
    std::printf("v");
    std::fflush(stdout);
    for (int a = 0; a < 3; ++a) {
        s.m_min[a] = ds.min[a];
        s.m_max[a] = ds.max[a];
    }
    const int64_t t = static_cast<int64_t>(step) - Fparam.start_step;
    if (t < 0 || t >= ds.nsteps) FILTER_ABORT("Time step outside start_step ... end_step");

    const int first_function_column = ds.has_solution() ? PLOT3D_SOLUTION_VARS : 0;
    const int function_vars = ds.has_function() ? ds.function_blocks[static_cast<size_t>(s.m_block)].nvars : 0;
    if (s.m_nkinds != first_function_column + function_vars) {
        log_message(LOG_ERROR, "##ERROR: %d kinds, but the PLOT3D files give %d per point\n", s.m_nkinds,
                    first_function_column + function_vars);
        FILTER_ABORT("Kinds do not match the PLOT3D files");
    }
    if (ds.has_function()) read_function_step(ds, static_cast<int>(t), s.m_block, first_function_column);
    if (ds.has_solution()) read_solution_step(ds, static_cast<int>(t), s.m_block);
    std::printf("..");
    std::fflush(stdout);
    return RC_OK;
}
