// The files that several sub-volumes share, made before any sub-volume is
// written into them: the group files of layout 1 with their headers, and the
// coordinate, connectivity and per-step value files of layout 2.  Used by the
// writers of one data set (filter_output.cpp) and by the block merges
// (filter_write_multiblock.cpp), and by the processes that share a pass.
#include <algorithm>
#include <string>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "parallel/parallel_work.h"
#include "write/filter_writers.h"
#include "write/filter_writers_private.h"
#include "write/output_placement.h"

using namespace writers;

namespace {

// Creates a file that the sub-volumes fill later, with its leading bytes.
Status create_shared_file(const std::string& path, const void* head, size_t bytes) {
    PositionalWriter file;
    return file.open(path, PositionalWriter::Open::create) && file.write(head, bytes) && file.close();
}

}  // namespace

Status prepare_geometry_files(const PassView& c) {
    const ConvertState& s = c.state;
    const OutputPlacement place(c);
    if (place.layout() == 2)
        return create_shared_file(layout2_coord_path(c), nullptr, 0) &&
               create_shared_file(layout2_connect_path(c), nullptr, 0);
    if (place.layout() != 1) return RC_OK;
    // Group files are many when there is one per sub-volume: they are
    // created by the threads.
    return run_ordered_tasks(
        c.pass.out_num,
        [&](int64_t g) {
            const int32_t header[2] = {s.m_vol_start[static_cast<size_t>(g)], s.m_vol_end[static_cast<size_t>(g)]};
            return create_shared_file(path_in_output(c, place.group_file(g)), header, sizeof header);
        },
        s.m_nnodes + s.m_nelements < parallel_minimum() ? 1 : std::min(worker_threads(), kFileCreatingThreads));
}

Status prepare_step_files(const PassView& c, int step) {
    if (c.param.file_type != 2) return RC_OK;
    return create_shared_file(layout2_value_path(c, step), nullptr, 0);
}

Status prepare_shared_files(const PassView& c) {
    const int file_type = c.param.file_type;
    if (file_type != 1 && file_type != 2) return RC_OK;
    // The blocks of a data set converted block by block are joined into the
    // shared files while the last block is converted.
    if (c.multi_block() && c.state.m_block != c.state.m_nblocks - 1) return RC_OK;
    if (!prepare_geometry_files(c)) return RC_ERROR;
    for (int64_t t = 0; t < c.state.m_nsteps; ++t)
        if (!prepare_step_files(c, static_cast<int>(c.param.start_step + t))) return RC_ERROR;
    return RC_OK;
}
