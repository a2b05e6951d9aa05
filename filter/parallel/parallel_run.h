// The processes one conversion runs on, as the driver sees them.
//
// A conversion by one process uses SingleProcess, whose calls do nothing.
// The MPI executable passes its own implementation (filter/mpi/), so the
// library and the serial executable never depend on MPI.
//
// Every process calls the collective operations in the same order: the
// driver calls them at fixed points of a conversion, also on the way out of
// a failure, so no process waits for one that has given up.
#pragma once

#include <cstdint>
#include <vector>

class ParallelRun {
public:
    virtual ~ParallelRun() = default;
    [[nodiscard]] virtual int rank() const = 0;
    [[nodiscard]] virtual int size() const = 0;
    // True on every process when `ok` is true on every process.
    [[nodiscard]] virtual bool all_ok(bool ok) = 0;
    // The lowest rank whose `failed` is true, or size() when none.
    [[nodiscard]] virtual int first_failed(bool failed) = 0;
    // Puts together, on every process, words of which each process set its
    // own and left the others 0 (a bitwise or: exact for any float bits).
    virtual void merge_disjoint(std::vector<uint32_t>& words) = 0;
    // Puts together, on every process, a table of which process r filled
    // the bytes [part_bytes[r], part_bytes[r + 1]) (size() + 1 ascending
    // bounds, the same on every process); allocates nothing.
    virtual void gather_parts(void* data, const std::vector<int64_t>& part_bytes) = 0;
};

class SingleProcess final : public ParallelRun {
public:
    int rank() const override { return 0; }
    int size() const override { return 1; }
    bool all_ok(bool ok) override { return ok; }
    int first_failed(bool failed) override { return failed ? 0 : 1; }
    void merge_disjoint(std::vector<uint32_t>&) override {}
    void gather_parts(void*, const std::vector<int64_t>&) override {}
};
