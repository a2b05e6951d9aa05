// One conversion: the parameters it was asked for, the state it works on,
// the settings of the pass being converted, what its reader reports about
// the input, and what the writers keep from pass to pass.  The driver and
// the readers receive it whole; nothing of a conversion lives anywhere
// else.
//
// The division and the writers see a pass read-only (PassView: the
// settings and the validated mesh), beside which they get what they may
// write: the division its results (SubvolumeState), the writers their
// output context (OutputContext).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "io/filter_progress.h"
#include "io/filter_util.h"
#include "io/writer_pool.h"
#include "parallel/parallel_run.h"
#include "parallel/work_share.h"

// What differs between input families, as the reader reports it (rather
// than tested by input format elsewhere).
struct ReaderTraits {
    // A lattice of nodes whose cells are given by their first corner
    // (m_cell_first_node) rather than by a connectivity list.
    bool structured = false;
    // The division places the nodes at their grid indices; the real
    // coordinates are read after the distribution.
    bool index_space_division = false;
    // Converted block by block into one output: the writers merge the
    // blocks' sub-volumes (m_block of m_nblocks).
    bool blocked = false;
    // The step reads need only the node count and coordinates of the mesh:
    // its connectivity and element tables are released once the geometry
    // is written (and the node-to-element lists are built).
    bool steps_read_values_only = false;
    // The reader makes room for a step's values itself (own_step_values)
    // or uses its file's record of them where it lies (m_values mapped):
    // the driver does not size m_values.
    bool step_values_in_place = false;
};

// The settings of one pass: a data set converted on its own (the whole
// input, one element type of a mixed mesh, or one block).  Every pass
// starts from the parameter file's values; the reader's next_pass changes
// what its pass needs.
struct PassContext {
    std::string in_dir;       // where the pass's input files lie
    std::string in_prefix;    // leading part of its per-step input file names
    std::string out_prefix;   // base name of its output files
    std::string base_prefix;  // the parameter file's out_prefix, which per-type prefixes extend
    int type_code = 0;        // element type of a per-type or VTK pass
    int64_t n_layer = 0;      // octree depth
    bool n_layer_given = false;  // the depth is fixed: not derived from element_average
    int64_t out_num = 0;      // layout-1 group files (0: one per sub-volume)
};

// Summary-file structure: counts, box and sub-volume boxes, kept in 64 bits
// while blocks are summed (the file holds their low 32 bits).
struct SviStructure {
    int64_t nodes = 0, elements = 0;
    float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
    std::vector<int64_t> nodes_per_subvolume, elems_per_subvolume;
    std::vector<float> boxes;  // 6 per sub-volume: min x y z, max x y z
};

// What the writers keep over the blocks of a data set converted block by
// block, so that the finished files are those of one data set whose
// sub-volume v holds every block's cells and nodes of v.
struct BlockMerge {
    // Node records already written for each sub-volume (layout 0 appends
    // later blocks' geometry with shifted node indices).
    std::vector<int64_t> node_offset;
    // KVSML totals per sub-volume, and the block that last added to each.
    std::vector<int64_t> kvsml_nodes, kvsml_cells;
    std::vector<int32_t> kvsml_counted_block;
    // Layouts 1 and 2: node and connectivity counts per sub-volume of every
    // block converted so far.
    struct BlockCounts {
        std::vector<int64_t> nodes, conns;
    };
    std::vector<BlockCounts> blocks;
    // The summary file of the blocks combined so far.
    SviStructure svi;
    bool svi_valid = false;
    std::vector<float> value_min, value_max;
};

// What the writers keep of a conversion, and only they write: what the
// blocks of a data set converted block by block leave for the next ones,
// the buffered writers of the many small files, and the records of one
// sub-volume gathered in memory (layouts 1 and 2, one sub-volume at a time:
// the block merges and the tests).
struct OutputContext {
    BlockMerge merge;
    WriterPool writers;
    std::vector<int32_t> m_subvolume_connect;
    std::vector<float> m_subvolume_coord;
    std::vector<float> m_subvolume_values;

    // Lets go of the records of one sub-volume.
    void release_records() {
        release_array(m_subvolume_connect);
        release_array(m_subvolume_coord);
        release_array(m_subvolume_values);
    }
};

// A pass as the division and the writers see it, all of it read-only: the
// parameters, the pass's settings, what the reader reported, the validated
// mesh with the values of the step being written and the division's
// results, and this process's share.  The processes (parallel) are the
// channel the division exchanges its parts through.  A Conversion gives it
// out (and converts to it where one is asked for); it is a few references,
// copied freely.
struct PassView {
    const FilterParam& param;
    const PassContext& pass;
    const ReaderTraits& traits;
    const ConvertState& state;
    const WorkShare& share;
    ParallelRun* parallel;

    // Row of the per-step tables of a step number (step index from 0).
    [[nodiscard]] int64_t step_row(int64_t step) const {
        return step - static_cast<int32_t>(param.start_step);
    }
    // The mesh of the pass holds elements of several type codes, each with
    // its own node count (structured grids never do).
    [[nodiscard]] bool several_element_types() const { return state.m_several_types && !traits.structured; }
    // A data set of several blocks, whose blocks the writers merge.
    [[nodiscard]] bool multi_block() const { return traits.blocked && state.m_nblocks > 1; }
    // Several processes share the pass: the files that several sub-volumes
    // share are made beforehand, once (prepare_shared_files), and each
    // process writes only its share of the sub-volumes into them.
    [[nodiscard]] bool shared_among_processes() const { return parallel->size() > 1; }
};

class Conversion {
public:
    Conversion(const FilterParam& param, ConvertState& state) : param(param), state(state) {
        nodesearch = param.nodesearch;
        reset_pass();
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // Starts a pass from the parameter file's settings.
    void reset_pass() {
        pass.in_dir = param.in_dir;
        pass.in_prefix = param.in_prefix;
        pass.out_prefix = param.out_prefix;
        pass.base_prefix = param.out_prefix;
        pass.n_layer = param.n_layer;
        pass.n_layer_given = param.n_layer_given != 0;
        pass.out_num = param.out_num;
    }
    // The pass read-only, for the division and the writers.
    [[nodiscard]] PassView view() const { return {param, pass, traits, state, share, parallel}; }
    operator PassView() const { return view(); }  // NOLINT: a conversion is seen as its pass
    [[nodiscard]] int64_t step_row(int64_t step) const { return view().step_row(step); }
    [[nodiscard]] bool several_element_types() const { return view().several_element_types(); }
    [[nodiscard]] bool multi_block() const { return view().multi_block(); }

    const FilterParam& param;
    ConvertState& state;
    PassContext pass;
    ReaderTraits traits;
    // The connectivity holds node ids that must be searched among the nodes'
    // ids (the parameter file, or a reader that found ids other than
    // 1, 2, 3, ... in file order).
    uint8_t nodesearch = 0;
    // Cleared after the first pass's geometry read: the node search runs
    // once per conversion.
    bool first_pass = true;
    // The writers' own state, from pass to pass.
    OutputContext output;
    // Output prefixes of the passes whose summary is complete.  The
    // summaries keep their unfinished names ("<prefix>.svi.part") until the
    // whole conversion has succeeded: a ".svi" means a finished data set.
    std::vector<std::string> finished_summaries;
    // Files the conversion writes for itself (the per-type data sets of a
    // mixed mesh); removed when it fails and temp_delete is set.
    std::vector<std::string> temporary_files;
    // Read and check the whole input (geometry, division, every step's
    // values) but write no output: for the fuzz targets, which need the
    // readers' and checks' verdict on millions of inputs quickly.
    bool read_only = false;
    // The processes of the conversion (one, unless the MPI executable runs
    // it) and this process's part of the pass: its steps and sub-volumes.
    ParallelRun* parallel = &single_process_;
    WorkShare share;
    [[nodiscard]] bool shared_among_processes() const { return view().shared_among_processes(); }
    // The split the parameter file asks for does not fit the processes, the
    // steps or the sub-volumes: a usage error rather than a failed read.
    bool split_refused = false;
    // The signal that stopped the conversion, 0 when none.
    int interrupted_by = 0;
    // Seconds spent in the phases of all passes: reading and checking the
    // geometry, dividing, writing the geometry, the steps (the benchmark of
    // the processes reads them from the log).
    struct PhaseSeconds {
        double geometry = 0, division = 0, geometry_output = 0, steps = 0;
    } seconds;
    // Bytes this process sent to the others for the meshes it shared with
    // them (division/held_mesh.h).
    int64_t bytes_exchanged = 0;
    // A phase failed on this process (rather than on another one, which
    // this process only learnt of): its error file holds the reason.
    bool failed_here = false;
    // The progress line of the executable; none in tests and tools.
    ProgressReporter* progress = nullptr;
    // Progress of the pass: a phase begun, a step begun, sub-volumes written.
    void progress_phase(const char* phase) {
        if (progress) progress->begin_phase(pass.out_prefix.empty() ? phase : pass.out_prefix + ": " + phase);
    }
    void progress_step(int64_t k, int64_t n) {
        if (progress) progress->step(k, n);
    }
    void progress_subvolumes(int64_t written) {
        if (progress) progress->subvolumes_written(written);
    }

private:
    SingleProcess single_process_;
};
