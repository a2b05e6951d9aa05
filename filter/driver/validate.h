// The checks of what a geometry reader produced, made once in the geometry
// phase before the division and the writers use the mesh.
#pragma once

#include "core/conversion.h"
#include "core/filter_status.h"
#include "core/mesh_share.h"

// Checks what an unstructured geometry reader produced before anything
// relies on it: counts above 0, connectivity entries naming existing nodes,
// the connectivity size matching the element types, the arrays as long as
// the counts say, the component table adding up.  After it passes, the
// division and the writers trust the mesh.
Status validate_unstructured_mesh(const Conversion& c);
// The same for the sizes of a structured grid (before its arrays exist).
Status validate_structured_sizes(const Conversion& c);
// Every node coordinate is a finite number (a NaN or infinite one would
// make the box and the division meaningless).  Part of the validation of
// unstructured meshes; structured grids are checked once their real
// coordinates are read.
Status validate_coordinates(const ConvertState& s);
// The same for one process's share of a mesh that the processes read
// together (core/mesh_share.h): the whole mesh's counts, and the share's
// coordinates, element type and corners (node numbers of the whole mesh).
// Its messages number nodes and elements in the whole mesh.
Status validate_mesh_share(const Conversion& c, const MeshShare& share);
