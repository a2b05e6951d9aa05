// The table of the VTK module (vtk_module.h).
#include <vtkVersionMacros.h>

#include <memory>

#include "driver/vtk_module.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "filter_io_vtk/filter_io_vtk_internal.h"
#include "filter_io_vtk/filter_io_vtk_messages.h"
#include "filter_io_vtk/filter_io_vtk_transport.h"
#include "io/filter_log.h"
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

const VtkModule kTable = {&make_vtk_reader, &tools::run_export, VTK_VERSION, &read_worker};

}  // namespace

extern "C" __attribute__((visibility("default"))) const VtkModule* ZOLK_VTK_MODULE_ENTRY() { return &kTable; }
