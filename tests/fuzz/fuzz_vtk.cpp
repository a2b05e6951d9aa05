// Fuzz target: legacy VTK, structure-aware.
//
// VTK's own legacy readers crash on some malformed files (a crash there is
// VTK's, not ours, and would stop an in-process fuzzer at the first one), so
// this target does not hand the fuzz bytes to VTK as a file.  It reads them
// as a recipe and writes one or two well-formed ascii legacy files from it:
// the data set kind (structured points, structured grid, rectilinear grid,
// polygonal data, unstructured grid), the lattice dimensions or the point
// and cell counts, the coordinates (finite values of every size, with
// optional "nan" / "inf" / 1e39 ones that our coordinate check must refuse),
// the cells of an unstructured grid with any VTK cell type number, their
// point counts (usually the type's, sometimes not) and point ids (usually
// in range, sometimes -1, the point count or far beyond), polygonal data's
// vertices, lines, polygons and strips, and point and cell arrays (SCALARS
// with 1 to 4 components, VECTORS, NORMALS, TENSORS, FIELD arrays of any
// width) of every VTK number type.  A second file (a second step) keeps the
// first one's structure with new values, or is a data set of its own (its
// counts must then be found to differ from the first step's).  So VTK always
// reads well-formed files, and what is fuzzed is our code after VTK's read:
// the kind detection, the cell census and checks, the type mapping and the
// per-type passes, the arrays and their layout, and the values of every
// step.  Converted read-only at depth 1.
//
// The recipe is read byte by byte; bytes past the input's end read as 0.
//
// With ZOLK_FUZZ_VTK_RAW set, the bytes are instead the legacy file itself
// (vtk_file=in.vtk, one step), VTK's parser included: for fork mode
// (scripts/fuzz.sh vtk SECONDS with ZOLK_FUZZ_VTK_RAW=1), where a crash in
// VTK ends only the worker and is kept as a reproducer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "io/filter_util.h"

namespace {

class Recipe {
public:
    Recipe(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
        return v;
    }
    // A number lo..hi (inclusive), hi - lo < 256.
    int pick(int lo, int hi) { return lo + u8() % (hi - lo + 1); }
    bool chance(int in256) { return u8() < in256; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A coordinate or value as text: mostly small numbers, sometimes extremes,
// and (when allowed) a value that is not a finite float.
std::string number(Recipe& r, bool allow_non_finite) {
    // (A denormal such as 1e-45 is not read by VTK's ascii parser at all.)
    static const char* const kSpecial[] = {"0", "1", "-1", "0.5", "1e30", "-1e30", "3.4e38", "-3.4e38", "1.2e-38", "7"};
    static const char* const kNonFinite[] = {"nan", "inf", "-inf", "1e39"};
    const uint8_t k = r.u8();
    if (k < 8) return allow_non_finite ? kNonFinite[k % 4] : "2";
    if (k < 48) return kSpecial[k % 10];
    if (k < 200) return strprintf("%d", static_cast<int>(r.u8()) - 64);
    uint32_t bits = r.u32();
    float f;
    std::memcpy(&f, &bits, 4);
    if (!std::isnormal(f)) f = static_cast<float>(bits % 1000);
    return strprintf("%.9g", static_cast<double>(f));
}

struct ArrayType {
    const char* name;
    bool integral;
    int lo, hi;  // range of integral values
};
constexpr ArrayType kTypes[] = {
    {"float", false, 0, 0},        {"double", false, 0, 0},         {"int", true, -100000, 100000},
    {"unsigned_char", true, 0, 255}, {"char", true, -128, 127},     {"short", true, -32768, 32767},
    {"unsigned_short", true, 0, 65535}, {"unsigned_int", true, 0, 100000}, {"long", true, -100000, 100000},
    {"unsigned_long", true, 0, 100000}, {"vtktypeint64", true, -100000, 100000},
};

std::string value(Recipe& r, const ArrayType& t) {
    if (!t.integral) return number(r, false);
    const int span = t.hi - t.lo;
    const uint32_t v = r.u32();
    return strprintf("%d", t.lo + static_cast<int>(v % static_cast<uint32_t>(span + 1)));
}

void values(Recipe& r, const ArrayType& t, int64_t count, std::string& out) {
    for (int64_t i = 0; i < count; ++i) {
        out += value(r, t);
        out += (i % 9 == 8) ? '\n' : ' ';
    }
    out += '\n';
}

// One array of a POINT_DATA or CELL_DATA section.
struct ArrayLayout {
    int form = 0;   // 0 SCALARS, 1 VECTORS, 2 NORMALS, 3 TENSORS, 4 FIELD
    int type = 0;   // index into kTypes
    int comps = 1;  // SCALARS: 1 to 4; FIELD: per field array
    std::vector<std::pair<int, int>> fields;  // FIELD: (type, components) per array
};

constexpr int kNumTypes = static_cast<int>(sizeof kTypes / sizeof kTypes[0]);

// 0 to 3 arrays; present == false leaves the section out.
struct Section {
    bool present = false;
    std::vector<ArrayLayout> arrays;
};

Section make_section(Recipe& r) {
    Section sec;
    const int arrays = r.pick(0, 3);
    sec.present = arrays > 0 || r.chance(128);
    for (int a = 0; a < arrays; ++a) {
        ArrayLayout layout;
        layout.form = r.u8() % 5;
        layout.type = layout.form == 0 ? r.u8() % kNumTypes : r.u8() % 2;
        layout.comps = r.pick(1, 4);
        if (layout.form == 4) {
            const int fields = r.pick(1, 3);
            for (int f = 0; f < fields; ++f) layout.fields.emplace_back(r.u8() % kNumTypes, r.pick(1, 12));
        }
        sec.arrays.push_back(layout);
    }
    return sec;
}

void write_section(Recipe& r, const char* keyword, const Section& sec, int64_t n, std::string& out) {
    if (!sec.present) return;
    out += strprintf("%s %lld\n", keyword, static_cast<long long>(n));
    int a = 0;
    for (const ArrayLayout& layout : sec.arrays) {
        const ArrayType& t = kTypes[layout.type];
        switch (layout.form) {
            case 0:
                out += strprintf("SCALARS s%d %s %d\nLOOKUP_TABLE default\n", a, t.name, layout.comps);
                values(r, t, n * layout.comps, out);
                break;
            case 1:
            case 2:
                out += strprintf("%s v%d %s\n", layout.form == 1 ? "VECTORS" : "NORMALS", a, t.name);
                values(r, t, n * 3, out);
                break;
            case 3:
                out += strprintf("TENSORS t%d %s\n", a, t.name);
                values(r, t, n * 9, out);
                break;
            default: {
                out += strprintf("FIELD FieldData %zu\n", layout.fields.size());
                int f = 0;
                for (const auto& [type, comps] : layout.fields) {
                    out += strprintf("f%d_%d %d %lld %s\n", a, f++, comps, static_cast<long long>(n), kTypes[type].name);
                    values(r, kTypes[type], n * comps, out);
                }
                break;
            }
        }
        ++a;
    }
}

// What a second step keeps of the first: the kind and its counts.
struct Shape {
    int kind = 0;
    int dims[3] = {1, 1, 1};
    int npoints = 0;
    // Cells as written: per cell its VTK type (unstructured) or section
    // (polygonal: 0 vertices, 1 lines, 2 polygons, 3 strips) and point ids.
    std::vector<int> types;
    std::vector<std::vector<int64_t>> cells;
    bool allow_non_finite = false;
    Section point_data, cell_data;
};

// VTK cell types of the unstructured grid with their corner counts: the
// ones the converter takes (empty cells are passed over), then, chosen
// rarely, ones it refuses.
struct CellType {
    int type, points;
};
constexpr CellType kCellTypes[] = {
    {1, 1}, {3, 2}, {5, 3}, {8, 4}, {9, 4}, {10, 4}, {11, 8}, {12, 8}, {13, 6}, {14, 5}, {0, 0},
};
constexpr CellType kRefusedCellTypes[] = {
    {21, 3}, {22, 6}, {23, 8}, {24, 10}, {25, 20}, {26, 15}, {27, 13}, {2, 3}, {4, 3}, {6, 4},
    {7, 4},  {15, 10}, {16, 12}, {28, 9}, {29, 27}, {32, 18}, {34, 3}, {68, 2}, {69, 3},
};

int64_t point_id(Recipe& r, int npoints, bool wild) {
    if (wild && r.chance(32)) {
        switch (r.u8() % 3) {
            case 0: return -1;
            case 1: return npoints;
            default: return 1000000007;
        }
    }
    return npoints > 0 ? r.u8() % npoints : 0;
}

void make_shape(Recipe& r, Shape& s) {
    s.kind = r.pick(0, 4);
    s.allow_non_finite = r.chance(24);
    for (int& d : s.dims) d = r.chance(24) ? 1 : r.pick(2, 5);
    if (s.kind <= 2) {
        s.npoints = s.dims[0] * s.dims[1] * s.dims[2];
        s.point_data = make_section(r);
        s.cell_data = make_section(r);
        return;
    }
    s.npoints = r.pick(1, 40);
    const bool wild = r.chance(40);
    const int ncells = r.pick(0, 24);
    for (int c = 0; c < ncells; ++c) {
        std::vector<int64_t> ids;
        int type = 0, count = 0;
        if (s.kind == 3) {
            // Polygonal data: a vertex, a line, a triangle or a quadrilateral,
            // rarely a poly-vertex, poly-line, polygon or strip (refused);
            // never a polygon of fewer than 3 points, one of VTK's own
            // crashes.
            type = r.pick(0, 3);
            const int least[] = {1, 2, 3, 3};
            count = least[type] + (type == 2 ? r.pick(0, 1) : 0);
            if (r.chance(12)) count = least[type] + r.pick(0, 3);
        } else {
            const uint8_t k = r.u8();
            const CellType& ct = r.chance(12) ? kRefusedCellTypes[k % (sizeof kRefusedCellTypes / sizeof kRefusedCellTypes[0])]
                                              : kCellTypes[k % (sizeof kCellTypes / sizeof kCellTypes[0])];
            type = r.chance(4) ? r.u8() : ct.type;
            // A polyhedron (42) without a face stream is another of VTK's
            // own crashes: the reader takes its ids as faces and reads past
            // the connectivity.
            if (type == 42) type = 43;
            count = ct.points;
            if (wild && r.chance(48)) count = r.pick(0, 30);
        }
        for (int i = 0; i < count; ++i) ids.push_back(point_id(r, s.npoints, wild && s.kind == 4));
        s.types.push_back(type);
        s.cells.push_back(std::move(ids));
    }
    s.point_data = make_section(r);
    s.cell_data = make_section(r);
}

void cell_list(const char* keyword, const std::vector<const std::vector<int64_t>*>& cells, std::string& out) {
    if (cells.empty()) return;
    size_t size = 0;
    for (const auto* c : cells) size += c->size() + 1;
    out += strprintf("%s %zu %zu\n", keyword, cells.size(), size);
    for (const auto* c : cells) {
        out += strprintf("%zu", c->size());
        for (int64_t id : *c) out += strprintf(" %lld", static_cast<long long>(id));
        out += '\n';
    }
}

std::string write_file(Recipe& r, const Shape& s) {
    static const char* const kKinds[] = {"STRUCTURED_POINTS", "STRUCTURED_GRID", "RECTILINEAR_GRID", "POLYDATA",
                                         "UNSTRUCTURED_GRID"};
    std::string out = "# vtk DataFile Version 3.0\nfuzz\nASCII\n";
    out += strprintf("DATASET %s\n", kKinds[s.kind]);
    const int64_t n = s.npoints;
    int64_t ncells = 0;
    if (s.kind <= 2) out += strprintf("DIMENSIONS %d %d %d\n", s.dims[0], s.dims[1], s.dims[2]);
    if (s.kind == 0) {
        out += "ORIGIN " + number(r, s.allow_non_finite) + " " + number(r, false) + " " + number(r, false) + "\n";
        out += "SPACING " + number(r, s.allow_non_finite) + " " + number(r, false) + " " + number(r, false) + "\n";
    } else if (s.kind == 2) {
        const char* axes[] = {"X", "Y", "Z"};
        for (int a = 0; a < 3; ++a) {
            out += strprintf("%s_COORDINATES %d float\n", axes[a], s.dims[a]);
            for (int i = 0; i < s.dims[a]; ++i) out += number(r, s.allow_non_finite) + " ";
            out += '\n';
        }
    } else {
        out += strprintf("POINTS %lld float\n", static_cast<long long>(n));
        for (int64_t i = 0; i < n; ++i)
            out += number(r, s.allow_non_finite) + " " + number(r, s.allow_non_finite) + " " +
                   number(r, s.allow_non_finite) + "\n";
    }
    if (s.kind <= 2) {
        ncells = 1;
        for (int d : s.dims) ncells *= d > 1 ? d - 1 : 1;
    } else if (s.kind == 3) {
        static const char* const kSections[] = {"VERTICES", "LINES", "POLYGONS", "TRIANGLE_STRIPS"};
        for (int section = 0; section < 4; ++section) {
            std::vector<const std::vector<int64_t>*> cells;
            for (size_t c = 0; c < s.cells.size(); ++c)
                if (s.types[c] == section) cells.push_back(&s.cells[c]);
            cell_list(kSections[section], cells, out);
        }
        ncells = static_cast<int64_t>(s.cells.size());
    } else {
        std::vector<const std::vector<int64_t>*> cells;
        for (const auto& c : s.cells) cells.push_back(&c);
        if (cells.empty()) {
            out += "CELLS 0 0\n";
        } else {
            cell_list("CELLS", cells, out);
        }
        out += strprintf("CELL_TYPES %zu\n", s.cells.size());
        for (int t : s.types) out += strprintf("%d\n", t);
        ncells = static_cast<int64_t>(s.cells.size());
    }
    write_section(r, "POINT_DATA", s.point_data, n, out);
    if (ncells > 0) write_section(r, "CELL_DATA", s.cell_data, ncells, out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::begin_input();
    static const bool raw = std::getenv("ZOLK_FUZZ_VTK_RAW") != nullptr;
    if (raw) {
        FilterParam p = fuzz::base_param();
        p.input_format = INPUT_VTK;
        p.field_file = "in.vtk";
        fuzz::write_input("in.vtk", {reinterpret_cast<const char*>(data), size});
        fuzz::report("vtk", fuzz::convert_read_only(p));
        return 0;
    }
    Recipe r(data, size);
    const bool two_steps = r.chance(96);
    Shape first;
    make_shape(r, first);
    FilterParam p = fuzz::base_param();
    p.input_format = INPUT_VTK;
    if (!two_steps) {
        fuzz::write_input("in.vtk", write_file(r, first));
        p.field_file = "in.vtk";
    } else {
        fuzz::write_input("v000000.vtk", write_file(r, first));
        Shape second = first;
        if (r.chance(48)) {
            second = Shape{};
            make_shape(r, second);
        }
        fuzz::write_input("v000001.vtk", write_file(r, second));
        p.in_prefix = "v";
        p.in_suffix = "vtk";
        p.end_step = 1;
        p.nstep = 2;
    }
    fuzz::report("vtk", fuzz::convert_read_only(p));
    return 0;
}
