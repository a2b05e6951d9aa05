#include "filter_interrupt.h"
#include "filter_main.h"

// SIGINT and SIGTERM stop the conversion at the next record boundary; the
// process then ends by the same signal, so that whoever started it sees how
// it ended.
int main(int argc, char** argv) {
    install_interrupt_handlers();
    const int status = zolk_main(argc, argv);
    if (const int sig = interrupt_signal(); sig != 0) end_by_signal(sig);
    return status;
}
