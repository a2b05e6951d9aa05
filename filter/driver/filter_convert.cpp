// The conversion driver: one call converts one data set in passes, each
// pass in four phases -- geometry, division, geometry output, time steps.
//
// The reader decides the passes: one for most inputs; one per element type
// of a mesh that mixes types (each type gets output files of its own, named
// "<code %02d>-<prefix>"); one per block of a PLOT3D data set (the writers
// merge the blocks into one output).
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "division/filter_division.h"
#include "driver/filter_convert.h"
#include "driver/input_reader.h"
#include "io/filter_abort.h"
#include "io/filter_interrupt.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "write/filter_writers.h"
#include "write/output_file_names.h"

namespace {

// Runs `work`: a fatal reader error, exhausted memory or an interrupt
// inside it is its failure, with its message in the error file (an
// interrupt's once per conversion).
template <typename Work>
bool caught(Conversion& c, Work&& work) {
    try {
        return static_cast<bool>(work());
    } catch (const FilterInterrupted& e) {
        if (c.interrupted_by == 0)
            log_message(LOG_ERROR, "the conversion was stopped by signal %d; no summary file was written.\n",
                        e.signal);
        c.interrupted_by = e.signal;
    } catch (const FilterAbort&) {
        // the reason is already in the error file
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(conversion).\n");
    } catch (const std::exception& e) {
        log_message(LOG_ERROR, "the conversion stopped: %s.\n", e.what());
    }
    return false;
}

// Runs one phase of a pass; its failure is this process's, so that every
// process of a conversion reaches the next agreement.
template <typename Phase>
bool guarded(Conversion& c, Phase&& phase) {
    if (caught(c, phase)) return true;
    c.failed_here = true;
    return false;
}

// The processes go on together or stop together; one process alone always
// goes on when it is ok.
bool agree(Conversion& c, bool ok) { return c.parallel->all_ok(ok); }

// Seconds since `start`, added to `total`; the clock restarts.
void lap(std::chrono::steady_clock::time_point& start, double& total) {
    const auto now = std::chrono::steady_clock::now();
    total += std::chrono::duration<double>(now - start).count();
    start = now;
}

// The log line of this process's share of the pass.
void log_share(const Conversion& c, const Split& split) {
    const std::string geometry =
        c.share.geometry_end > c.share.first_geometry
            ? strprintf("the geometry of %lld to %lld", static_cast<long long>(c.share.first_geometry + 1),
                        static_cast<long long>(c.share.geometry_end))
            : std::string("no geometry");
    log_message(LOG_INFO,
                "#### process %d of %d: %lld step groups x %lld volume groups; steps %lld to %lld, sub-volumes %lld "
                "to %lld, %s\n",
                c.parallel->rank(), c.parallel->size(), static_cast<long long>(split.step_groups),
                static_cast<long long>(split.volume_groups),
                static_cast<long long>(c.param.start_step + c.share.first_step),
                static_cast<long long>(c.param.start_step + c.share.step_end - 1),
                static_cast<long long>(c.share.first_subvolume + 1), static_cast<long long>(c.share.subvolume_end),
                geometry.c_str());
}

// This process's share of the pass, once its sub-volumes are known.
Status plan_share(Conversion& c) {
    c.share = WorkShare{};
    const int processes = c.parallel->size();
    if (processes == 1) return RC_OK;
    const ConvertState& s = c.state;
    Split split;
    std::string reason;
    const SplitRequest request{c.param.mpi_div, c.param.mpi_volume_div, c.param.mpi_step_div};
    if (!choose_split(request, processes, s.m_nsteps, s.m_nvolumes, split, reason)) {
        log_message(LOG_ERROR, "the work cannot be shared among %d processes: %s.\n", processes, reason.c_str());
        c.split_refused = true;
        return RC_ERROR;
    }
    std::vector<int64_t> weights(static_cast<size_t>(s.m_nvolumes));
    for (int64_t v = 0; v < s.m_nvolumes; ++v)
        weights[static_cast<size_t>(v)] = int64_t{s.m_nodes_per_subvolume[v]} + s.m_elems_per_subvolume[v];
    c.share = share_of(c.parallel->rank(), split, s.m_nsteps, weights);
    log_share(c, split);
    return RC_OK;
}

// Whether the processes are to hold the mesh in parts: volume division
// (mpi_div 0 or 2) with more than one volume group.  A split with one
// volume group (step division) needs every sub-volume on every process:
// each reads and holds the whole mesh, as the log says.
bool wants_held_mesh(const Conversion& c) {
    const int processes = c.parallel->size();
    if (processes == 1) return false;
    Split split;
    std::string reason;
    const SplitRequest request{c.param.mpi_div, c.param.mpi_volume_div, c.param.mpi_step_div};
    const int64_t steps = int64_t{static_cast<int32_t>(c.param.end_step)} - static_cast<int32_t>(c.param.start_step) + 1;
    const bool volume_groups = choose_split(request, processes, steps, -1, split, reason) && split.volume_groups > 1;
    if (!volume_groups && c.first_pass)
        log_message(LOG_INFO, "#### every process reads and holds the whole mesh: the split has one volume group "
                    "(mpi_div %d)\n", c.param.mpi_div);
    return volume_groups;
}

// The passes whose mesh the processes hold in parts: the geometry read by
// shares and the division of the held mesh (division/held_mesh.h).  false
// in `held` when the input is read whole after all.
GeometryResult held_geometry_and_division(Conversion& c, InputReader& reader, HeldMesh& mesh, bool& held) {
    const HeldStageRunner run = [&](const std::function<bool()>& stage) { return agree(c, guarded(c, stage)); };
    auto clock = std::chrono::steady_clock::now();
    c.progress_phase("reading the geometry");
    std::string whole_reason;
    const GeometryResult g = driver::run_held_geometry_phase(c, reader, mesh, run, whole_reason);
    lap(clock, c.seconds.geometry);
    if (g == GeometryResult::failed) return g;
    if (!whole_reason.empty()) {
        log_message(LOG_INFO, "#### every process reads and holds the whole mesh: %s\n", whole_reason.c_str());
        held = false;
        return g;
    }
    c.progress_phase("dividing");
    if (!mesh.divide(c, run, c.split_refused)) return GeometryResult::failed;
    lap(clock, c.seconds.division);
    log_share(c, mesh.split());
    log_message(LOG_INFO, "#### process %d of %d holds %lld of the %lld nodes and %lld of the %lld elements\n",
                c.parallel->rank(), c.parallel->size(), static_cast<long long>(c.state.m_nnodes),
                static_cast<long long>(mesh.share.nodes), static_cast<long long>(c.state.m_nelements),
                static_cast<long long>(mesh.share.elements));
    held = true;
    return GeometryResult::ok;
}

GeometryResult run_pass(Conversion& c, InputReader& reader) {
    HeldMesh mesh;
    bool held = wants_held_mesh(c);
    if (held && held_geometry_and_division(c, reader, mesh, held) == GeometryResult::failed)
        return GeometryResult::failed;
    auto clock = std::chrono::steady_clock::now();
    bool ok = true;
    if (!held) {
        c.progress_phase("reading the geometry");
        GeometryResult g = GeometryResult::failed;
        ok = guarded(c, [&] {
            g = driver::run_geometry_phase(c, reader);
            return g != GeometryResult::failed;
        });
        lap(clock, c.seconds.geometry);
        if (!agree(c, ok)) return GeometryResult::failed;
        if (g == GeometryResult::restart_per_type) return g;
        c.progress_phase("dividing");
        // The processes share the division's stages and agree on each of them.
        ok = driver::run_division(c, reader, [&](const std::function<bool()>& stage) {
            return agree(c, guarded(c, stage));
        }) && agree(c, guarded(c, [&] { return plan_share(c); }));
        lap(clock, c.seconds.division);
        if (!ok) return GeometryResult::failed;
    }
    reader.steps_planned(c);
    if (c.shared_among_processes()) {
        // The files that several processes fill are made once, before any
        // of them writes.
        ok = guarded(c, [&] { return c.read_only || c.parallel->rank() != 0 || prepare_shared_files(c); });
        if (!agree(c, ok)) return GeometryResult::failed;
    }
    c.progress_phase("writing the geometry");
    ok = guarded(c, [&] { return driver::run_geometry_output(c); });
    lap(clock, c.seconds.geometry_output);
    if (!agree(c, ok)) return GeometryResult::failed;
    if (held) {
        const HeldStageRunner run = [&](const std::function<bool()>& stage) { return agree(c, guarded(c, stage)); };
        ok = static_cast<bool>(driver::run_held_time_steps(c, reader, mesh, run));
        lap(clock, c.seconds.steps);
        if (!ok) return GeometryResult::failed;
        c.bytes_exchanged += mesh.bytes_sent;
    } else {
        ok = guarded(c, [&] { return driver::run_time_steps(c, reader); });
        lap(clock, c.seconds.steps);
        if (!agree(c, ok)) return GeometryResult::failed;
    }
    ok = guarded(c, [&] { return driver::finish_pass(c); });
    return agree(c, ok) ? GeometryResult::ok : GeometryResult::failed;
}

Status convert_all(Conversion& c, InputReader& reader) {
    ConvertState& s = c.state;
    reset_convert_state(s);
    // One process, or this one of the processes that share the conversion.
    s.numpe = c.parallel->size();
    s.mype = c.parallel->rank();
    std::fill(std::begin(s.m_types), std::end(s.m_types), 0);
    s.m_multi_element = 0;
    s.m_block = 0;
    s.m_nblocks = 1;

    log_message(LOG_INFO, "\n\n");
    log_message(LOG_INFO, "#### numpe   : %3d, mype   : %3d\n", s.numpe, s.mype);
    if (!agree(c, guarded(c, [&] { return reader.open(c); }))) return RC_ERROR;
    c.traits = reader.traits();
    for (;;) {
        bool more = false;
        const bool ok = guarded(c, [&] {
            stop_if_interrupted();
            c.reset_pass();
            more = reader.next_pass(c);
            return true;
        });
        if (!agree(c, ok)) return RC_ERROR;
        if (!more) break;
        if (run_pass(c, reader) == GeometryResult::failed) return RC_ERROR;
    }
    release_convert_state(s);
    reset_convert_state(s);
    if (!agree(c, guarded(c, [&] {
            stop_if_interrupted();
            return true;
        })))
        return RC_ERROR;
    // One process alone deletes each per-type data set after its step; with
    // several, the first deletes them all once every process is done.
    if (c.parallel->size() > 1 && c.param.temp_delete)
        for (const std::string& path : c.temporary_files) std::remove(path.c_str());
    // Only the process that wrote the summaries gives them their names.
    const bool published = !c.share.summary || guarded(c, [&] { return publish_summaries(c); });
    return agree(c, published) ? RC_OK : RC_ERROR;
}

// What a conversion that ended early leaves: no summary that could pass for
// a finished one, and no temporary data sets when they are to be deleted.
void clean_up_after_failure(Conversion& c) {
    // A read-only conversion writes no summary, and it fails millions of
    // times in a row: trying every summary name each time cost the fuzz
    // targets a fifth of their time.
    if (!c.read_only) {
        discard_unfinished_summaries(c.param);
        for (const std::string& prefix : c.finished_summaries)
            std::remove(path_join(c.param.out_dir, output_names::partial_summary_file(prefix)).c_str());
    }
    if (c.param.temp_delete)
        for (const std::string& path : c.temporary_files) std::remove(path.c_str());
}

}  // namespace

Status filter_convert(Conversion& c, InputReader& reader) {
    const Status rc = caught(c, [&] { return convert_all(c, reader); });
    reader.release();
    if (!rc) clean_up_after_failure(c);
    return rc;
}

Status publish_summaries(Conversion& c) {
    for (const std::string& prefix : c.finished_summaries) {
        const std::string from = path_join(c.param.out_dir, output_names::partial_summary_file(prefix));
        const std::string to = path_join(c.param.out_dir, output_names::summary_file(prefix));
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            log_message(LOG_ERROR, "can not rename %s to %s: %s.\n", from.c_str(), to.c_str(), std::strerror(errno));
            return RC_ERROR;
        }
    }
    c.finished_summaries.clear();
    return RC_OK;
}

void discard_unfinished_summaries(const FilterParam& param) {
    for (const std::string& prefix : output_names::pass_prefixes(param.out_prefix))
        std::remove(path_join(param.out_dir, output_names::partial_summary_file(prefix)).c_str());
}
