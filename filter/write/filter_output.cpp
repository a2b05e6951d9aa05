// The output of one pass: the geometry files of the layout chosen by
// file_type, and the value files of one step, written sub-volume by
// sub-volume on the threads (run_ordered_tasks: the log lines and the first
// failure come out in sub-volume order).
//
//   file_type 0  per sub-volume n of N: <prefix>_%07d_%07d_coord.dat and
//                _connect.dat, and per step <prefix>_%05d_%07d_%07d.kvsml and
//                _value.dat
//   file_type 1  out_num group files <prefix>_%07d_%07lld.dat: the first and
//                last sub-volume of the group, then per sub-volume with
//                nodes its connectivity and its node records, then per step
//                one value block per sub-volume with nodes
//   file_type 2  <prefix>_coord.dat and <prefix>_connect.dat for all
//                sub-volumes, and per step <prefix>_%05d_value.dat
//
// Any other file_type writes neither geometry nor values.  Where each
// sub-volume's records go is OutputPlacement's (output_placement.h).
#include <algorithm>
#include <memory>
#include <new>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "division/filter_division.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "parallel/parallel_work.h"
#include "write/filter_writers.h"
#include "write/filter_writers_private.h"
#include "write/output_placement.h"

using namespace writers;

namespace {

// What each thread keeps while it writes sub-volumes: its scratch, and the
// shared file it wrote last (layouts 1 and 2), kept open for the next
// sub-volume of the same file.
class WriterThread {
public:
    RecordScratch scratch;

    // The shared file at path, open for writing at offsets.
    PositionalWriter* shared(const std::string& path) { return open_for_pieces(shared_, path); }
    Status close_shared() { return shared_.close(); }

private:
    PositionalWriter shared_;
};

// The threads' scratch for one run of tasks, made on first use by each.
class WriterThreads {
public:
    WriterThreads() : threads_(worker_threads()) {}
    // The calling thread's; nullptr (with the message) when out of memory.
    WriterThread* mine() {
        const size_t t = static_cast<size_t>(omp_get_thread_num());
        if (t >= threads_.size()) return nullptr;
        if (!threads_[t]) threads_[t] = std::make_unique<WriterThread>();
        if (threads_[t]->scratch.ready()) return threads_[t].get();
        report_allocation_failure("m_subvolume_values");
        return nullptr;
    }
    // Closes the shared files; false when a close failed (reported).
    Status close_all() {
        bool ok = true;
        for (auto& t : threads_)
            if (t && !t->close_shared()) ok = false;
        return ok;
    }

private:
    std::vector<std::unique_ptr<WriterThread>> threads_;
};

// task(thread, v) for every sub-volume v of `which`, on `team` threads, each
// with its scratch: the log lines and the first failure in sub-volume order
// (run_ordered_tasks).  The shared files the threads kept open are closed.
template <typename Task>
Status run_subvolume_tasks(const SubvolumeSet& which, int team, Task&& task) {
    WriterThreads threads;
    const Status ok = run_ordered_tasks(
        which.size(),
        [&](int64_t i) -> Status {
            WriterThread* t = threads.mine();
            return t && task(*t, which[i]);
        },
        team);
    return threads.close_all() && ok;
}

// The threads that write a pass's sub-volumes: none for a small data set,
// where starting them costs more than the writing.  Files of their own that
// hold little each (layout 0 at a great depth) are as many file creations
// in one directory (kFileCreatingThreads).
constexpr int64_t kSmallFileBytes = int64_t{1} << 18;

int writer_threads(const PassView& c, int64_t bytes_per_subvolume) {
    const ConvertState& s = c.state;
    if (s.m_nvolumes <= 1 || s.m_nnodes + s.m_nelements < parallel_minimum()) return 1;
    if (c.param.file_type == 0 && bytes_per_subvolume < kSmallFileBytes)
        return std::min(worker_threads(), kFileCreatingThreads);
    return worker_threads();
}

// A KVSML file can name one cell type only, so the elements of a layout-0
// conversion must all be of one type.
Status check_single_cell_type(const PassView& c) {
    const ConvertState& s = c.state;
    if (!c.several_element_types() || s.m_elemtypes.empty()) return true;
    for (int64_t e = 1; e < s.m_nelements; ++e)
        if (s.m_elemtypes[static_cast<size_t>(e)] != s.m_elemtypes[0]) {
            log_message(LOG_ERROR,
                        "file_type 0 describes every sub-volume with one cell type, but element %lld has type %d "
                        "and element 1 type %d.\n",
                        static_cast<long long>(e + 1), s.m_elemtypes[static_cast<size_t>(e)], s.m_elemtypes[0]);
            return false;
        }
    return true;
}

// ---- geometry ----

// Layout 0: the two files of sub-volume v; a later block of a data set
// converted block by block appends to them.
Status subvolume_geometry_own_files(const PassView& c, OutputContext& output, const CellRecords& records,
                                    const OutputPlacement& place, WriterThread& t, int v) {
    const ConvertState& s = c.state;
    const int64_t nodes = s.m_nodes_per_subvolume[static_cast<size_t>(v)];
    const int64_t cells = s.m_elems_per_subvolume[static_cast<size_t>(v)];
    const PositionalWriter::Open mode = c.traits.blocked && s.m_block > 0 ? PositionalWriter::Open::append
                                                                           : PositionalWriter::Open::create;
    auto piece = [&](PositionalWriter& file) {
        return mode == PositionalWriter::Open::append ? PieceOut::appending(file) : PieceOut(file, 0);
    };
    {
        PositionalWriter coord;
        PieceOut out = piece(coord);
        if (!coord.open(path_in_output(c, place.coordinates(v).file), mode) ||
            !put_node_records(s, nodes, place.node_offset(v), t.scratch, out) || !coord.close())
            return RC_ERROR;
    }
    int64_t shift = 0;
    if (!take_block_shift(c, output, v, nodes, shift)) return RC_ERROR;
    PositionalWriter connect;
    PieceOut out = piece(connect);
    t.scratch.numbers.assign(s.m_subvolume_nodes.data() + place.node_offset(v), nodes);
    const int64_t first = place.elem_offset(v);
    return connect.open(path_in_output(c, place.connectivity(v).file), mode) &&
           records.put(v, first, first + cells, shift, t.scratch.numbers, t.scratch, out) && connect.close();
}

// Layouts 1 and 2: sub-volume v's connectivity and node records at their
// places in the shared files.
Status subvolume_geometry_shared(const PassView& c, const CellRecords& records, const OutputPlacement& place,
                                 WriterThread& t, int v) {
    const ConvertState& s = c.state;
    const int64_t nodes = s.m_nodes_per_subvolume[static_cast<size_t>(v)];
    if (nodes == 0) return RC_OK;
    const FilePiece connect = place.connectivity(v), coord = place.coordinates(v);
    PositionalWriter* file = t.shared(path_in_output(c, connect.file));
    if (!file) return RC_ERROR;
    {
        PieceOut out(*file, connect.offset);
        t.scratch.numbers.assign(s.m_subvolume_nodes.data() + place.node_offset(v), nodes);
        const int64_t first = place.elem_offset(v);
        if (!records.put(v, first, first + s.m_elems_per_subvolume[static_cast<size_t>(v)], 0, t.scratch.numbers,
                         t.scratch, out))
            return RC_ERROR;
    }
    file = t.shared(path_in_output(c, coord.file));
    if (!file) return RC_ERROR;
    PieceOut out(*file, coord.offset);
    return put_node_records(s, nodes, place.node_offset(v), t.scratch, out);
}

// ---- values ----

// Layout 0: the log lines of sub-volume v's values of a step.
void log_subvolume_values(const ConvertState& s, int v) {
    log_message(LOG_INFO, " ||| volm_loop    : %d\n", v);
    log_message(LOG_INFO, " ||| subvolume_id : %d\n", leaf_of(s, v));
    log_message(LOG_INFO, " |||  subvolume_elems : %d\n", s.m_elems_per_subvolume[static_cast<size_t>(v)]);
    log_message(LOG_INFO, " |||  subvolume_nodes : %d\n", s.m_nodes_per_subvolume[static_cast<size_t>(v)]);
    log_message(LOG_INFO, " |||  subvolume_conns : %d\n", s.m_conns_per_subvolume[static_cast<size_t>(v)]);
}

// Layout 0 with the sub-volumes shared among processes: the log lines of
// the sub-volumes [first, end) that other processes write, from the counts
// every process holds, so that each log has the lines of every sub-volume.
void log_values_written_elsewhere(const PassView& c, int64_t first, int64_t end) {
    if (c.param.file_type != 0 || !c.shared_among_processes()) return;
    for (int64_t v = first; v < std::min<int64_t>(end, c.state.m_nvolumes); ++v)
        log_subvolume_values(c.state, static_cast<int>(v));
}

// Layout 0: the log lines, the KVSML file and the value file of sub-volume v.
Status subvolume_values_own_files(const PassView& c, OutputContext& output, const OutputPlacement& place,
                                  const ValueSelection& sel, WriterThread* t, int step, int v) {
    const ConvertState& s = c.state;
    const int64_t nodes = s.m_nodes_per_subvolume[static_cast<size_t>(v)];
    const int64_t cells = s.m_elems_per_subvolume[static_cast<size_t>(v)];
    log_subvolume_values(s, v);
    const Status kvsml = c.traits.blocked ? write_kvsml_xmls_multi(c, output, step, v + 1, s.m_nvolumes, cells, nodes)
                                          : write_kvsml_xmls(c, step, v + 1, s.m_nvolumes, cells, nodes);
    if (!kvsml) {
        log_message(LOG_ERROR, "write_kvsml_xmls error.\n");
        return RC_ERROR;
    }
    Status ok = RC_OK;
    if (c.multi_block()) {
        ok = write_kvsml_value(c, output, step, v + 1, s.m_nvolumes, nodes, place.node_offset(v));
    } else {
        PositionalWriter file;
        PieceOut out(file, 0);
        ok = file.open(path_in_output(c, place.values(v, step).file), PositionalWriter::Open::create) &&
             (nodes == 0 || put_value_block(s, sel, nodes, place.node_offset(v), t->scratch, out)) && file.close();
    }
    if (!ok) {
        log_message(LOG_ERROR, "write_kvsml_value error.\n");
        return RC_ERROR;
    }
    return RC_OK;
}

// Layouts 1 and 2: sub-volume v's value block (layout 1) or rows (layout 2)
// at its place in the shared file.
Status subvolume_values_shared(const PassView& c, const OutputPlacement& place, const ValueSelection& sel,
                               WriterThread& t, int step, int v) {
    const ConvertState& s = c.state;
    const int64_t nodes = s.m_nodes_per_subvolume[static_cast<size_t>(v)];
    if (nodes == 0) return RC_OK;
    const FilePiece piece = place.values(v, step);
    PositionalWriter* file = t.shared(path_in_output(c, piece.file));
    if (!file) return RC_ERROR;
    PieceOut out(*file, piece.offset);
    return place.layout() == 2 ? put_value_rows(s, sel, nodes, place.node_offset(v), t.scratch, out)
                               : put_value_block(s, sel, nodes, place.node_offset(v), t.scratch, out);
}

// The sub-volumes this process writes: every one, or its share when several
// processes share the pass (of the geometry, none when another process
// writes it).
SubvolumeSet own_subvolumes(const PassView& c, bool geometry) {
    const int64_t V = c.state.m_nvolumes;
    const int64_t first = geometry ? c.share.first_geometry : c.share.first_subvolume;
    const int64_t end = geometry ? c.share.geometry_end : c.share.subvolume_end;
    return SubvolumeSet::range(static_cast<int32_t>(std::min(first, V)), static_cast<int32_t>(std::min(end, V)));
}

// A process that writes the values but not the geometry of a sub-volume
// still notes the nodes each block adds to it: the last block's value files
// of layout 0 are sized from them.
Status note_block_nodes_written_elsewhere(const PassView& c, OutputContext& out) {
    if (!c.traits.blocked) return RC_OK;
    const SubvolumeSet mine = own_subvolumes(c, false);
    for (int64_t i = 0; i < mine.size(); ++i) {
        int64_t shift = 0;
        const int v = mine[i];
        if (c.share.has_geometry(v)) continue;
        if (!take_block_shift(c, out, v, c.state.m_nodes_per_subvolume[static_cast<size_t>(v)], shift))
            return RC_ERROR;
    }
    return RC_OK;
}

}  // namespace

Status write_geometry(const PassView& c, OutputContext& out, const SubvolumeSet& which) {
    const ConvertState& s = c.state;
    if (c.traits.blocked && s.m_block == 0) out.merge.node_offset.assign(static_cast<size_t>(s.m_nvolumes), 0);
    const OutputPlacement place(c);
    if (place.layout() < 0) return RC_OK;
    CellRecords records(c);
    if (!records.prepare()) return RC_ERROR;
    WriterThreads threads;
    const bool own_files = place.layout() == 0;
    return run_subvolume_tasks(
        which, writer_threads(c, (12 * s.m_nnodes + 4 * s.m_connectsize) / std::max(s.m_nvolumes, 1)),
        [&](WriterThread& t, int v) -> Status {
            if (!own_files) return subvolume_geometry_shared(c, records, place, t, v);
            if (subvolume_geometry_own_files(c, out, records, place, t, v)) return RC_OK;
            log_message(LOG_ERROR, "write_geom error.\n");
            return RC_ERROR;
        });
}

Status write_step_values(const PassView& c, OutputContext& out, int step, const SubvolumeSet& which) {
    const ConvertState& s = c.state;
    const OutputPlacement place(c);
    if (place.layout() < 0) return RC_OK;
    const ValueSelection sel = select_values(c);
    const bool own_files = place.layout() == 0;
    // The block merges keep per-step tables: their sub-volumes go one at a time.
    const int team =
        c.traits.blocked ? 1 : writer_threads(c, 4 * place.values_per_node() * s.m_nnodes / std::max(s.m_nvolumes, 1));
    return run_subvolume_tasks(which, team, [&](WriterThread& t, int v) -> Status {
        if (own_files) return subvolume_values_own_files(c, out, place, sel, &t, step, v);
        if (subvolume_values_shared(c, place, sel, t, step, v)) return RC_OK;
        if (place.layout() == 1) log_message(LOG_ERROR, "write_value_per_vol error.\n");
        return RC_ERROR;
    });
}

Status output_geometry(const PassView& c, OutputContext& out) {
    const ConvertState& s = c.state;
    const int file_type = c.param.file_type;
    Status rc = RC_OK;
    if (file_type == 0 && !check_single_cell_type(c)) return RC_ERROR;
    if (file_type != 0 && c.multi_block()) {
        // The block merge of layouts 1 and 2 logs its own start and end.
        if (s.m_block == 0) out.merge.node_offset.assign(static_cast<size_t>(s.m_nvolumes), 0);
        CellRecords records(c);
        rc = records.prepare() && multiblock_geometry(c, out, records, own_subvolumes(c, true));
    } else if (file_type == 0 || file_type == 1 || file_type == 2) {
        log_message(LOG_INFO, "|||| output (file_type=%d) start.\n", file_type);
        rc = (c.shared_among_processes() || prepare_geometry_files(c)) &&
             write_geometry(c, out, own_subvolumes(c, true)) && note_block_nodes_written_elsewhere(c, out);
        if (rc) log_message(LOG_INFO, "|||| output (file_type=%d) end.\n", file_type);
    }
    release_array(out.m_subvolume_coord);
    release_array(out.m_subvolume_connect);
    return rc;
}

Status output_step_values(const PassView& c, OutputContext& out, int step) {
    const int file_type = c.param.file_type;
    if (file_type != 0 && file_type != 1 && file_type != 2) return RC_OK;
    if (file_type != 0 && c.multi_block()) {
        if (writers::multiblock_step_values(c, out, step, own_subvolumes(c, false))) return RC_OK;
        log_message(LOG_ERROR, file_type == 2 ? "set_value error.\n" : "write_value_per_vol error.\n");
        return RC_ERROR;
    }
    const int64_t first = std::min<int64_t>(c.share.first_subvolume, c.state.m_nvolumes);
    log_values_written_elsewhere(c, 0, first);
    if (!(c.shared_among_processes() || prepare_step_files(c, step)) ||
        !write_step_values(c, out, step, own_subvolumes(c, false)))
        return RC_ERROR;
    log_values_written_elsewhere(c, c.share.subvolume_end, c.state.m_nvolumes);
    return RC_OK;
}

void log_step_values_written_elsewhere(const PassView& c) { log_values_written_elsewhere(c, 0, c.state.m_nvolumes); }
