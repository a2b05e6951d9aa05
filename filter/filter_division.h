// Octree division of the bounding box into 8^n_layer sub-volumes and the
// per-sub-volume element and node lists.
#pragma once

#include <cstdint>

// Builds g_state.m_tree (breadth-first, child order table) and m_tree_size.
int create_tree_struct(int64_t n_layer, const float min[3], const float max[3]);
// The octree leaf (node index in m_tree) holding the point.
int find_leaf(float x, float y, float z);
int distribution_unstructure();
int distribution_structure();
int count_in_subvolume(int leaf, int64_t* nelems, int64_t* nnodes, int64_t* nconns, int64_t node_offset,
                       int64_t elem_offset);
// Resizes m_subvolume_nodes and m_subvolume_trans to n entries each.
int realloc_work(int64_t n);
// m_nodes_trans[m_subvolume_nodes[i]] = m_subvolume_trans[i] for the count
// entries from node_offset.
int set_node_in_subvolume(int64_t count, int64_t node_offset);
