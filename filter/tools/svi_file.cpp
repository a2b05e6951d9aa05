/*
 * Loads a data set's summary into an SviSummary and answers questions about its codes. The reader
 * takes the fixed-size header first, checks its counts, and derives from them the exact size the
 * file must have. Only when that size matches does it allocate the per-sub-volume tables and the
 * ranges and fill them. The element-type lookup serves both as a description for callers and as
 * the reader's test of the type code.
 */
#include "tools/svi_file.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/element_types.h"
#include "tools/tool_files.h"

namespace tools {

namespace {

constexpr int64_t kHeaderBytes = 9 * 4 + 6 * 4;  // nine counts and the bounding box
constexpr int64_t kBytesPerVolume = 2 * 4 + 6 * 4;  // two counts and a box

// Copying the bytes avoids the alignment and aliasing trouble of reading through a cast pointer.
int32_t i32_at(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// The table is static, so the returned pointer stays valid until the program exits and must not be
// freed. A code outside the table gives null, which read_svi uses to refuse a summary.
const ElementTypeInfo* element_type_info(int code) {
    // Built once from the converter's own element-type facts, so a summary
    // is described with the names and cell types the converter wrote.
    static const std::array<ElementTypeInfo, kElementTypes> table = [] {
        std::array<ElementTypeInfo, kElementTypes> t{};
        for (int i = 0; i < kElementTypes; ++i)
            t[static_cast<size_t>(i)] = {element_type_name(i), element_node_count(i), vtk_cell_type_for_export(i),
                                         kvsml_cell_type(i)};
        return t;
    }();
    if (code < 0 || code >= kElementTypes) return nullptr;
    return &table[static_cast<size_t>(code)];
}

const char* layout_name(int layout) {
    switch (layout) {
        case 0: return "one set of files per sub-volume";
        case 1: return "sub-volumes grouped into files";
        case 2: return "one file of each kind";
        default: return "unknown";
    }
}

// Compares the count with successive powers of 8: 64 sub-volumes give depth 2, while 10 match no
// power and give -1. Depth 10 is enough because 8^10 = 2^30 is the largest power of 8 an int32
// holds.
int SviSummary::octree_depth() const {
    int64_t v = 1;
    for (int depth = 0; depth <= 10; ++depth, v *= 8)
        if (v == volumes) return depth;
    return -1;
}

// On failure, out may be partly filled, so its contents count only when the result is true.
bool read_svi(const std::string& path, SviSummary& out, std::string& error) {
    out = SviSummary{};
    out.path = path;
    InputFile in;
    if (!in.open(path, error)) return false;
    const int64_t size = in.size();
    auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        return false;
    };
    if (size < kHeaderBytes)
        return fail(strprintf("holds %lld bytes, fewer than the %lld of a summary's counts and box",
                         static_cast<long long>(size), static_cast<long long>(kHeaderBytes)));

    unsigned char head[kHeaderBytes];
    if (!in.read_at(0, head, sizeof head, error)) return false;
    // The order of these pointers is the order of the counts in the file; changing it would load
    // values into the wrong fields.
    int32_t* fields[9] = {&out.nodes, &out.elements, &out.element_type, &out.layout, &out.files,
                          &out.kinds, &out.first_step, &out.last_step, &out.volumes};
    for (int i = 0; i < 9; ++i) *fields[i] = i32_at(head + 4 * i);
    std::memcpy(out.box, head + 36, sizeof out.box);

    if (out.nodes < 0 || out.elements < 0)
        return fail(strprintf("gives %d nodes and %d elements; neither can be negative", out.nodes, out.elements));
    if (!element_type_info(out.element_type))
        return fail(strprintf("gives the element type %d, which is none of the codes 0 .. 14", out.element_type));
    if (out.layout < 0 || out.layout > 2)
        return fail(strprintf("gives the layout %d, which is none of 0, 1 and 2", out.layout));
    if (out.files < 0) return fail(strprintf("gives %d output files", out.files));
    if (out.kinds < 0) return fail(strprintf("gives %d value kinds", out.kinds));
    if (out.last_step < out.first_step)
        return fail(strprintf("gives the steps %d .. %d; the last comes before the first", out.first_step, out.last_step));
    if (out.volumes < 1) return fail(strprintf("gives %d sub-volumes; a conversion has at least one", out.volumes));

    // The sizes follow from the counts; the range pairs are compared
    // without forming steps * kinds * 8, which need not fit 64 bits.
    const int64_t volume_bytes = kBytesPerVolume * out.volumes;
    // Negative when the file ends before its sub-volume tables do, which the next test refuses.
    const int64_t left = size - kHeaderBytes - volume_bytes;
    const int64_t steps = out.steps();
    // Zero kinds are handled apart because they would make the divisor zero; such a file must end
    // after the boxes. Otherwise, 2 sub-volumes, 3 steps and 4 kinds in 220 bytes leave 220 - 60 -
    // 64 = 96, and 96 / 32 = 3 matches the steps.
    const bool ranges_fit = left >= 0 && (out.kinds == 0 ? left == 0
                                                         : left % (8 * int64_t{out.kinds}) == 0 &&
                                                               left / (8 * int64_t{out.kinds}) == steps);
    if (!ranges_fit) {
        const long double expected =
            static_cast<long double>(kHeaderBytes + volume_bytes) + 8.0L * steps * out.kinds;
        return fail(strprintf("holds %lld bytes, but %d sub-volumes and %lld steps of %d kinds need %.0Lf",
                         static_cast<long long>(size), out.volumes, static_cast<long long>(steps), out.kinds,
                         expected));
    }

    // Allocation waits until the size check has passed, so a wrong count cannot ask for more
    // memory than the file's own size accounts for.
    try {
        out.volume_nodes.resize(static_cast<size_t>(out.volumes));
        out.volume_elements.resize(static_cast<size_t>(out.volumes));
        out.volume_boxes.resize(6 * static_cast<size_t>(out.volumes));
        out.ranges.resize(static_cast<size_t>(left / 4));
    } catch (const std::bad_alloc&) {
        return fail("is too large to be held in memory");
    }
    const size_t V = static_cast<size_t>(out.volumes);
    int64_t at = kHeaderBytes;
    // Each table is stored whole, one after another, not interleaved by sub-volume. With 2
    // sub-volumes, the node counts start at byte 60, the element counts at 68, the boxes at 76 and
    // the ranges at 124.
    if (!in.read_at(at, out.volume_nodes.data(), 4 * V, error) ||
        !in.read_at(at + 4 * static_cast<int64_t>(V), out.volume_elements.data(), 4 * V, error) ||
        !in.read_at(at + 8 * static_cast<int64_t>(V), out.volume_boxes.data(), 24 * V, error) ||
        (left > 0 && !in.read_at(kHeaderBytes + volume_bytes, out.ranges.data(), static_cast<size_t>(left), error)))
        return false;
    for (size_t v = 0; v < V; ++v)
        if (out.volume_nodes[v] < 0 || out.volume_elements[v] < 0)
            return fail(strprintf("gives sub-volume %zu %d nodes and %d elements; neither can be negative", v + 1,
                             out.volume_nodes[v], out.volume_elements[v]));
    return true;
}

}  // namespace tools
