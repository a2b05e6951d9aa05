// Placeholder until the real implementation lands: every entry fails.
#include "filter_io_ucd.h"
#include "filter_log.h"
#include <cstdint>

// Rejects each read, seek, skip and sort request by logging the name of the called function and
// returning 255; no file is opened and step arguments are ignored.
int read_ucd_inp_file() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int seek_ucd_step(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_ucd_ascii_geom() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int skip_ucd_geometry() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_ucd_ascii_data(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_ucd_ascii_geometry_phase() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int read_ucd_ascii_step(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int connect_sort() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int set_element_in_node() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
// Holds nothing to release, so it logs nothing and reports no status; cleanup code can call it
// after a failed read, or twice.
void close_ucd_file() {}
