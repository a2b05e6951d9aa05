// The connectivity of a mesh: 32-bit node numbers that either belong to the
// conversion (a std::vector) or are a record of an input file used in
// place (file_mapping.h).
//
// Readers that build the numbers piece by piece, or convert what they
// read, fill owned(); a reader whose record holds them exactly as the
// machine does hands the mapping over with adopt().  Everything else reads
// them the same way either way.  Non-const access to a mapped array allows
// stores: the pages written become the process's own copies, and the input
// file is never changed.
//
// A record lies wherever its file puts it, which need not be a multiple of
// four bytes (a binary UCD file starts with a one-byte header, and a record
// of one byte per element comes before its connectivity).  The numbers are
// therefore reached as PackedInt32, a number stored at any address, read
// and written through memcpy; on the processors this runs on that is the
// same load or store as an aligned one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "file_mapping.h"

struct PackedInt32 {
    unsigned char bytes[4];
    operator int32_t() const {  // NOLINT: reads as the number it holds
        int32_t v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    PackedInt32& operator=(int32_t v) {
        std::memcpy(bytes, &v, sizeof v);
        return *this;
    }
};
static_assert(sizeof(PackedInt32) == 4 && alignof(PackedInt32) == 1);

class NodeNumberArray {
public:
    using value_type = int32_t;
    using iterator = PackedInt32*;
    using const_iterator = const PackedInt32*;
    using size_type = size_t;

    NodeNumberArray() = default;
    NodeNumberArray(std::vector<int32_t> numbers) : owned_(std::move(numbers)) {}  // NOLINT: owned numbers
    // A copy owns its numbers, whatever the original holds them in.
    NodeNumberArray(const NodeNumberArray& other) : owned_(other.begin(), other.end()) {}
    NodeNumberArray& operator=(const NodeNumberArray& other) {
        if (this != &other) *this = std::vector<int32_t>(other.begin(), other.end());
        return *this;
    }
    NodeNumberArray(NodeNumberArray&& other) noexcept { *this = std::move(other); }
    NodeNumberArray& operator=(NodeNumberArray&& other) noexcept {
        if (this != &other) {
            owned_ = std::move(other.owned_);
            mapping_ = std::move(other.mapping_);
            view_ = std::exchange(other.view_, nullptr);
            view_size_ = std::exchange(other.view_size_, 0);
        }
        return *this;
    }
    NodeNumberArray& operator=(std::vector<int32_t> numbers) {
        drop_view();
        owned_ = std::move(numbers);
        return *this;
    }

    [[nodiscard]] size_t size() const { return view_ ? view_size_ : owned_.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] bool mapped() const { return view_ != nullptr; }

    [[nodiscard]] const PackedInt32* data() const {
        return view_ ? view_ : reinterpret_cast<const PackedInt32*>(owned_.data());
    }
    // Throws std::bad_alloc when a mapped array cannot be made writable
    // (the system refuses to change the pages' protection).
    [[nodiscard]] PackedInt32* data() {
        if (!view_) return reinterpret_cast<PackedInt32*>(owned_.data());
        if (!mapping_.writable()) throw std::bad_alloc();
        return const_cast<PackedInt32*>(view_);
    }
    const PackedInt32& operator[](size_t i) const { return data()[i]; }
    PackedInt32& operator[](size_t i) { return data()[i]; }
    [[nodiscard]] const PackedInt32* begin() const { return data(); }
    [[nodiscard]] const PackedInt32* end() const { return data() + size(); }

    // The owned storage, for readers that build or resize the numbers; a
    // mapped array lets go of its mapping first (its numbers are not kept).
    std::vector<int32_t>& owned() {
        drop_view();
        return owned_;
    }
    // Uses the numbers of the mapping (as many as its bytes hold whole),
    // which the array keeps until it is cleared or given other numbers.
    void adopt(FileMapping mapping) {
        std::vector<int32_t>().swap(owned_);
        mapping_ = std::move(mapping);
        view_ = static_cast<const PackedInt32*>(mapping_.data());
        view_size_ = static_cast<size_t>(mapping_.size()) / sizeof(PackedInt32);
    }
    // Lets go of the numbers and their memory.
    void clear() {
        drop_view();
        std::vector<int32_t>().swap(owned_);
    }

    friend bool operator==(const NodeNumberArray& a, const std::vector<int32_t>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    void drop_view() {
        if (!view_) return;
        view_ = nullptr;
        view_size_ = 0;
        mapping_.reset();
    }

    std::vector<int32_t> owned_;
    FileMapping mapping_;
    const PackedInt32* view_ = nullptr;
    size_t view_size_ = 0;
};
