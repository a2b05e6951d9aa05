// Element types: the one home of every fact about them.
//
// Every reader and writer stores and compares element types as the codes
// below (the AVS UCD numbering).  This module gives, per code, its node
// count, its AVS UCD ascii name, its KVSML cell name, whether the AVS UCD
// binary reader accepts it, its log label, and the mapping between VTK cell
// types and codes.  Adding an element type, or accepting one in another
// reader, is an edit here.
#pragma once

#include <cstdint>

enum ElementType : int {
    ELEM_POINT = 0,
    ELEM_LINE = 1,
    ELEM_TRIANGLE = 2,
    ELEM_QUAD = 3,
    ELEM_TETRA = 4,
    ELEM_PYRAMID = 5,
    ELEM_PRISM = 6,
    ELEM_HEXA = 7,
    ELEM_LINE2 = 8,
    ELEM_TRIANGLE2 = 9,
    ELEM_QUAD2 = 10,
    ELEM_TETRA2 = 11,
    ELEM_PYRAMID2 = 12,
    ELEM_PRISM2 = 13,
    ELEM_HEXA2 = 14,
};

// Codes 0 ... 15: the per-code tables (m_types, the per-type passes) have
// this many entries; code 15 names no element and has no nodes.
inline constexpr int kElementTypeCodes = 16;
// The most corners an element of any code has (the quadratic hexahedron).
inline constexpr int kMaxElementNodes = 20;

// Nodes per element type code (AVS UCD numbering): codes 0..14, 0 for 15.
extern const int32_t ucd_node_counts[kElementTypeCodes];
// Nodes per VTK cell type number 0..19 (vertex 1, line 3, triangle 5,
// pixel 8, quad 9, tetra 10, voxel 11, hexahedron 12, wedge 13, pyramid 14).
inline constexpr int kVtkNodeCountTypes = 20;
extern const int32_t vtk_node_counts[kVtkNodeCountTypes];

// Nodes of an element of the code; 0 for a code outside 0 ... 14.
[[nodiscard]] int element_node_count(int code);
// True for the codes 0 ... 14.
[[nodiscard]] bool is_element_type(int code);
// A short English name ("hexahedron"), "unknown" for other codes.
[[nodiscard]] const char* element_type_name(int code);

// ---- AVS UCD ----

// The code of an AVS UCD ascii type name ("hex", "tet2", ...), matched by
// substring in an order that finds "hex2" before "hex"; a name holding none
// of them is a point.
[[nodiscard]] int ucd_type_code_of_name(const char* name);
// The codes the AVS UCD binary reader converts.
[[nodiscard]] bool ucd_binary_accepts(int code);
// Logs the element counts of a mesh: "|||| Trai    (type 2)  : %10d\n" ...
// for the codes 2-7 and 9-14.
void log_element_type_counts(const int32_t types[kElementTypeCodes]);

// ---- KVSML ----

// The cell_type attribute of an UnstructuredVolumeObject ("hexahedra",
// "quadratic tetrahedra", ...); "unknown" for codes without one.
[[nodiscard]] const char* kvsml_cell_type(int code);

// ---- VTK ----

// What a VTK cell type becomes: an element type code, or one of these.
inline constexpr int kVtkCellPassedOver = -1;  // VTK_EMPTY_CELL: no element
inline constexpr int kVtkCellRefused = -2;     // no element type code fits
[[nodiscard]] int vtk_code_of_cell_type(int vtk_type);
// The VTK cell type whose corners are read for code 0 ... 7 (pixels and
// voxels are read alongside quadrilaterals and hexahedra), -1 for others.
[[nodiscard]] int vtk_cell_type_of_code(int code);
// The VTK cell type that represents an element of the code, for the cells
// written back into VTK files (linear and quadratic codes); -1 when none.
[[nodiscard]] int vtk_cell_type_for_export(int code);
// Positions of the corners, in our corner order, of a VTK cell whose corner
// order differs from ours (pixel, voxel); nullptr for the others.
[[nodiscard]] const int* vtk_corner_order(int vtk_type);
// Nodes of a VTK cell type, 0 for types outside the table.
[[nodiscard]] int vtk_cell_node_count(int vtk_type);
