// Placeholder until the real implementation lands: every entry fails.
#include "filter_division.h"
#include "filter_log.h"
#include <cstdint>

// The parameters are unnamed because the body reads none of them, so a null array or a zero count
// changes nothing: the call logs its own name through __func__ and returns 255.
int create_tree_struct(int64_t, const float*, const float*) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int find_leaf(float, float, float) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int distribution_unstructure() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int distribution_structure() { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
// Nothing is stored through the three pointers, so what they point at keeps its earlier contents.
int count_in_subvolume(int, int64_t*, int64_t*, int64_t*, int64_t, int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int realloc_work(int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
int set_node_in_subvolume(int64_t, int64_t) { log_message(LOG_ERROR, "%s: not supported yet.\n", __func__); return 255; }
