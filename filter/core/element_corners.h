// The corners of the elements of a pass, as global node indices from 0, for
// the three kinds of mesh the division and the writers meet:
//
//   one element type      element e's corners are m_connections[e * m_elemcoms ...]
//   several element types each element has its type's node count; the
//                         connectivity start of every element is kept
//   structured grid       cell e's corners follow from its first corner o
//                         (m_cell_first_node, from 1): o, o+1, o+d1+1, o+d1
//                         and, for a 3-D grid, the same one layer (d1 d2) up
//
// The connectivity holds node numbers from 1; the mesh has been validated,
// so every corner names a node.  Reading is thread-safe.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

#include "core/conversion.h"
#include "core/filter_status.h"

class ElementCorners {
public:
    explicit ElementCorners(const PassView& c);
    // Several element types: the connectivity start of every element
    // (linear in the elements).
    Status prepare();

    // Writes element e's corners to out (room for kMaxElementNodes) and
    // returns their number.
    int corners(int64_t e, int64_t* out) const {
        if (structured_) {
            const int64_t o = int64_t{s_.m_cell_first_node[static_cast<size_t>(e)]} - 1;
            out[0] = o;
            out[1] = o + 1;
            out[2] = o + d1_ + 1;
            out[3] = o + d1_;
            if (count_ == 4) return 4;
            for (int k = 0; k < 4; ++k) out[4 + k] = out[k] + d12_;
            return 8;
        }
        const int64_t first = several_ ? starts_[static_cast<size_t>(e)] : e * count_;
        const int n = several_ ? static_cast<int>(starts_[static_cast<size_t>(e) + 1] - first) : count_;
        const PackedInt32* entry = s_.m_connections.data() + first;
        for (int k = 0; k < n; ++k) {
            assert(entry[k] >= 1 && entry[k] <= s_.m_nnodes);
            out[k] = int64_t{entry[k]} - 1;
        }
        return n;
    }
    // A mesh of one element type: its connectivity (count() node numbers
    // from 1 per element, element after element); nullptr otherwise.  The
    // hot walks read it directly, with the corner count known to the loop.
    [[nodiscard]] const PackedInt32* uniform_connections() const {
        return structured_ || several_ ? nullptr : s_.m_connections.data();
    }
    [[nodiscard]] int count() const { return count_; }
    // The number of corners of element e.
    [[nodiscard]] int corner_count(int64_t e) const {
        return several_ ? static_cast<int>(starts_[static_cast<size_t>(e) + 1] - starts_[static_cast<size_t>(e)])
                        : count_;
    }
    // The first corner of element e.
    [[nodiscard]] int64_t first_corner(int64_t e) const {
        if (structured_) return int64_t{s_.m_cell_first_node[static_cast<size_t>(e)]} - 1;
        const int64_t first = several_ ? starts_[static_cast<size_t>(e)] : e * count_;
        return int64_t{s_.m_connections[static_cast<size_t>(first)]} - 1;
    }

    // Asks the processor for the corners of the element a few places ahead
    // in a walk elems[0 ... end) that is at place i, in a mesh of one
    // element type (a structured grid's corners are computed, and a mesh of
    // several types is rare).  A sub-volume's elements lie in short runs
    // scattered through the connectivity, and the processor does not
    // foresee the jumps between them; without the hint the walks wait for
    // memory about half of their time.  On x86-64 the hint is an
    // instruction the compiler must keep: GCC drops __builtin_prefetch from
    // some of these loops.
    void prefetch_ahead(const int32_t* elems, int64_t i, int64_t end) const {
        constexpr int64_t kAhead = kPrefetchAhead;
        if (structured_ || several_ || i + kAhead >= end) return;
        prefetch(s_.m_connections.data() + int64_t{elems[i + kAhead]} * count_);
    }
    static constexpr int64_t kPrefetchAhead = 16;
    // Asks for the cache line at p (GCC drops its builtin in some of these
    // loops, hence the instruction itself).
    static void prefetch(const PackedInt32* p) {
#if defined(__x86_64__)
        asm volatile("prefetcht0 %0" : : "m"(*p));
#else
        __builtin_prefetch(p);
#endif
    }

private:
    const MeshState& s_;
    bool structured_ = false;
    bool several_ = false;
    int count_ = 0;  // corners per element, one type or structured
    int64_t d1_ = 0, d12_ = 0;
    std::vector<int64_t> starts_;  // several element types: connectivity start per element, and the end
};
