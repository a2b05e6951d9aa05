// AVS UCD input: the ascii step-list (and classic single-step) reader, the
// binary per-step reader, and the split of meshes that mix element types.
#pragma once

#include <cstdint>

// ---- ascii ----
int read_ucd_inp_file();
int seek_ucd_step(int step);
int read_ucd_ascii_geom();
int skip_ucd_geometry();
int read_ucd_ascii_data(int step);
// Geometry phase of the ascii path: block 1's geometry and the component
// layout, then back to the start of the file.
int read_ucd_ascii_geometry_phase();
// One step of the ascii path: finds the step's block, passes over a geometry
// section where the block holds one, and reads the step's data.
int read_ucd_ascii_step(int step);
// Closes the step-list file (end of the conversion).
void close_ucd_file();

// Node ids in m_connections -> node numbers from 1.
int connect_sort();
// Node-to-element adjacency (m_node_elem_count/start/elems).
int set_element_in_node();

// ---- binary ----
int read_ucdbin_geom();
int read_ucdbin_data(int step);

// ---- mixed element types ----
int split_element_types();
int count_in_elements(int code, int64_t offset, int64_t* elems, int64_t* nodes, int64_t* conns);
int write_ucdbin(int step, int code, int64_t elements, int64_t nodes, int64_t offset);
