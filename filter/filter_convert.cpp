// The conversion driver: one call converts one data set in passes, each
// pass in four phases -- geometry, division, geometry output, time steps.
//
// The reader decides the passes: one for most inputs; one per element type
// of a mesh that mixes types (each type gets output files of its own, named
// "<code %02d>-<prefix>"); one per block of a PLOT3D data set (the writers
// merge the blocks into one output).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "convert_state.h"
#include "filter_abort.h"
#include "filter_convert.h"
#include "filter_division.h"
#include "filter_interrupt.h"
#include "filter_io_vtk/filter_io_vtk_isolation.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "input_reader.h"
#include "output_file_names.h"

namespace {

GeometryResult run_pass(Conversion& c, InputReader& reader) {
    c.progress_phase("reading the geometry");
    const GeometryResult g = driver::run_geometry_phase(c, reader);
    if (g != GeometryResult::ok) return g;
    c.progress_phase("dividing");
    if (!divide_into_subvolumes(c, &reader)) return GeometryResult::failed;
    c.progress_phase("writing the geometry");
    if (!driver::run_geometry_output(c)) return GeometryResult::failed;
    return driver::run_time_steps(c, reader) ? GeometryResult::ok : GeometryResult::failed;
}

Status convert_all(Conversion& c, InputReader& reader) {
    ConvertState& s = c.state;
    reset_convert_state(s);
    s.numpe = 1;
    s.mype = 0;
    std::fill(std::begin(s.m_types), std::end(s.m_types), 0);
    s.m_multi_element = 0;
    s.m_block = 0;
    s.m_nblocks = 1;

    log_message(LOG_INFO, "\n\n");
    log_message(LOG_INFO, "#### numpe   : %3d, mype   : %3d\n", s.numpe, s.mype);
    if (!reader.open(c)) return RC_ERROR;
    c.traits = reader.traits();
    for (;;) {
        stop_if_interrupted();
        c.reset_pass();
        if (!reader.next_pass(c)) break;
        const GeometryResult g = run_pass(c, reader);
        if (g == GeometryResult::failed) return RC_ERROR;
    }
    release_convert_state(s);
    reset_convert_state(s);
    stop_if_interrupted();
    return publish_summaries(c);
}

// What a conversion that ended early leaves: no summary that could pass for
// a finished one, and no temporary data sets when they are to be deleted.
void clean_up_after_failure(Conversion& c) {
    discard_unfinished_summaries(c.param);
    for (const std::string& prefix : c.finished_summaries)
        std::remove(path_join(c.param.out_dir, output_names::partial_summary_file(prefix)).c_str());
    if (c.param.temp_delete)
        for (const std::string& path : c.temporary_files) std::remove(path.c_str());
}

}  // namespace

Status filter_convert(Conversion& c, InputReader& reader) {
    Status rc = RC_ERROR;
    try {
        rc = convert_all(c, reader);
    } catch (const FilterInterrupted& e) {
        log_message(LOG_ERROR, "the conversion was stopped by signal %d; no summary file was written.\n", e.signal);
        rc = RC_ERROR;
    } catch (const FilterAbort&) {
        rc = RC_ERROR;  // the reason is already in the error file
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(conversion).\n");
        rc = RC_ERROR;
    } catch (const std::exception& e) {
        log_message(LOG_ERROR, "the conversion stopped: %s.\n", e.what());
        rc = RC_ERROR;
    }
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

namespace {

Status convert_with_reader_of(const FilterParam& param, ConvertState& state) {
    std::unique_ptr<InputReader> reader;
    try {
        reader = make_input_reader(param);
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(conversion).\n");
        return RC_ERROR;
    }
    if (!reader) return RC_ERROR;
    Conversion c(param, state);
    ProgressReporter progress(2);  // standard error; shows only on a terminal or when forced
    c.progress = &progress;
    const Status rc = filter_convert(c, *reader);
    progress.finish();
    return rc;
}

}  // namespace

Status filter_convert(const FilterParam& param, ConvertState& state) {
    // VTK input runs in a supervised child: a crash of the VTK library on a
    // malformed file must fail the conversion, not end the program.
    if (vtk_isolation_applies(param))
        return vtk_convert_isolated(param, [&] { return convert_with_reader_of(param, state); });
    return convert_with_reader_of(param, state);
}

void discard_unfinished_summaries(const FilterParam& param) {
    for (const std::string& prefix : output_names::pass_prefixes(param.out_prefix))
        std::remove(path_join(param.out_dir, output_names::partial_summary_file(prefix)).c_str());
}
