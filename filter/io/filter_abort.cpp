/*
 * Logs the reason with its source position, then throws it as a FilterAbort.
 */
#include "io/filter_abort.h"

#include "io/filter_log.h"

void filter_abort(const std::string& reason, int line, const char* file) {
    log_message(LOG_ERROR, " ##!! Error: %s. !!## | Aborting at line %d in %s.\n", reason.c_str(), line,
                file);
    throw FilterAbort(reason);
}
