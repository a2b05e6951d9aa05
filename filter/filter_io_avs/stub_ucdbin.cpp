// Placeholder until the real implementation lands: every entry fails.
#include "filter_io_ucd.h"
#include "filter_log.h"
#include <cstdint>

// Turns every call into a logged error and the result 255. count_in_elements leaves its three
// output counts unwritten and write_ucdbin creates no file, so callers must check the result
// before using either.
int read_ucdbin_geom() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_ucdbin_data(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int split_element_types() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int count_in_elements(int, int64_t, int64_t*, int64_t*, int64_t*) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int write_ucdbin(int, int, int64_t, int64_t, int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
