// The processes of an MPI run, for the conversion's collective steps.
#pragma once

#include <mpi.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "parallel/parallel_run.h"

class MpiProcesses final : public ParallelRun {
public:
    // largest_message: the most bytes one collective call moves (an int
    // count); smaller only to try the calls in pieces.
    explicit MpiProcesses(MPI_Comm comm, int64_t largest_message = INT_MAX);
    int rank() const override { return rank_; }
    int size() const override { return size_; }
    bool all_ok(bool ok) override;
    int first_failed(bool failed) override;
    void merge_disjoint(std::vector<uint32_t>& words) override;
    void gather_parts(void* data, const std::vector<int64_t>& part_bytes) override;
    void sum(std::vector<int64_t>& values) override;
    void exchange(const char* send, const std::vector<int64_t>& send_bytes, std::vector<int64_t>& received_bytes,
                  const ReceiveRoom& room) override;

private:
    MPI_Comm comm_;
    int rank_ = 0, size_ = 1;
    int64_t largest_message_;
    std::vector<int> counts_, displacements_;  // gather_parts' room, one each per process
};
