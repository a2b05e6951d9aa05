// Placeholder until the real implementation lands: every entry fails.
#include "filter_convert.h"
#include "filter_log.h"
#include <cstdint>

int filter_convert() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int set_etc() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
