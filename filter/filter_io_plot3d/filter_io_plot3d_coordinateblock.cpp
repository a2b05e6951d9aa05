/*
 * Checks the size of a grid block, reads its coordinate record and finds its extents. The block's
 * npoints and has_iblanks must be set before the read, since they decide how much is taken from
 * the record. The extents come from the filled arrays and so follow the read.
 */
#include "filter_io_plot3d_coordinateblock.h"

#include <cstdint>
#include <limits>

#include "io/filter_abort.h"
#include "io/filter_util.h"

// Dividing the limit avoids forming a product that is too large: for 2000 x 2000 x 1000,
// 2147483647 / 4000000 is 536, below 1000, so the result is -1.
int64_t plot3d_block_points(int64_t idim, int64_t jdim, int64_t kdim) {
    if (idim < 1 || jdim < 1 || kdim < 1) return -1;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (idim > kMax || jdim > kMax / idim) return -1;
    int64_t ij = idim * jdim;
    if (kdim > kMax / ij) return -1;
    return ij * kdim;
}

void read_grid_block_coordinates(filter_io_reader& reader, Plot3dGridBlock& block) {
    fblock_open(reader);
    Plot3dArray* axes[3] = {&block.x, &block.y, &block.z};
    for (Plot3dArray* axis : axes)
        if (read_plot3d_array(reader, *axis, block.npoints, reader.type) != RC_OK)
            FILTER_ABORT("Failed to read coordinates");
    if (block.has_iblanks) {
        // The iblank flags mark blanked points; the output keeps every point,
        // so they are read (to stay in step with the file) and dropped.
        Plot3dArray iblanks;
        if (read_plot3d_array(reader, iblanks, block.npoints, P3D_INT32) != RC_OK)
            FILTER_ABORT("Failed to read Iblank information");
    }
    fblock_close(reader);
}

void compute_grid_block_extents(Plot3dGridBlock& block) {
    const Plot3dArray* axes[3] = {&block.x, &block.y, &block.z};
    for (int a = 0; a < 3; ++a) {
        const Plot3dArray& axis = *axes[a];
        // An empty axis gets the extents 0 and 0.
        float lo = axis.count > 0 ? axis.value(0) : 0.0f;
        float hi = lo;
        for (int64_t p = 1; p < axis.count; ++p) {
            float v = axis.value(p);
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        block.min[a] = lo;
        block.max[a] = hi;
    }
}
