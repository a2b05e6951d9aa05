// Placeholder until the real implementation lands: every entry fails.
#include "filter_io_plot3d.h"
#include "filter_log.h"
#include <cstdint>

// Each function logs its own name through __func__ as an error and returns 255 without reading any
// input or changing any state; the int passed to plot3d_getBlockValuesForTstep is ignored.
int plot3d_convert() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_plot3d_grid() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int plot3d_getBlockValuesForTstep(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int setup_plot3d_struct_grid() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int plot3d_copy_block_coords() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
