// The table of the VTK module (vtk_module.h).
#include <vtkVersionMacros.h>

#include <exception>
#include <memory>
#include <utility>

#include "core/filter_param.h"
#include "driver/vtk_module.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "filter_io_vtk/filter_io_vtk_internal.h"
#include "filter_io_vtk/filter_io_vtk_isolation.h"
#include "filter_io_vtk/filter_io_vtk_messages.h"
#include "filter_io_vtk/filter_io_vtk_transport.h"
#include "io/filter_abort.h"
#include "io/filter_interrupt.h"
#include "io/filter_log.h"
#include "tools/input_description.h"
#include "tools/tool_export.h"

namespace {

std::unique_ptr<InputReader> make_vtk_reader() { return std::make_unique<VtkReader>(); }

// A reading worker's read: the request from its memfd, the read with every
// message into the worker's capture (its journal), the result into a memfd.
int read_worker(int request_fd) {
    VtkReadRequest request;
    if (!vtk_read_request(request_fd, request)) {
        log_message(LOG_ERROR, "the VTK reading worker got a request it can not read.\n");
        return -1;
    }
    vtk_install_output_window();
    MessageBatch own;
    MessageBatch* messages = CaptureMessages::current();
    const VtkReadResult result = vtk_perform_read(request, messages ? *messages : own);
    return vtk_write_result(result);
}

// --info PARAMFILE of a VTK input: the description is one read, made in a
// reading worker as a conversion's reads are (the library may crash on a
// malformed file: the worker's end is then a failure naming the file), or
// on a reading thread with vtk_isolation=0 and in a program that started
// no reading server.  When the server could not be started, the input is
// refused as a conversion refuses it.
Status describe_input(const FilterParam& param, tools::InputDescription& out) {
    const bool isolated = param.vtk_isolation != 0;
    if (isolated && !VtkReadingServer::get() && !VtkReadingServer::failure().empty()) {
        log_message(LOG_ERROR, "can not start the VTK reading process: %s (vtk_isolation=0 reads without it).\n",
                    VtkReadingServer::failure().c_str());
        return RC_ERROR;
    }
    VtkStepReads reads;
    reads.set_isolated(isolated && VtkReadingServer::get() != nullptr);
    VtkReadRequest request;
    request.what = VtkReadRequest::describe_input;
    request.naming = VtkNaming{param.in_dir, param.field_file, param.in_prefix, param.in_suffix};
    request.start_step = param.start_step;
    request.end_step = param.end_step;
    VtkReadResult result;
    try {
        reads.read_now(request, result);
        if (vtk_finish_read(result) != RC_OK) return RC_ERROR;
    } catch (const FilterAbort&) {
        return RC_ERROR;  // the reason is written
    } catch (const FilterInterrupted&) {
        return RC_ERROR;  // the entry point ends the process by the signal
    } catch (const std::exception& e) {
        log_message(LOG_ERROR, "can not describe the VTK input: %s.\n", e.what());
        return RC_ERROR;
    }
    out = std::move(result.description);
    if (!param.vtk_arrays.empty()) out.notes.push_back("vtk_arrays converts only: " + param.vtk_arrays);
    return RC_OK;
}

const VtkModule kTable = {&make_vtk_reader, &tools::run_export, VTK_VERSION, &read_worker, &describe_input};

}  // namespace

extern "C" __attribute__((visibility("default"))) const VtkModule* ZOLK_VTK_MODULE_ENTRY() { return &kTable; }
