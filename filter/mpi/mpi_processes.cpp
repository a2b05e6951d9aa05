#include "mpi/mpi_processes.h"

#include <algorithm>
#include <climits>

MpiProcesses::MpiProcesses(MPI_Comm comm) : comm_(comm) {
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &size_);
}

bool MpiProcesses::all_ok(bool ok) {
    int mine = ok ? 1 : 0, all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, comm_);
    return all != 0;
}

int MpiProcesses::first_failed(bool failed) {
    int mine = failed ? rank_ : size_, first = size_;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, comm_);
    return first;
}

void MpiProcesses::merge_disjoint(std::vector<uint32_t>& words) {
    // In pieces that an int count can describe.
    constexpr size_t kPiece = size_t{1} << 28;
    for (size_t at = 0; at < words.size(); at += kPiece) {
        const int n = static_cast<int>(std::min(kPiece, words.size() - at));
        MPI_Allreduce(MPI_IN_PLACE, words.data() + at, n, MPI_UINT32_T, MPI_BOR, comm_);
    }
}
