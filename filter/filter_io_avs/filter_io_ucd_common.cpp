// Operations every AVS UCD input shares: turning the node ids of the
// connectivity into node numbers (connect_sort) and the node-to-element
// adjacency that element values are averaged through (set_element_in_node).
#include <cstdint>
#include <exception>
#include <unordered_map>
#include <vector>

#include "convert_state.h"
#include "filter_io_ucd.h"
#include "filter_log.h"
#include "filter_util.h"

namespace {

// Corners of element e: from its type code through the node-count table of
// the input family (AVS UCD when none is set), or the mesh's single count
// when the reader keeps no per-element types.  -1 for a code outside the
// table.
int64_t corners_of(int64_t e) {
    const ConvertState& g = g_state;
    if (static_cast<int64_t>(g.m_elemtypes.size()) <= e) return g.m_elemcoms;
    const int32_t* table = m_elem_nodes_table ? m_elem_nodes_table : ucd_node_counts;
    const int entries = table == vtk_node_counts ? 20 : 16;
    const int code = g.m_elemtypes[e];
    return code >= 0 && code < entries ? table[code] : -1;
}

// The element (from 0) that holds connectivity entry `entry`.
int64_t element_of_entry(int64_t entry) {
    const ConvertState& g = g_state;
    int64_t start = 0;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        const int64_t n = corners_of(e);
        if (n < 0) break;
        start += n;
        if (entry < start) return e;
    }
    return g.m_nelements > 0 ? g.m_nelements - 1 : 0;
}

void log_missing_node(int64_t entry, int32_t id) {
    const ConvertState& g = g_state;
    const int64_t e = element_of_entry(entry);
    const int32_t elem_id = static_cast<int64_t>(g.m_elemids.size()) > e ? g.m_elemids[e] : static_cast<int32_t>(e + 1);
    log_message(LOG_ERROR, "element %lld (id %d) names the node id %d, which no node carries.\n",
                static_cast<long long>(e + 1), elem_id, id);
}

}  // namespace

int connect_sort() {
    ConvertState& g = g_state;
    if (g.m_connectsize <= 0) return RC_OK;
    if (static_cast<int64_t>(g.m_connections.size()) < g.m_connectsize ||
        static_cast<int64_t>(g.m_ids.size()) < g.m_nnodes) {
        log_message(LOG_ERROR, "connect_sort: the node ids or the connectivity are not set up.\n");
        return RC_ERROR;
    }
    // Id -> node number (from 1) of the first node in file order carrying it.
    std::unordered_map<int32_t, int32_t> number_of_id;
    try {
        number_of_id.reserve(static_cast<size_t>(g.m_nnodes));
        for (int64_t i = 0; i < g.m_nnodes; ++i) number_of_id.emplace(g.m_ids[i], static_cast<int32_t>(i + 1));
    } catch (const std::exception&) {
        log_message(LOG_ERROR, "can not allocate memory(m_connections).\n");
        return RC_ERROR;
    }
    // Every entry is checked before any is replaced, so a failure leaves the
    // connectivity as it was.
    std::vector<int32_t> numbers;
    try {
        numbers.resize(static_cast<size_t>(g.m_connectsize));
    } catch (const std::exception&) {
        log_message(LOG_ERROR, "can not allocate memory(m_connections).\n");
        return RC_ERROR;
    }
    for (int64_t i = 0; i < g.m_connectsize; ++i) {
        const auto found = number_of_id.find(g.m_connections[i]);
        if (found == number_of_id.end()) {
            log_missing_node(i, g.m_connections[i]);
            return RC_ERROR;
        }
        numbers[i] = found->second;
    }
    g.m_connections.swap(numbers);
    return RC_OK;
}

int set_element_in_node() {
    ConvertState& g = g_state;
    const int64_t nnodes = g.m_nnodes;
    try {
        g.m_node_elem_count.assign(static_cast<size_t>(nnodes), 0);
        g.m_node_elem_start.assign(static_cast<size_t>(nnodes), 0);
    } catch (const std::exception&) {
        log_message(LOG_ERROR, "can not allocate memory(m_node_elem_count).\n");
        return RC_ERROR;
    }
    // First pass: corners per node, checking that every corner names a node.
    int64_t pos = 0;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        const int64_t n = corners_of(e);
        if (n < 0) {
            log_message(LOG_ERROR, "set_element_in_node: element %lld has the unknown type code %d.\n",
                        static_cast<long long>(e + 1), g.m_elemtypes[e]);
            return RC_ERROR;
        }
        if (pos + n > g.m_connectsize || pos + n > static_cast<int64_t>(g.m_connections.size())) {
            log_message(LOG_ERROR, "set_element_in_node: element %lld runs past the %lld connectivity entries.\n",
                        static_cast<long long>(e + 1), static_cast<long long>(g.m_connectsize));
            return RC_ERROR;
        }
        for (int64_t k = 0; k < n; ++k) {
            const int32_t c = g.m_connections[pos + k];
            if (c < 1 || c > nnodes) {
                log_message(LOG_ERROR, "set_element_in_node: element %lld names the node %d, outside 1..%lld.\n",
                            static_cast<long long>(e + 1), c, static_cast<long long>(nnodes));
                return RC_ERROR;
            }
            ++g.m_node_elem_count[c - 1];
        }
        pos += n;
    }
    if (pos > INT32_MAX) {
        log_message(LOG_ERROR, "set_element_in_node: %lld element corners do not fit the 32-bit adjacency.\n",
                    static_cast<long long>(pos));
        return RC_ERROR;
    }
    // Exclusive running sum: where each node's list starts.
    int64_t running = 0;
    for (int64_t i = 0; i < nnodes; ++i) {
        g.m_node_elem_start[i] = static_cast<int32_t>(running);
        running += g.m_node_elem_count[i];
    }
    std::vector<int32_t> fill;
    try {
        g.m_node_elems.assign(static_cast<size_t>(running), 0);
        fill.assign(static_cast<size_t>(nnodes), 0);
    } catch (const std::exception&) {
        log_message(LOG_ERROR, "can not allocate memory(m_node_elems).\n");
        return RC_ERROR;
    }
    // Second pass: element numbers (from 1), in increasing element order.
    pos = 0;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        const int64_t n = corners_of(e);
        for (int64_t k = 0; k < n; ++k) {
            const int32_t node = g.m_connections[pos + k] - 1;
            g.m_node_elems[g.m_node_elem_start[node] + fill[node]] = static_cast<int32_t>(e + 1);
            ++fill[node];
        }
        pos += n;
    }
    return RC_OK;
}
