/*
 * Combines flags, tables and byte blocks across the processes of one communicator. The methods are
 * collective: every process must make the same calls in the same order, with tables of equal
 * length, or the others wait. MPI counts are ints, so long data travels in pieces, and
 * largest_message_, which must be equal on all processes, decides when gather_parts() and
 * exchange() leave the single call.
 */
#include "mpi/mpi_processes.h"

#include <algorithm>
#include <climits>

// The clamp keeps later casts to int in range and the piece loops moving: a step of 0 would never
// end.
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
    // A process without a failure offers size_, which is above every rank, so the minimum is the
    // lowest failed rank, or size_ when none failed. With 4 processes and failures on 1 and 3,
    // min(4, 1, 4, 3) gives 1.
    int mine = failed ? rank_ : size_, first = size_;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, comm_);
    return first;
}

void MpiProcesses::merge_disjoint(std::vector<uint32_t>& words) {
    // In pieces that an int count can describe.
    constexpr size_t kPiece = size_t{1} << 28;
    for (size_t at = 0; at < words.size(); at += kPiece) {
        const int n = static_cast<int>(std::min(kPiece, words.size() - at));
        // The bitwise OR leaves on every process the union of the bits set on any of them.
        MPI_Allreduce(MPI_IN_PLACE, words.data() + at, n, MPI_UINT32_T, MPI_BOR, comm_);
    }
}

void MpiProcesses::gather_parts(void* data, const std::vector<int64_t>& part_bytes) {
    char* bytes = static_cast<char*>(data);
    // part_bytes holds size_ + 1 ascending offsets, so the last one bounds every offset and size.
    // Offsets {0, 10, 25} give displacements 0, 10 and counts 10, 15.
    if (part_bytes.back() <= largest_message_) {
        // One call, when every part's offset and size is an int count.
        for (size_t r = 0; r < counts_.size(); ++r) {
            displacements_[r] = static_cast<int>(part_bytes[r]);
            counts_[r] = static_cast<int>(part_bytes[r + 1] - part_bytes[r]);
        }
        // In place: each process must already have its own part at its final offset in data.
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

void MpiProcesses::sum(std::vector<int64_t>& values) {
    constexpr size_t kPiece = size_t{1} << 27;
    for (size_t at = 0; at < values.size(); at += kPiece) {
        const int n = static_cast<int>(std::min(kPiece, values.size() - at));
        MPI_Allreduce(MPI_IN_PLACE, values.data() + at, n, MPI_INT64_T, MPI_SUM, comm_);
    }
}

void MpiProcesses::exchange(const char* send, const std::vector<int64_t>& send_bytes,
                            std::vector<int64_t>& received_bytes, const ReceiveRoom& room) {
    const size_t R = static_cast<size_t>(size_);
    received_bytes.assign(R, 0);
    // Each process learns how much it will receive from every other before room() is asked for the
    // space.
    MPI_Alltoall(send_bytes.data(), 1, MPI_INT64_T, received_bytes.data(), 1, MPI_INT64_T, comm_);
    std::vector<int64_t> send_at(R + 1, 0), receive_at(R + 1, 0);
    for (size_t q = 0; q < R; ++q) {
        // Running totals, with the whole size in the last entry: sizes 3, 0, 5 give offsets 0, 3,
        // 3, 8.
        send_at[q + 1] = send_at[q] + send_bytes[q];
        receive_at[q + 1] = receive_at[q] + received_bytes[q];
    }
    char* received = room(receive_at[R]);
    // Whether every process's counts and offsets are int counts: the
    // processes agree on it, since each alone knows only its own.
    int fits = send_at[R] <= largest_message_ && receive_at[R] <= largest_message_ ? 1 : 0;
    // Without this agreement some processes could enter MPI_Alltoallv while others post single
    // messages, and neither side would finish.
    MPI_Allreduce(MPI_IN_PLACE, &fits, 1, MPI_INT, MPI_LAND, comm_);
    if (fits) {
        std::vector<int> sc(R), sd(R), rc(R), rd(R);
        for (size_t q = 0; q < R; ++q) {
            sc[q] = static_cast<int>(send_bytes[q]);
            sd[q] = static_cast<int>(send_at[q]);
            rc[q] = static_cast<int>(received_bytes[q]);
            rd[q] = static_cast<int>(receive_at[q]);
        }
        MPI_Alltoallv(send, sc.data(), sd.data(), MPI_BYTE, received, rc.data(), rd.data(), MPI_BYTE, comm_);
        return;
    }
    // Larger exchanges: every pair's bytes in pieces of largest_message_,
    // all posted at once; the pieces of one pair keep their order by their
    // tags.
    std::vector<MPI_Request> requests;
    // The MPI standard guarantees tags up to 32767. Wrapping round is harmless, since messages
    // with equal tags between one pair match in the order they were posted.
    int tag_limit = 32767;
    for (size_t q = 0; q < R; ++q) {
        int tag = 0;
        for (int64_t at = 0; at < received_bytes[q]; at += largest_message_, tag = (tag + 1) % tag_limit) {
            requests.emplace_back();
            // Sender and receiver cut at the same multiples of largest_message_, so piece k has
            // the same size and tag on both sides.
            MPI_Irecv(received + receive_at[q] + at,
                      static_cast<int>(std::min(largest_message_, received_bytes[q] - at)), MPI_BYTE,
                      static_cast<int>(q), tag, comm_, &requests.back());
        }
    }
    for (size_t q = 0; q < R; ++q) {
        int tag = 0;
        for (int64_t at = 0; at < send_bytes[q]; at += largest_message_, tag = (tag + 1) % tag_limit) {
            requests.emplace_back();
            MPI_Isend(send + send_at[q] + at, static_cast<int>(std::min(largest_message_, send_bytes[q] - at)),
                      MPI_BYTE, static_cast<int>(q), tag, comm_, &requests.back());
        }
    }
    // The send and receive buffers must stay untouched until here, when all pieces have completed.
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}
