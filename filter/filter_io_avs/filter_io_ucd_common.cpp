// Operations every AVS UCD input shares: turning the node ids of the
// connectivity into node numbers (connect_sort) and the node-to-element
// adjacency that element values are averaged through (set_element_in_node).
#include <cstdint>
#include <exception>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/convert_state.h"
#include "core/element_types.h"
#include "filter_io_ucd.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

void log_missing_node(const ConvertState& g, int64_t entry, int32_t id) {
    const int64_t e = element_of_entry(g, entry);
    const int32_t elem_id = static_cast<int64_t>(g.m_elemids.size()) > e ? g.m_elemids[e] : static_cast<int32_t>(e + 1);
    log_message(LOG_ERROR, "element %lld (id %d) names the node id %d, which no node carries.\n",
                static_cast<long long>(e + 1), elem_id, id);
}

}  // namespace

Status connect_sort(ConvertState& g) {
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
    if (!allocate_array(numbers, g.m_connectsize, "m_connections")) return RC_ERROR;
    for (int64_t i = 0; i < g.m_connectsize; ++i) {
        const auto found = number_of_id.find(g.m_connections[i]);
        if (found == number_of_id.end()) {
            log_missing_node(g, i, g.m_connections[i]);
            return RC_ERROR;
        }
        numbers[i] = found->second;
    }
    g.m_connections = std::move(numbers);
    return RC_OK;
}

Status set_element_in_node(ConvertState& g) {
    // The mesh has been validated: every element's type is known and every
    // corner names a node.
    const int64_t nnodes = g.m_nnodes;
    if (!allocate_array(g.m_node_elem_count, nnodes, "m_node_elem_count") ||
        !allocate_array(g.m_node_elem_start, nnodes, "m_node_elem_start"))
        return RC_ERROR;
    // First pass: corners per node.
    int64_t pos = 0;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        const int64_t n = element_corner_count(g, e);
        for (int64_t k = 0; k < n; ++k) ++g.m_node_elem_count[g.m_connections[pos + k] - 1];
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
    if (!allocate_array(g.m_node_elems, running, "m_node_elems") || !allocate_array(fill, nnodes, "m_node_elems"))
        return RC_ERROR;
    // Second pass: element numbers (from 1), in increasing element order.
    pos = 0;
    for (int64_t e = 0; e < g.m_nelements; ++e) {
        const int64_t n = element_corner_count(g, e);
        for (int64_t k = 0; k < n; ++k) {
            const int32_t node = g.m_connections[pos + k] - 1;
            g.m_node_elems[g.m_node_elem_start[node] + fill[node]] = static_cast<int32_t>(e + 1);
            ++fill[node];
        }
        pos += n;
    }
    return RC_OK;
}
