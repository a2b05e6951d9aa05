// Numbers of a mesh or a step that either belong to the conversion (a
// std::vector) or are a record of an input file used in place
// (file_mapping.h): the connectivity (NodeNumberArray) and the node
// values of a step (NodeValueArray).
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
// therefore reached as Packed<T>, a number stored at any address, read and
// written through memcpy; on the processors this runs on that is the same
// load or store as an aligned one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "io/file_mapping.h"

template <typename T>
struct Packed {
    unsigned char bytes[sizeof(T)];
    operator T() const {  // NOLINT: reads as the number it holds
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    Packed& operator=(T v) {
        std::memcpy(bytes, &v, sizeof v);
        return *this;
    }
};
using PackedInt32 = Packed<int32_t>;
using PackedFloat = Packed<float>;
static_assert(sizeof(PackedInt32) == 4 && alignof(PackedInt32) == 1);
static_assert(sizeof(PackedFloat) == 4 && alignof(PackedFloat) == 1);

#if defined(__SSE__)
// Four floats from any address into a vector: the processor's unaligned
// load.
inline __m128 load_packed4(const PackedFloat* p) {
    __m128 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
#endif

template <typename T>
class InPlaceArray {
public:
    using value_type = T;
    using iterator = Packed<T>*;
    using const_iterator = const Packed<T>*;
    using size_type = size_t;

    InPlaceArray() = default;
    InPlaceArray(std::vector<T> numbers) : owned_(std::move(numbers)) {}  // NOLINT: owned numbers
    // A copy owns its numbers, whatever the original holds them in.
    InPlaceArray(const InPlaceArray& other) : owned_(other.begin(), other.end()) {}
    InPlaceArray& operator=(const InPlaceArray& other) {
        if (this != &other) *this = std::vector<T>(other.begin(), other.end());
        return *this;
    }
    InPlaceArray(InPlaceArray&& other) noexcept { *this = std::move(other); }
    InPlaceArray& operator=(InPlaceArray&& other) noexcept {
        if (this != &other) {
            owned_ = std::move(other.owned_);
            mapping_ = std::move(other.mapping_);
            buffer_ = std::move(other.buffer_);
            view_ = std::exchange(other.view_, nullptr);
            view_size_ = std::exchange(other.view_size_, 0);
        }
        return *this;
    }
    InPlaceArray& operator=(std::vector<T> numbers) {
        drop_view();
        owned_ = std::move(numbers);
        return *this;
    }

    [[nodiscard]] size_t size() const { return view_ ? view_size_ : owned_.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] bool mapped() const { return view_ != nullptr && !buffer_; }

    [[nodiscard]] const Packed<T>* data() const {
        return view_ ? view_ : reinterpret_cast<const Packed<T>*>(owned_.data());
    }
    // Throws std::bad_alloc when a mapped array cannot be made writable
    // (the system refuses to change the pages' protection).
    [[nodiscard]] Packed<T>* data() {
        if (!view_) return reinterpret_cast<Packed<T>*>(owned_.data());
        if (buffer_) return buffer_.get();
        if (!mapping_.writable()) throw std::bad_alloc();
        return const_cast<Packed<T>*>(view_);
    }
    const Packed<T>& operator[](size_t i) const { return data()[i]; }
    Packed<T>& operator[](size_t i) { return data()[i]; }
    [[nodiscard]] const Packed<T>* begin() const { return data(); }
    [[nodiscard]] const Packed<T>* end() const { return data() + size(); }

    // The owned storage, for readers that build or resize the numbers; a
    // mapped array lets go of its mapping first (its numbers are not kept).
    std::vector<T>& owned() {
        drop_view();
        return owned_;
    }
    // Uses the numbers of the mapping (as many as its bytes hold whole),
    // which the array keeps until it is cleared or given other numbers.
    void adopt(FileMapping mapping) {
        std::vector<T>().swap(owned_);
        buffer_.reset();
        mapping_ = std::move(mapping);
        view_ = static_cast<const Packed<T>*>(mapping_.data());
        view_size_ = static_cast<size_t>(mapping_.size()) / sizeof(Packed<T>);
    }
    // Uses `count` numbers of a buffer of its own, made without touching
    // its pages (new Packed<T>[count]: they become memory of the process as
    // they are written), for numbers that arrive piece by piece.
    void adopt(std::unique_ptr<Packed<T>[]> buffer, size_t count) {
        drop_view();
        std::vector<T>().swap(owned_);
        buffer_ = std::move(buffer);
        view_ = buffer_.get();
        view_size_ = count;
    }
    // Numbers [first, first + count) are not read again: a mapped array gives
    // their pages back to the system (owned numbers stay as they are).
    void release_read(size_t first, size_t count) {
        if (view_ && !buffer_) mapping_.release(static_cast<int64_t>(first * sizeof(T)), static_cast<int64_t>(count * sizeof(T)));
    }
    // Lets go of the numbers and their memory.
    void clear() {
        drop_view();
        std::vector<T>().swap(owned_);
    }

    friend bool operator==(const InPlaceArray& a, const std::vector<T>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    void drop_view() {
        if (!view_) return;
        view_ = nullptr;
        view_size_ = 0;
        mapping_.reset();
        buffer_.reset();
    }

    std::vector<T> owned_;
    FileMapping mapping_;
    std::unique_ptr<Packed<T>[]> buffer_;
    const Packed<T>* view_ = nullptr;
    size_t view_size_ = 0;
};

using NodeNumberArray = InPlaceArray<int32_t>;
using NodeValueArray = InPlaceArray<float>;
