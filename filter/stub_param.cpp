// Placeholder until the real implementation lands: every entry fails.
#include "filter_param.h"
#include "filter_log.h"
#include <cstdint>

int read_filter_param(const char*) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
FilterParam Fparam;
