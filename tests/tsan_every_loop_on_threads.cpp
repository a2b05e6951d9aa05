// Under ThreadSanitizer every parallel loop of the converter runs on the
// threads (OMP_NUM_THREADS, 4 in that build's tests), however small the data
// set of a test, so that the race detector sees the threaded paths of every
// conversion made in the test process, not only those of the Threads tests.
// The other builds keep the usual minimum.
#include <gtest/gtest.h>

#include "parallel/parallel_work.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
namespace {

class EveryLoopOnThreads : public ::testing::Environment {
public:
    void SetUp() override { set_parallel_minimum(1); }
};

[[maybe_unused]] const ::testing::Environment* const kEveryLoopOnThreads =
    ::testing::AddGlobalTestEnvironment(new EveryLoopOnThreads);

}  // namespace
#endif
#endif
