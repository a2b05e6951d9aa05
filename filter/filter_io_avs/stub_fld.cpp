// Placeholder until the real implementation lands: every entry fails.
#include "filter_io_fld.h"
#include "filter_log.h"
#include <cstdint>

// Answers each call with a logged error that carries the function's own name, taken from __func__,
// and returns 255. Step arguments are ignored and no arrays or counts are filled, so a caller must
// test the result before it uses data it expected to be read.
int read_filter_fld() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int alloc_step_files() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_struct_grid() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_geom_file() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_coord_files() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_variables_per_step(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_step_variable_file(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_field_values(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
