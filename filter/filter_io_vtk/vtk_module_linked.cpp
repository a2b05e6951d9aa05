// The VTK module's table in programs that link the VTK code in (the tests
// and the fuzz targets): nothing to load.
#include "driver/vtk_module.h"

const VtkModule* vtk_module(std::string&) { return ZOLK_VTK_MODULE_ENTRY(); }
