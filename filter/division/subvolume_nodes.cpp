#include "division/subvolume_nodes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

namespace {

// A stretch of bit words is scanned rather than sorted when it holds no
// more than this many words per node of the set (plus a small constant):
// the scan then costs about what the set does.
constexpr int64_t kWordsPerNodeForScan = 4;
constexpr int64_t kScanSlack = 64;

bool scan_pays(int64_t first_word, int64_t last_word, int64_t count) {
    return last_word - first_word + 1 <= kWordsPerNodeForScan * count + kScanSlack;
}

// Sorts values lying in [low, high] ascending: least significant digit
// first, 11 bits a pass, as many passes as the stretch needs.
void radix_sort(std::vector<int32_t>& values, std::vector<int32_t>& scratch, int64_t low, int64_t high) {
    constexpr int kBits = 11;
    constexpr size_t kBuckets = size_t{1} << kBits;
    const uint64_t span = static_cast<uint64_t>(high - low);
    scratch.resize(values.size());
    int32_t* from = values.data();
    int32_t* to = scratch.data();
    const size_t n = values.size();
    for (int shift = 0; shift < 64 && (span >> shift) != 0; shift += kBits) {
        size_t count[kBuckets + 1] = {0};
        for (size_t i = 0; i < n; ++i) ++count[((static_cast<uint64_t>(from[i] - low) >> shift) & (kBuckets - 1)) + 1];
        for (size_t b = 0; b < kBuckets; ++b) count[b + 1] += count[b];
        for (size_t i = 0; i < n; ++i) to[count[(static_cast<uint64_t>(from[i] - low) >> shift) & (kBuckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != values.data()) std::memcpy(values.data(), from, n * sizeof(int32_t));
}

// The nodes whose bits are set in words[0 ... count), word i holding nodes
// (first_word + i) * 64 ..., written ascending to out; the words are
// cleared on the way.
void take_set_bits(uint64_t* words, int64_t first_word, int64_t count, int32_t* out) {
    int64_t k = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t base = (first_word + i) * 64;
        for (uint64_t bits = words[i]; bits != 0; bits &= bits - 1)
            out[k++] = static_cast<int32_t>(base + __builtin_ctzll(bits));
        words[i] = 0;
    }
}

}  // namespace

bool NodeBits::resize(int64_t nodes) {
    try {
        words_.assign(static_cast<size_t>((std::max<int64_t>(nodes, 0) + 63) / 64), 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// DistinctNodes
// ---------------------------------------------------------------------------

bool DistinctNodes::ready() {
    if (!allocated_) allocated_ = bits_.resize(mesh_nodes_);
    return allocated_;
}

bool DistinctNodes::scan_pays() const { return ::scan_pays(low_ >> 6, high_ >> 6, count_); }

void DistinctNodes::scan(int32_t* out) {
    const int64_t first = low_ >> 6;
    take_set_bits(bits_.words() + first, first, (high_ >> 6) - first + 1, out);
}

bool DistinctNodes::keep_if_smaller(KeptNodeBits& kept) {
    if (count_ == 0) return false;
    const int64_t first = low_ >> 6, words = (high_ >> 6) - first + 1;
    // A word holds 64 nodes' bits in the room of two run entries.
    if (2 * words >= count_) return false;
    try {
        kept.words_.assign(bits_.words() + first, bits_.words() + first + words);
    } catch (const std::exception&) {
        return false;
    }
    kept.first_word_ = first;
    clear_stretch();
    return true;
}

void KeptNodeBits::take_sorted(int32_t* out) {
    take_set_bits(words_.data(), first_word_, static_cast<int64_t>(words_.size()), out);
    std::vector<uint64_t>().swap(words_);
}

void DistinctNodes::clear_stretch() {
    std::memset(bits_.words() + (low_ >> 6), 0, static_cast<size_t>((high_ >> 6) - (low_ >> 6) + 1) * sizeof(uint64_t));
}

void DistinctNodes::sort_scattered(int32_t* out) {
    radix_sort(scattered_, scratch_, low_, high_);
    std::memcpy(out, scattered_.data(), scattered_.size() * sizeof(int32_t));
}

// ---------------------------------------------------------------------------
// LocalNumbers
// ---------------------------------------------------------------------------

void LocalNumbers::assign(const int32_t* run, int64_t count) {
    dense_ = true;
    first_word_ = 0;
    if (count == 0) return;
    const int64_t first_word = run[0] >> 6, last_word = run[count - 1] >> 6;
    dense_ = scan_pays(first_word, last_word, count);
    if (dense_) {
        first_word_ = first_word;
        const size_t span = static_cast<size_t>(last_word - first_word + 1);
        words_.assign(span, 0);
        before_.resize(span);
        for (int64_t i = 0; i < count; ++i)
            words_[static_cast<size_t>((run[i] >> 6) - first_word)] |= uint64_t{1} << (run[i] & 63);
        int32_t total = 0;
        for (size_t w = 0; w < span; ++w) {
            before_[w] = total;
            total += bit_count(words_[w]);
        }
        return;
    }
    uint64_t capacity = 16;
    while (capacity < 2 * static_cast<uint64_t>(count)) capacity <<= 1;
    mask_ = capacity - 1;
    keys_.assign(capacity, -1);
    numbers_.resize(capacity);
    for (int64_t i = 0; i < count; ++i) {
        uint64_t h = (static_cast<uint64_t>(run[i]) * 0x9E3779B97F4A7C15ull) >> 20 & mask_;
        while (keys_[h] != -1) h = (h + 1) & mask_;
        keys_[h] = run[i];
        numbers_[h] = static_cast<int32_t>(i);
    }
}

int64_t LocalNumbers::hashed(int64_t g) const {
    uint64_t h = (static_cast<uint64_t>(g) * 0x9E3779B97F4A7C15ull) >> 20 & mask_;
    while (keys_[h] != g) h = (h + 1) & mask_;
    return numbers_[h];
}
