// Checks the collective calls of the MPI processes on every process of a
// run:
//
//   mpirun -np R zolk_mpi_processes_check LARGEST_MESSAGE
//
// LARGEST_MESSAGE is the most bytes one call may move; a small one makes the
// calls go in pieces.  Exits 0 when every check holds on every process, else
// 1 with the failed checks on standard error.
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mpi/mpi_processes.h"

namespace {

int failures = 0;

void check(bool ok, const char* what, int rank) {
    if (ok) return;
    std::fprintf(stderr, "process %d: %s\n", rank, what);
    ++failures;
}

// The byte pattern every process's part is filled with: the table as a
// whole then holds it everywhere.
unsigned char pattern(int64_t i) { return static_cast<unsigned char>((i * 7 + 3) & 0xff); }

// Parts of unequal sizes, the second one empty, the first not aligned.
std::vector<int64_t> part_bounds(int processes) {
    std::vector<int64_t> bounds(static_cast<size_t>(processes) + 1, 0);
    for (int r = 0; r < processes; ++r)
        bounds[static_cast<size_t>(r) + 1] = bounds[static_cast<size_t>(r)] + (r == 1 ? 0 : 100 * r + 13);
    return bounds;
}

void check_gather_parts(MpiProcesses& processes) {
    const int rank = processes.rank();
    const std::vector<int64_t> bounds = part_bounds(processes.size());
    std::vector<unsigned char> table(static_cast<size_t>(bounds.back()), 0);
    for (int64_t i = bounds[static_cast<size_t>(rank)]; i < bounds[static_cast<size_t>(rank) + 1]; ++i)
        table[static_cast<size_t>(i)] = pattern(i);
    processes.gather_parts(table.data(), bounds);
    bool whole = true;
    for (int64_t i = 0; i < bounds.back(); ++i) whole = whole && table[static_cast<size_t>(i)] == pattern(i);
    check(whole, "gather_parts: the table is not whole", rank);
}

// Process p sends process q (p + 2 q) % 5 bytes of the value p * 16 + q
// (none to some): every process must receive, in rank order, what each one
// meant for it.  The sums add each process's rank and one.
void check_exchange_and_sum(MpiProcesses& processes) {
    const int rank = processes.rank(), size = processes.size();
    std::vector<int64_t> send_bytes(static_cast<size_t>(size));
    std::vector<char> send;
    for (int q = 0; q < size; ++q) {
        send_bytes[static_cast<size_t>(q)] = (rank + 2 * q) % 5;
        send.insert(send.end(), static_cast<size_t>(send_bytes[static_cast<size_t>(q)]), static_cast<char>(rank * 16 + q));
    }
    std::vector<char> received;
    std::vector<int64_t> received_bytes;
    processes.exchange(send.data(), send_bytes, received_bytes, [&](int64_t total) {
        received.resize(static_cast<size_t>(total));
        return received.data();
    });
    std::vector<char> expected;
    bool counts = received_bytes.size() == static_cast<size_t>(size);
    for (int p = 0; p < size && counts; ++p) {
        counts = received_bytes[static_cast<size_t>(p)] == (p + 2 * rank) % 5;
        expected.insert(expected.end(), static_cast<size_t>((p + 2 * rank) % 5), static_cast<char>(p * 16 + rank));
    }
    check(counts, "exchange: the byte counts received are wrong", rank);
    check(received == expected, "exchange: the bytes received are wrong", rank);
    std::vector<int64_t> values = {rank, 1, int64_t{1} << 40};
    processes.sum(values);
    check(values[0] == int64_t{size} * (size - 1) / 2 && values[1] == size && values[2] == size * (int64_t{1} << 40),
          "sum: the sums are wrong", rank);
}

void check_agreements(MpiProcesses& processes) {
    const int rank = processes.rank(), size = processes.size();
    check(processes.all_ok(true), "all_ok: true everywhere gave false", rank);
    check(!processes.all_ok(rank != size - 1), "all_ok: false on the last process gave true", rank);
    check(processes.first_failed(false) == size, "first_failed: none failed, yet one is named", rank);
    check(processes.first_failed(rank >= size / 2) == size / 2, "first_failed: not the lowest failed rank", rank);
    std::vector<uint32_t> words(static_cast<size_t>(size), 0);
    words[static_cast<size_t>(rank)] = 0x80000001u + static_cast<uint32_t>(rank);
    processes.merge_disjoint(words);
    bool merged = true;
    for (int r = 0; r < size; ++r) merged = merged && words[static_cast<size_t>(r)] == 0x80000001u + uint32_t(r);
    check(merged, "merge_disjoint: the words are not merged", rank);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("OMPI_MCA_pml")) setenv("OMPI_MCA_pml", "ob1", 0);
    MPI_Init(&argc, &argv);
    bool ok = false;
    {
        MpiProcesses processes(MPI_COMM_WORLD, argc > 1 ? std::atoll(argv[1]) : INT_MAX);
        check_gather_parts(processes);
        check_agreements(processes);
        check_exchange_and_sum(processes);
        ok = processes.all_ok(failures == 0);
    }
    MPI_Finalize();
    return ok ? 0 : 1;
}
