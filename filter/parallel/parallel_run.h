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
#include <cstring>
#include <functional>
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
    // Sums the values element by element over the processes (every process
    // gives the same number of values and gets the sums).
    virtual void sum(std::vector<int64_t>& values) = 0;
    // Every process sends to every process (itself included): send holds
    // the bytes for process 0, then those for process 1, ..., send_bytes[q]
    // of them for process q (size() entries).  room(total) gives the place
    // for the total of the bytes this process receives (called once, before
    // any arrive): the bytes of process 0 first, then those of process 1,
    // ...; received_bytes[p] is how many came from process p.
    using ReceiveRoom = std::function<char*(int64_t total)>;
    virtual void exchange(const char* send, const std::vector<int64_t>& send_bytes,
                          std::vector<int64_t>& received_bytes, const ReceiveRoom& room) = 0;
};

class SingleProcess final : public ParallelRun {
public:
    int rank() const override { return 0; }
    int size() const override { return 1; }
    bool all_ok(bool ok) override { return ok; }
    int first_failed(bool failed) override { return failed ? 0 : 1; }
    void merge_disjoint(std::vector<uint32_t>&) override {}
    void gather_parts(void*, const std::vector<int64_t>&) override {}
    void sum(std::vector<int64_t>&) override {}
    void exchange(const char* send, const std::vector<int64_t>& send_bytes, std::vector<int64_t>& received_bytes,
                  const ReceiveRoom& room) override {
        const int64_t bytes = send_bytes.empty() ? 0 : send_bytes[0];
        char* to = room(bytes);
        if (bytes > 0) std::memcpy(to, send, static_cast<size_t>(bytes));
        received_bytes.assign(1, bytes);
    }
};
