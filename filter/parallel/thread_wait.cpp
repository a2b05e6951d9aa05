#include "parallel/thread_wait.h"

#include <unistd.h>

#include <cstdlib>

namespace {

constexpr const char* kSpinRounds = "20000";

}  // namespace

void choose_thread_waiting(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
    if (setenv("GOMP_SPINCOUNT", kSpinRounds, 1) != 0) return;
    // The running executable itself (the path it was started by may be
    // relative or found on PATH); returns only when it fails.
    ::execv("/proc/self/exe", argv);
}
