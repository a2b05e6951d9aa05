#include "core/element_types.h"

#include <cstring>

#include "io/filter_log.h"

const int32_t ucd_node_counts[kElementTypeCodes] = {1, 2, 3, 4, 4, 5, 6, 8, 3, 6, 8, 10, 13, 15, 20, 0};

const int32_t vtk_node_counts[kVtkNodeCountTypes] = {0, 1, 0, 2, 0, 3, 0, 0, 4, 4, 4, 8, 8, 6, 5, 3, 6, 8, 10, 20};

namespace {

// VTK cell type numbers (the values of VTK's own enumeration).
enum VtkCellType : int {
    VTK_EMPTY = 0,
    VTK_VERTEX_CELL = 1,
    VTK_LINE_CELL = 3,
    VTK_TRIANGLE_CELL = 5,
    VTK_PIXEL_CELL = 8,
    VTK_QUAD_CELL = 9,
    VTK_TETRA_CELL = 10,
    VTK_VOXEL_CELL = 11,
    VTK_HEXAHEDRON_CELL = 12,
    VTK_WEDGE_CELL = 13,
    VTK_PYRAMID_CELL = 14,
    VTK_QUADRATIC_EDGE_CELL = 21,
    VTK_QUADRATIC_TRIANGLE_CELL = 22,
    VTK_QUADRATIC_QUAD_CELL = 23,
    VTK_QUADRATIC_TETRA_CELL = 24,
    VTK_QUADRATIC_HEXAHEDRON_CELL = 25,
    VTK_QUADRATIC_WEDGE_CELL = 26,
    VTK_QUADRATIC_PYRAMID_CELL = 27,
};

// VTK cell types 0 ... 15 are mapped; 16 and above are refused.
constexpr int kVtkCellTypesRead = 16;

struct ElementFacts {
    const char* name;        // short English name
    const char* kvsml;       // KVSML cell_type, "unknown" when KVSML has none
    const char* log_label;   // element count line, nullptr for codes not logged
    bool ucd_binary;         // the AVS UCD binary reader converts it
    int vtk_export;          // VTK cell type of the code
};

constexpr ElementFacts kFacts[kElementTypeCodes - 1] = {
    {"point", "unknown", nullptr, false, VTK_VERTEX_CELL},
    {"line", "unknown", nullptr, false, VTK_LINE_CELL},
    {"triangle", "triangle", "|||| Trai    (type 2)  : %10d\n", true, VTK_TRIANGLE_CELL},
    {"quadrilateral", "quadratic", "|||| Quad    (type 3)  : %10d\n", true, VTK_QUAD_CELL},
    {"tetrahedron", "tetrahedra", "|||| Tetra   (type 4)  : %10d\n", true, VTK_TETRA_CELL},
    {"pyramid", "pyramid", "|||| Pyramid (type 5)  : %10d\n", true, VTK_PYRAMID_CELL},
    {"prism", "prism", "|||| Prism   (type 6)  : %10d\n", true, VTK_WEDGE_CELL},
    {"hexahedron", "hexahedra", "|||| Hexa    (type 7)  : %10d\n", true, VTK_HEXAHEDRON_CELL},
    {"quadratic line", "unknown", nullptr, false, VTK_QUADRATIC_EDGE_CELL},
    {"quadratic triangle", "triangle2", "|||| Trai2   (type 9)  : %10d\n", true, VTK_QUADRATIC_TRIANGLE_CELL},
    {"quadratic quadrilateral", "quadratic2", "|||| Quad2   (type10)  : %10d\n", true, VTK_QUADRATIC_QUAD_CELL},
    {"quadratic tetrahedron", "quadratic tetrahedra", "|||| Tetra2  (type11)  : %10d\n", true,
     VTK_QUADRATIC_TETRA_CELL},
    {"quadratic pyramid", "unknown", "|||| Pyramid2(type12)  : %10d\n", false, VTK_QUADRATIC_PYRAMID_CELL},
    {"quadratic prism", "unknown", "|||| Prism2  (type13)  : %10d\n", false, VTK_QUADRATIC_WEDGE_CELL},
    {"quadratic hexahedron", "quadratic hexahedra", "|||| Hexa2   (type14)  : %10d\n", true,
     VTK_QUADRATIC_HEXAHEDRON_CELL},
};

struct UcdName {
    const char* name;
    int code;
};

// Matched by substring in this order, so "hex2" is found before "hex" and
// "prism2" before "prism".
constexpr UcdName kUcdNames[] = {
    {"hex2", ELEM_HEXA2}, {"prism2", ELEM_PRISM2}, {"pyr2", ELEM_PYRAMID2}, {"tet2", ELEM_TETRA2},
    {"quad2", ELEM_QUAD2}, {"tri2", ELEM_TRIANGLE2}, {"line2", ELEM_LINE2}, {"hex", ELEM_HEXA},
    {"prism", ELEM_PRISM}, {"pyr", ELEM_PYRAMID}, {"tet", ELEM_TETRA}, {"quad", ELEM_QUAD},
    {"tri", ELEM_TRIANGLE}, {"line", ELEM_LINE},
};

// Element type code of each VTK cell type below kVtkCellTypesRead (the
// others, quadratic cells among them, are refused).
// Pixels and voxels are read as quadrilaterals and hexahedra.
constexpr int kCodeOfVtkType[kVtkCellTypesRead] = {
    kVtkCellPassedOver,  // 0 VTK_EMPTY_CELL
    ELEM_POINT,          // 1 VTK_VERTEX
    kVtkCellRefused,     // 2 VTK_POLY_VERTEX
    ELEM_LINE,           // 3 VTK_LINE
    kVtkCellRefused,     // 4 VTK_POLY_LINE
    ELEM_TRIANGLE,       // 5 VTK_TRIANGLE
    kVtkCellRefused,     // 6 VTK_TRIANGLE_STRIP
    kVtkCellRefused,     // 7 VTK_POLYGON
    ELEM_QUAD,           // 8 VTK_PIXEL
    ELEM_QUAD,           // 9 VTK_QUAD
    ELEM_TETRA,          // 10 VTK_TETRA
    ELEM_HEXA,           // 11 VTK_VOXEL
    ELEM_HEXA,           // 12 VTK_HEXAHEDRON
    ELEM_PRISM,          // 13 VTK_WEDGE
    ELEM_PYRAMID,        // 14 VTK_PYRAMID
    kVtkCellRefused,     // 15 VTK_PENTAGONAL_PRISM
};

// The VTK cell type whose corner order each code 0 ... 7 has.
constexpr int kVtkTypeOfCode[8] = {VTK_VERTEX_CELL, VTK_LINE_CELL,    VTK_TRIANGLE_CELL, VTK_QUAD_CELL,
                                   VTK_TETRA_CELL,  VTK_PYRAMID_CELL, VTK_WEDGE_CELL,    VTK_HEXAHEDRON_CELL};

// A pixel's corners run along x, then y (0,1 / 2,3); a quadrilateral's go
// round.  A voxel is two pixels.
constexpr int kPixelCorners[4] = {0, 1, 3, 2};
constexpr int kVoxelCorners[8] = {0, 1, 3, 2, 4, 5, 7, 6};

}  // namespace

bool is_element_type(int code) { return code >= 0 && code < kElementTypeCodes - 1; }

int element_node_count(int code) { return is_element_type(code) ? ucd_node_counts[code] : 0; }

const char* element_type_name(int code) { return is_element_type(code) ? kFacts[code].name : "unknown"; }

int ucd_type_code_of_name(const char* name) {
    for (const UcdName& t : kUcdNames)
        if (std::strstr(name, t.name)) return t.code;
    return ELEM_POINT;
}

bool ucd_binary_accepts(int code) { return is_element_type(code) && kFacts[code].ucd_binary; }

void log_element_type_counts(const int32_t types[kElementTypeCodes]) {
    for (int code = 0; code < kElementTypeCodes - 1; ++code)
        if (kFacts[code].log_label) log_message(LOG_INFO, kFacts[code].log_label, types[code]);
}

const char* kvsml_cell_type(int code) { return is_element_type(code) ? kFacts[code].kvsml : "unknown"; }

int vtk_code_of_cell_type(int vtk_type) {
    if (vtk_type < 0 || vtk_type >= kVtkCellTypesRead) return kVtkCellRefused;
    return kCodeOfVtkType[vtk_type];
}

int vtk_cell_type_of_code(int code) {
    if (code < 0 || code >= 8) return -1;
    return kVtkTypeOfCode[code];
}

int vtk_cell_type_for_export(int code) { return is_element_type(code) ? kFacts[code].vtk_export : -1; }

const int* vtk_corner_order(int vtk_type) {
    if (vtk_type == VTK_PIXEL_CELL) return kPixelCorners;
    if (vtk_type == VTK_VOXEL_CELL) return kVoxelCorners;
    return nullptr;
}

int vtk_cell_node_count(int vtk_type) {
    return vtk_type >= 0 && vtk_type < kVtkNodeCountTypes ? vtk_node_counts[vtk_type] : 0;
}
