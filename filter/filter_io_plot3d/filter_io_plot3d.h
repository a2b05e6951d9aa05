// PLOT3D input: multi-block grids with solution and function files,
// converted block by block into one output (Plot3dReader).
#pragma once

#include <memory>

#include "core/conversion.h"
#include "core/filter_status.h"
#include "driver/input_reader.h"
#include "filter_io_plot3d_config.h"

struct Plot3dDataSet;

// The values of the pass's block (m_block) in one step into m_values and
// the step's row of the ranges.
Status plot3d_getBlockValuesForTstep(Conversion& c, Plot3dDataSet& ds, int step);

class Plot3dReader final : public InputReader {
public:
    Plot3dReader();
    ~Plot3dReader() override;
    // The configuration and the grid, and the octree depth of every block.
    Status open(Conversion& c) override;
    // One pass per grid block.
    [[nodiscard]] bool next_pass(Conversion& c) override;
    // Sizes, element type, kinds and extents of the pass's block.
    [[nodiscard]] GeometryResult read_geometry(Conversion& c) override;
    [[nodiscard]] ReaderTraits traits() const override;
    // The block's x, y, z.
    Status read_coordinates(Conversion& c) override;
    Status read_step(Conversion& c, int step) override;
    void release() override;

private:
    [[nodiscard]] bool irregular() const;

    Plot3dConfig config_;
    std::unique_ptr<Plot3dDataSet> ds_;
    int64_t depth_ = 0;
    bool depth_fixed_ = false;
    int32_t next_block_ = 0;
};
