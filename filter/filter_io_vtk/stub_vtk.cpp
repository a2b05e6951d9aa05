// Placeholder until the real implementation lands: every entry fails.
#include "filter_io_vtk.h"
#include "filter_log.h"
#include <cstdint>

// Refuses VTK input at run time while still giving callers something to link to: the int functions
// ignore their arguments, log one error record that names the function through __func__, and
// return 255, so a caller has to test the result before using any data.
int vtk_open_dataset() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int vtk_file_name(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int vtk_read_dims(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int vtk_read_struct_coords() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int vtk_read_struct_step(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int vtk_cell_census() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int vtk_read_unstructured(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int vtk_read_unstructured_step(int, int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
// Does nothing, since the functions above acquire nothing; it can be called at any point,
// repeatedly, or after a failed open.
void vtk_release() {}
