// Placeholder until the real implementation lands: every entry fails.
#include "filter_io_stl.h"
#include "filter_log.h"
#include <cstdint>

int stl_ascii_read_geom() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int stl_bin_read_geom() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int setup_stl_geom() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
