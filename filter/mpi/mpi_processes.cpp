#include "mpi/mpi_processes.h"

#include <algorithm>
#include <climits>

MpiProcesses::MpiProcesses(MPI_Comm comm, int64_t largest_message)
    : comm_(comm), largest_message_(std::clamp<int64_t>(largest_message, 1, INT_MAX)) {
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &size_);
    counts_.resize(static_cast<size_t>(size_));
    displacements_.resize(static_cast<size_t>(size_));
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

void MpiProcesses::gather_parts(void* data, const std::vector<int64_t>& part_bytes) {
    char* bytes = static_cast<char*>(data);
    if (part_bytes.back() <= largest_message_) {
        // One call, when every part's offset and size is an int count.
        for (size_t r = 0; r < counts_.size(); ++r) {
            displacements_[r] = static_cast<int>(part_bytes[r]);
            counts_[r] = static_cast<int>(part_bytes[r + 1] - part_bytes[r]);
        }
        MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, bytes, counts_.data(), displacements_.data(), MPI_BYTE,
                       comm_);
        return;
    }
    // Larger tables: each process sends its part to all in pieces; every
    // process knows every part, so the calls match.
    for (int r = 0; r < size_; ++r) {
        const int64_t end = part_bytes[static_cast<size_t>(r) + 1];
        for (int64_t at = part_bytes[static_cast<size_t>(r)]; at < end; at += largest_message_)
            MPI_Bcast(bytes + at, static_cast<int>(std::min(largest_message_, end - at)), MPI_BYTE, r, comm_);
    }
}
