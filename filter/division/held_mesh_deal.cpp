// A mesh read whole by one process for all that hold it in parts: that
// process (the dealer) sends every process its share, so that from then on
// each holds what it would have read itself (held_mesh.h).  The shares are
// share_range's parts of the nodes and of the elements, in order, so that
// they follow each other as the contract of the shares asks; each process
// receives the rows of its part from the dealer's arrays, which are sent as
// they lie (the parts are contiguous in them, process after process).
#include <algorithm>
#include <cstring>
#include <new>

#include "core/convert_state.h"
#include "division/held_mesh.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

// The R + 1 bounds of share_range's parts of n items.
std::vector<int64_t> part_bounds(int64_t n, int R) {
    std::vector<int64_t> bounds(static_cast<size_t>(R) + 1, n);
    for (int r = 0; r < R; ++r) {
        int64_t first = 0, count = 0;
        share_range(n, R, r, first, count);
        bounds[static_cast<size_t>(r)] = first;
    }
    return bounds;
}

// Deals rows of `width` items of T: the dealer's `rows` (bounds.back() of
// them, nothing on the other processes) go, part q to process q; `mine`
// receives this process's part.  A collective call.
template <typename T>
Status deal_rows(ParallelRun& processes, int dealer, const T* rows, int64_t width,
                        const std::vector<int64_t>& bounds, std::vector<T>& mine, int64_t& bytes_sent,
                        const HeldStageRunner& run) {
    const int R = processes.size(), me = processes.rank();
    std::vector<int64_t> send_bytes(static_cast<size_t>(R), 0), received;
    if (me == dealer)
        for (int q = 0; q < R; ++q) {
            send_bytes[static_cast<size_t>(q)] = (bounds[static_cast<size_t>(q) + 1] - bounds[static_cast<size_t>(q)]) *
                                                 width * static_cast<int64_t>(sizeof(T));
            if (q != me) bytes_sent += send_bytes[static_cast<size_t>(q)];
        }
    bool room_ok = true;
    processes.exchange(reinterpret_cast<const char*>(rows), send_bytes, received, [&](int64_t total) -> char* {
        try {
            std::vector<T>().swap(mine);
            mine.resize(static_cast<size_t>(total) / sizeof(T));
        } catch (const std::bad_alloc&) {
            room_ok = false;
            return nullptr;
        }
        return reinterpret_cast<char*>(mine.data());
    });
    return run([&] {
        if (room_ok) return true;
        report_allocation_failure("the share dealt");
        return false;
    });
}

}  // namespace

Status HeldMesh::deal_geometry(Conversion& c, const HeldStageRunner& run) {
    const int dealer = share.dealer;
    if (dealer < 0) return RC_OK;
    ConvertState& s = c.state;
    ParallelRun& processes = *c.parallel;
    const int R = processes.size(), me = processes.rank();
    const int64_t k = s.m_elemcoms;
    if (!run([&] {
            const size_t N = static_cast<size_t>(share.nodes), E = static_cast<size_t>(share.elements);
            if (me != dealer || (share.node_count == share.nodes && share.element_count == share.elements &&
                                 s.m_nnodes == share.nodes && s.m_nelements == share.elements &&
                                 s.m_connectsize == k * share.elements && s.m_coords.size() >= 3 * N &&
                                 s.m_ids.size() >= N && s.m_connections.size() >= static_cast<size_t>(k) * E &&
                                 s.m_elemids.size() >= E && s.m_elemtypes.size() >= E && s.m_materials.size() >= E))
                return true;
            log_message(LOG_ERROR, "process %d read %lld of the %lld nodes and %lld of the %lld elements, not the whole "
                        "mesh it is to deal.\n", me, static_cast<long long>(s.m_nnodes),
                        static_cast<long long>(share.nodes), static_cast<long long>(s.m_nelements),
                        static_cast<long long>(share.elements));
            return false;
        }))
        return RC_ERROR;
    const std::vector<int64_t> nodes = part_bounds(share.nodes, R), elements = part_bounds(share.elements, R);
    const bool dealing = me == dealer;
    std::vector<float> coords;
    std::vector<int32_t> ids, corners, element_ids, materials;
    std::vector<int8_t> types;
    // The dealer's arrays are the mesh's; the others send nothing.
    if (!deal_rows(processes, dealer, dealing ? s.m_coords.data() : nullptr, 3, nodes, coords, bytes_sent, run) ||
        !deal_rows(processes, dealer, dealing ? s.m_ids.data() : nullptr, 1, nodes, ids, bytes_sent, run) ||
        !deal_rows(processes, dealer, dealing ? reinterpret_cast<const int32_t*>(s.m_connections.data()) : nullptr, k,
                   elements, corners, bytes_sent, run) ||
        !deal_rows(processes, dealer, dealing ? s.m_elemids.data() : nullptr, 1, elements, element_ids, bytes_sent, run) ||
        !deal_rows(processes, dealer, dealing ? s.m_elemtypes.data() : nullptr, 1, elements, types, bytes_sent, run) ||
        !deal_rows(processes, dealer, dealing ? s.m_materials.data() : nullptr, 1, elements, materials, bytes_sent, run))
        return RC_ERROR;
    const size_t mine = static_cast<size_t>(me);
    share.first_node = nodes[mine];
    share.node_count = nodes[mine + 1] - nodes[mine];
    share.first_element = elements[mine];
    share.element_count = elements[mine + 1] - elements[mine];
    s.m_nnodes = share.node_count;
    s.m_nelements = share.element_count;
    s.m_connectsize = k * share.element_count;
    s.m_coords = std::move(coords);
    s.m_ids = std::move(ids);
    // The node search, when asked for, takes the share's ids.
    if (c.nodesearch) share.ids.node_ids = s.m_ids;
    s.m_connections.clear();
    s.m_connections.owned() = std::move(corners);
    s.m_elemids = std::move(element_ids);
    s.m_elemtypes = std::move(types);
    s.m_materials = std::move(materials);
    return RC_OK;
}

Status HeldMesh::deal_step(Conversion& c, std::vector<float>& input_values, std::vector<float>& element_values,
                           const HeldStageRunner& run) {
    const int dealer = share.dealer;
    if (dealer < 0) return RC_OK;
    const ConvertState& s = c.state;
    ParallelRun& processes = *c.parallel;
    const int R = processes.size();
    const bool dealing = processes.rank() == dealer;
    const int64_t K = std::max(s.m_nkinds, 0), Ke = std::max(s.m_nelemkinds, 0);
    if (!run([&] {
            if (!dealing || (static_cast<int64_t>(input_values.size()) >= K * share.nodes &&
                             static_cast<int64_t>(element_values.size()) >= Ke * share.elements))
                return true;
            log_message(LOG_ERROR, "process %d read the values of %zu nodes and %zu elements, not of the whole mesh it "
                        "is to deal.\n", processes.rank(), input_values.size() / std::max<size_t>(1, static_cast<size_t>(K)),
                        element_values.size() / std::max<size_t>(1, static_cast<size_t>(Ke)));
            return false;
        }))
        return RC_ERROR;
    std::vector<float> values, elements;
    if (!deal_rows(processes, dealer, dealing ? input_values.data() : nullptr, K, part_bounds(share.nodes, R), values,
                   bytes_sent, run) ||
        (Ke > 0 && !deal_rows(processes, dealer, dealing ? element_values.data() : nullptr, Ke,
                              part_bounds(share.elements, R), elements, bytes_sent, run)))
        return RC_ERROR;
    input_values = std::move(values);
    if (Ke > 0) element_values = std::move(elements);
    return RC_OK;
}
