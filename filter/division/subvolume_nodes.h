// The nodes of one sub-volume: the distinct nodes its elements use, in
// ascending order (the division's node runs), and the local number of each
// of them, its position in that order (the writers' connectivity records).
//
// Both work on one sub-volume at a time with scratch space of their own, so
// that the threads can take different sub-volumes at once; the scratch is
// sized by the whole mesh (one bit per node) but touched only where the
// sub-volume's nodes lie.
//
// Where a sub-volume's nodes are numbered close together (the usual case:
// meshes number their nodes along the grid or along a space-filling order),
// the sets work on the bits directly: the ascending order is a scan of the
// bits between the smallest and the largest node, and a local number is the
// count of bits before the node.  Scattered numberings, where that stretch
// is far longer than the sub-volume's nodes, are sorted (radix sort) and
// looked up in a hash table instead.  Either way the cost is linear in the
// sub-volume's connectivity entries.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/filter_status.h"

// The number of set bits of a word: the processor's instruction in code
// compiled for it, else a library routine.  Where the build targets
// processors that may lack the instruction, the loops that count bits for
// every connectivity entry have a second copy compiled for it
// (POPCOUNT_DISPATCH), taken when processor_counts_bits().
inline int bit_count(uint64_t x) { return __builtin_popcountll(x); }

#if defined(__x86_64__) && !defined(__POPCNT__)
#define POPCOUNT_DISPATCH 1
inline bool processor_counts_bits() {
    static const bool has = __builtin_cpu_supports("popcnt");
    return has;
}
#else
#define POPCOUNT_DISPATCH 0
#endif

class NodeBits {
public:
    // One bit for each of `nodes` nodes, all clear.  false when out of memory.
    [[nodiscard]] bool resize(int64_t nodes);
    void erase(int64_t g) { words_[static_cast<size_t>(g >> 6)] &= ~(uint64_t{1} << (g & 63)); }
    // Clears node g's bit; true when it was set.
    bool erase_if_set(int64_t g) {
        uint64_t& w = words_[static_cast<size_t>(g >> 6)];
        const uint64_t bit = uint64_t{1} << (g & 63);
        if (!(w & bit)) return false;
        w &= ~bit;
        return true;
    }
    uint64_t* words() { return words_.data(); }
    [[nodiscard]] const uint64_t* words() const { return words_.data(); }

private:
    std::vector<uint64_t> words_;
};

// The bits of a stretch of node numbers, kept from a DistinctNodes to be
// turned into the ascending run later.
class KeptNodeBits {
public:
    [[nodiscard]] bool empty() const { return words_.empty(); }
    // Writes the nodes (ascending) to out and lets go of the bits.
    void take_sorted(int32_t* out);

private:
    friend class DistinctNodes;
    int64_t first_word_ = 0;
    std::vector<uint64_t> words_;
};

// The distinct nodes of one sub-volume's elements, in ascending order:
// begin(); add_all(walk) for the corners (walk(visit) calls visit(g) for
// every corner); then count(), and take_sorted(out, walk) or clear(walk).
// Close node numbers are found by scanning the bits; for scattered ones the
// corners are walked once more to collect them for sorting or to clear
// their bits.
class DistinctNodes {
public:
    explicit DistinctNodes(int64_t mesh_nodes) : mesh_nodes_(mesh_nodes) {}
    [[nodiscard]] bool ready();  // allocates the scratch on first use

    void begin() {
        count_ = 0;
        low_ = INT64_MAX;
        high_ = -1;
    }
    // Adds every node walk(visit) visits.  The count and the extremes are
    // kept in locals while it runs: as members the compiler would store and
    // reload them for every corner, since the bit words' stores might change
    // them as far as it knows.  Without branches: most corners of a mesh are
    // met several times, and whether one is new follows no pattern the
    // processor could learn.
    template <typename Walk>
    void add_all(Walk&& walk) {
        uint64_t* words = bits_.words();
        int64_t count = count_, low = low_, high = high_;
        walk([&](int64_t g) {
            uint64_t& w = words[static_cast<size_t>(g >> 6)];
            const uint64_t bit = uint64_t{1} << (g & 63);
            count += (w & bit) == 0;
            w |= bit;
            low = g < low ? g : low;
            high = g > high ? g : high;
        });
        count_ = count;
        low_ = low;
        high_ = high;
    }
    // The number of nodes added since begin().
    [[nodiscard]] int64_t count() const { return count_; }
    // Writes them to out (count() entries), ascending, and clears the set.
    template <typename Walk>
    void take_sorted(int32_t* out, Walk&& walk) {
        if (count_ == 0) return;
        if (scan_pays()) {
            scan(out);
            return;
        }
        scattered_.clear();
        walk([&](int64_t g) {
            if (bits_.erase_if_set(g)) scattered_.push_back(static_cast<int32_t>(g));
        });
        sort_scattered(out);
    }
    // Moves the set into `kept` and clears it when its stretch of bits takes
    // less room than its run would; false (nothing done) otherwise, and when
    // out of memory.
    [[nodiscard]] bool keep_if_smaller(KeptNodeBits& kept);
    // Clears the set without writing it.
    template <typename Walk>
    void clear(Walk&& walk) {
        if (count_ == 0) return;
        if (scan_pays())
            clear_stretch();
        else
            walk([&](int64_t g) { bits_.erase(g); });
    }

private:
    [[nodiscard]] bool scan_pays() const;
    void scan(int32_t* out);
    void clear_stretch();
    void sort_scattered(int32_t* out);

    int64_t mesh_nodes_;
    bool allocated_ = false;
    NodeBits bits_;
    int64_t count_ = 0;
    int64_t low_ = 0, high_ = -1;
    std::vector<int32_t> scattered_, scratch_;  // scattered nodes and the radix sort's room
};

// The local numbers (from 0) of one sub-volume's nodes: the position of a
// node in the sub-volume's ascending run.  Close node numbers are looked up
// in bits covering only the run's stretch of numbers, with the count of the
// bits before each word; scattered ones in a hash table.  Either takes room
// and time linear in the run.
class LocalNumbers {
public:
    // The dense lookup by itself, for loops that keep its pointers in
    // registers: of(g) = before[w] + bits of words[w] below g, w = g / 64 -
    // first_word.
    struct Dense {
        const uint64_t* words;
        const int32_t* before;
        int64_t first_word;
        [[nodiscard]] int64_t of(int64_t g) const {
            const size_t w = static_cast<size_t>((g >> 6) - first_word);
            return before[w] + bit_count(words[w] & ((uint64_t{1} << (g & 63)) - 1));
        }
    };

    // Numbers the run (ascending, distinct) of one sub-volume.
    void assign(const int32_t* run, int64_t count);
    // The dense lookup when the run is close enough for it.
    [[nodiscard]] bool dense(Dense& out) const {
        if (!dense_) return false;
        out = Dense{words_.data(), before_.data(), first_word_};
        return true;
    }
    // The local number of node g, which must be in the run.
    [[nodiscard]] int64_t of(int64_t g) const {
        if (dense_) return Dense{words_.data(), before_.data(), first_word_}.of(g);
        return hashed(g);
    }

private:
    [[nodiscard]] int64_t hashed(int64_t g) const;

    bool dense_ = true;
    int64_t first_word_ = 0;
    std::vector<uint64_t> words_;  // dense: the run's bits from word first_word_ on
    std::vector<int32_t> before_;  // dense: set bits in the words before each word
    // Scattered runs: an open-addressing table of node -> local number.
    std::vector<int32_t> keys_, numbers_;
    uint64_t mask_ = 0;
};
