// The processes of an MPI run, for the conversion's collective steps.
#pragma once

#include <mpi.h>

#include "parallel_run.h"

class MpiProcesses final : public ParallelRun {
public:
    explicit MpiProcesses(MPI_Comm comm);
    int rank() const override { return rank_; }
    int size() const override { return size_; }
    bool all_ok(bool ok) override;
    int first_failed(bool failed) override;
    void merge_disjoint(std::vector<uint32_t>& words) override;

private:
    MPI_Comm comm_;
    int rank_ = 0, size_ = 1;
};
