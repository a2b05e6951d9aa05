// Which pieces a process of several reads (see vtk_pieces.h).
#include "vtk_pieces.h"

#include <algorithm>

#include "filter_io_vtk_transport.h"

namespace {

// Head of the calling thread's chain of live scopes, linked through outer_; other threads don't
// see it.
thread_local VtkPieceScope* t_scope = nullptr;

constexpr size_t K = kElementTypeCodes;

}  // namespace

VtkPieceScope::VtkPieceScope(int piece, int pieces) : piece_(piece), pieces_(pieces), outer_(t_scope) {
    t_scope = this;
}

// Scopes must end in reverse order of creation, on the thread that made them, or t_scope is left
// pointing at a dead one.
VtkPieceScope::~VtkPieceScope() { t_scope = outer_; }

// An innermost scope for one process hides an outer one that asks for pieces.
VtkPieceScope* VtkPieceScope::current() { return t_scope && t_scope->pieces_ > 1 ? t_scope : nullptr; }

int64_t VtkPieceShare::before(int code) const {
    int64_t n = 0;
    for (int r = 0; r < piece && static_cast<size_t>(r) * K + static_cast<size_t>(code) < counts.size(); ++r)
        n += counts[static_cast<size_t>(r) * K + static_cast<size_t>(code)];
    return n;
}

int64_t VtkPieceShare::own(int code) const {
    const size_t at = static_cast<size_t>(piece) * K + static_cast<size_t>(code);
    return at < counts.size() ? counts[at] : 0;
}

void vtk_pieces_of(int64_t n, int piece, int pieces, int64_t& first, int64_t& end) {
    const int64_t readers = std::min<int64_t>(pieces, n);
    first = end = 0;
    // With n = 0 every process returns here, before the divisions by readers.
    if (piece >= readers) return;
    // Each end equals the next first: 10 pieces for 4 processes give [0, 2), [2, 5), [5, 7), [7,
    // 10).
    first = piece * n / readers;
    end = (piece + 1) * n / readers;
}

void vtk_request_pieces(const VtkPieceShare& pieces, VtkReadRequest& request) {
    // When inactive, the request keeps the values it came with.
    if (!pieces.active) return;
    request.piece = pieces.piece;
    request.pieces = pieces.pieces;
}
