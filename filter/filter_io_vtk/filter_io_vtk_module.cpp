// The table of the VTK module (vtk_module.h).
#include <vtkVersionMacros.h>

#include <memory>

#include "driver/vtk_module.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "tools/tool_export.h"

namespace {

std::unique_ptr<InputReader> make_vtk_reader() { return std::make_unique<VtkReader>(); }

const VtkModule kTable = {&make_vtk_reader, &tools::run_export, VTK_VERSION};

}  // namespace

extern "C" __attribute__((visibility("default"))) const VtkModule* ZOLK_VTK_MODULE_ENTRY() { return &kTable; }
