// Placeholder until the real implementation lands: every entry fails.
#include "filter_writers.h"
#include "filter_log.h"
#include <cstdint>

// The status is fixed at 255 before any argument could matter: the five numbers are unnamed, so no
// range is checked and no output is begun.
int write_kvsml_xmls(int, int, int, int64_t, int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int write_kvsml_xmls_multi(int, int, int, int64_t, int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int write_geom(int, int, int, int64_t, int64_t, int64_t, int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
// Keeps nothing from its arguments, so output_geometry gives the same 255 whether or not this was
// called first.
int set_geom(int, int64_t, int64_t, int64_t, int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int write_kvsml_value(int, int, int, int64_t, int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int write_value_per_vol(int, int64_t, int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int set_value(int64_t, int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int output_geometry() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int output_step_values(int) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
// Neither array is dereferenced, so null pointers or arrays of any length lead to the same logged
// line and 255.
int write_svi(const float*, const float*) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int write_svi_multi(const float*, const float*) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int write_svi_value() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
// With no arguments and no state of its own, a repeated call logs again and returns 255 again.
int write_svi_value_multi() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
