// Checks of what a geometry reader produced, made once before the division
// and the writers use it: whatever a reader did, a mesh that passes these
// checks can be divided and written without an access outside its arrays,
// and the division and the writers check none of it again.
#include "driver/validate.h"

#include <climits>
#include <cmath>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "parallel/parallel_work.h"

namespace {

// Always returns false, so that a check can log and fail in one return statement.
bool fail_counts(const char* what, int64_t count) {
    log_message(LOG_ERROR, "the data set holds %lld %s: nothing to convert.\n", static_cast<long long>(count), what);
    return false;
}

// Both counts must lie in 1 to INT32_MAX. The later checks build on this: with the element count
// bounded, its product with the nodes per element stays far inside 64 bits.
bool check_counts(int64_t nodes, int64_t elements) {
    if (nodes <= 0) return fail_counts("nodes", nodes);
    if (elements <= 0) return fail_counts("elements", elements);
    if (nodes > INT32_MAX || elements > INT32_MAX) {
        log_message(LOG_ERROR, "the data set holds %lld nodes and %lld elements; at most %d of each can be converted.\n",
                    static_cast<long long>(nodes), static_cast<long long>(elements), INT32_MAX);
        return false;
    }
    return true;
}

// Checks that the component descriptions agree with the number of kinds, the values stored per
// node. A mesh without components passes once its counts are not negative and its values could be
// addressed.
bool check_components(const ConvertState& s) {
    if (s.m_nkinds < 0 || s.m_ncomponents < 0) {
        log_message(LOG_ERROR, "the data set describes %d components of %d kinds.\n", s.m_ncomponents, s.m_nkinds);
        return false;
    }
    // The limit is nodes * kinds * 4 bytes. Dividing INT64_MAX instead of multiplying keeps the
    // test itself from overflowing, and the test for m_nkinds > 0 keeps it from dividing by zero.
    if (s.m_nkinds > 0 && s.m_nnodes > INT64_MAX / 4 / s.m_nkinds) {
        log_message(LOG_ERROR, "%lld nodes of %d kinds do not fit in memory.\n", static_cast<long long>(s.m_nnodes),
                    s.m_nkinds);
        return false;
    }
    if (s.m_ncomponents == 0) return true;
    // The three tables must reach m_ncomponents before the loop below indexes m_veclen; the names
    // and units are checked for their presence only, not for their content.
    if (static_cast<int64_t>(s.m_veclen.size()) < s.m_ncomponents ||
        static_cast<int64_t>(s.m_component_name.size()) < s.m_ncomponents ||
        static_cast<int64_t>(s.m_component_unit.size()) < s.m_ncomponents) {
        log_message(LOG_ERROR, "the descriptions of the %d components are missing.\n", s.m_ncomponents);
        return false;
    }
    // Summed in 64 bits, so that large vector lengths cannot wrap round to the expected total. A
    // scalar, a vector of 3 and another scalar give 1 + 3 + 1 = 5 kinds.
    int64_t kinds = 0;
    for (int32_t c = 0; c < s.m_ncomponents; ++c) {
        // Each length is tested by itself because the sum alone could hide a bad one: 3 and -1
        // would pass as 2 kinds.
        if (s.m_veclen[c] < 1) {
            log_message(LOG_ERROR, "component %d has the vector length %d.\n", c + 1, s.m_veclen[c]);
            return false;
        }
        kinds += s.m_veclen[c];
    }
    if (kinds != s.m_nkinds) {
        log_message(LOG_ERROR, "the vector lengths of the %d components add up to %lld kinds, the data set has %d.\n",
                    s.m_ncomponents, static_cast<long long>(kinds), s.m_nkinds);
        return false;
    }
    return true;
}

// One element type: the type is known, its node count is the mesh's, every
// element carries it and the connectivity holds exactly their nodes.
bool check_single_type_elements(const ConvertState& s) {
    const int code = s.m_element_type;
    if (!is_element_type(code)) {
        log_message(LOG_ERROR, "the element type code %d is unknown.\n", code);
        return false;
    }
    // element_node_count is asked only after the code is known to be an element type. The node
    // count must match exactly, as the size of the connectivity is worked out from it next.
    if (s.m_elemcoms != element_node_count(code)) {
        log_message(LOG_ERROR, "elements of type %d have %d nodes, the mesh gives them %d.\n", code,
                    element_node_count(code), s.m_elemcoms);
        return false;
    }
    // Neither too few nor too many entries pass: 10 elements of 4 nodes need exactly 40.
    if (s.m_connectsize != s.m_nelements * s.m_elemcoms) {
        log_message(LOG_ERROR, "%lld connectivity entries do not fit %lld elements of %d nodes.\n",
                    static_cast<long long>(s.m_connectsize), static_cast<long long>(s.m_nelements), s.m_elemcoms);
        return false;
    }
    // A mesh of one type may leave the table of types out; m_element_type then speaks for every
    // element.
    if (s.m_elemtypes.empty()) return true;
    if (static_cast<int64_t>(s.m_elemtypes.size()) < s.m_nelements) {
        log_message(LOG_ERROR, "the element types of the %lld elements are missing.\n",
                    static_cast<long long>(s.m_nelements));
        return false;
    }
    const int8_t* types = s.m_elemtypes.data();
    // The search gives the first index that fits the condition, or a negative value if there is
    // none, so the message names the lowest offending element, counted from 1.
    const int64_t e = first_index_where(s.m_nelements, [&](int64_t i) { return types[i] != code; });
    if (e >= 0) {
        log_message(LOG_ERROR, "element %lld has the type %d in a mesh of type %d.\n", static_cast<long long>(e + 1),
                    s.m_elemtypes[e], code);
        return false;
    }
    return true;
}

// With mixed types the connectivity size follows only from adding up the node counts of the
// elements: one of 4 nodes and one of 8 need 12 entries. The table of types is therefore required
// here, unlike in a mesh of one type.
bool check_mixed_elements(const ConvertState& s) {
    if (static_cast<int64_t>(s.m_elemtypes.size()) < s.m_nelements) {
        log_message(LOG_ERROR, "the element types of the %lld elements are missing.\n",
                    static_cast<long long>(s.m_nelements));
        return false;
    }
    int64_t entries = 0;
    for (int64_t e = 0; e < s.m_nelements; ++e) {
        const int n = element_node_count(s.m_elemtypes[e]);
        // An unknown type must stop the loop here, since its count would leave the sum wrong and
        // the message after the loop could not say which element caused it.
        if (n <= 0) {
            log_message(LOG_ERROR, "element %lld has the unknown element type %d.\n", static_cast<long long>(e + 1),
                        s.m_elemtypes[e]);
            return false;
        }
        entries += n;
    }
    if (entries != s.m_connectsize) {
        log_message(LOG_ERROR, "the element types need %lld connectivity entries, the mesh gives %lld.\n",
                    static_cast<long long>(entries), static_cast<long long>(s.m_connectsize));
        return false;
    }
    return true;
}

// Every connectivity entry names one of `nodes` nodes; the messages number
// the elements from first_element on (a share of a mesh read by several
// processes starts there).
bool check_connectivity_entries(const ConvertState& s, int64_t nodes, int64_t first_element) {
    // m_connectsize is only the number the mesh claims; the array must really be that long before
    // the search reads it.
    if (static_cast<int64_t>(s.m_connections.size()) < s.m_connectsize) {
        log_message(LOG_ERROR, "the connectivity holds %zu entries, the mesh needs %lld.\n", s.m_connections.size(),
                    static_cast<long long>(s.m_connectsize));
        return false;
    }
    // The first entry naming no node, then the element that holds it.
    const PackedInt32* conn = s.m_connections.data();
    // Node numbers in the connectivity start at 1, so with 100 nodes the entries 1 and 100 are
    // valid, 0 and 101 are not.
    const int64_t bad = first_index_where(s.m_connectsize, [&](int64_t i) { return conn[i] < 1 || conn[i] > nodes; });
    if (bad < 0) return true;
    // The element is looked up only on failure, so the search itself can run over the plain
    // entries. With 4 nodes an element, entry 9 belongs to element index 2, reported as element 3,
    // or as 1003 when first_element is 1000.
    const int64_t e = element_of_entry(s, bad);
    const int32_t node = conn[bad];
    // The ids are optional: an element beyond the end of the table is reported by its number
    // alone.
    if (static_cast<int64_t>(s.m_elemids.size()) > e)
        log_message(LOG_ERROR, "element %lld (id %d) names node %d, which does not exist (the mesh has %lld nodes).\n",
                    static_cast<long long>(first_element + e + 1), s.m_elemids[e], node, static_cast<long long>(nodes));
    else
        log_message(LOG_ERROR, "element %lld names node %d, which does not exist (the mesh has %lld nodes).\n",
                    static_cast<long long>(first_element + e + 1), node, static_cast<long long>(nodes));
    return false;
}

// Every coordinate of a node is finite; the messages number the nodes from
// first_node on.  Nodes that share rows are checked through their rows: a
// row no node uses may hold anything.
Status check_finite_coordinates(const ConvertState& s, int64_t first_node) {
    // The caller must have made sure that m_coords holds three floats for each row and that every
    // entry of m_node_rows names an existing row, because nothing here checks the indices.
    const float* c = s.m_coords.data();
    // Coordinate j of the nodes (3 a node) lies at c[at(j)].
    const int32_t* rows = s.m_node_rows.empty() ? nullptr : s.m_node_rows.data();
    // Without shared rows j is the position itself. With them, j = 7 is the y coordinate of node
    // 2; if that node lies in row 5, the position is 3 * 5 + 1 = 16.
    auto at = [rows](int64_t j) { return rows ? 3 * int64_t{rows[j / 3]} + j % 3 : j; };
    // This first search reads the stored rows directly, without the detour through the nodes. If
    // all of them are finite, no node can have a bad coordinate and the second search is not
    // needed.
    int64_t i = first_index_where(3 * row_count(s), [&](int64_t j) { return !std::isfinite(c[j]); });
    // Only the rows that a node uses matter.
    if (i >= 0 && rows) i = first_index_where(3 * s.m_nnodes, [&](int64_t j) { return !std::isfinite(c[at(j)]); });
    // From here i counts node coordinates in both cases: without shared rows a node and its row
    // are the same, and with them the second search has replaced the row position. i = 7 is
    // therefore reported as the y coordinate of node 3 when first_node is 0.
    if (i < 0) return RC_OK;
    log_message(LOG_ERROR,
                "node %lld has the %c coordinate %f, which is not a finite number: the bounding box and the "
                "division would be meaningless.\n",
                static_cast<long long>(first_node + i / 3 + 1), "xyz"[i % 3], static_cast<double>(c[at(i)]));
    return RC_ERROR;
}

// Nodes that share rows: every node names one of the m_nrows rows.
bool check_node_rows(const ConvertState& s) {
    // An empty table means that every node has a row of its own, so there is no index to check.
    if (s.m_node_rows.empty()) return true;
    if (static_cast<int64_t>(s.m_node_rows.size()) < s.m_nnodes || s.m_nrows < 1 || s.m_nrows > INT32_MAX) {
        log_message(LOG_ERROR, "the rows of %zu nodes are present in %lld rows, the mesh has %lld nodes.\n",
                    s.m_node_rows.size(), static_cast<long long>(s.m_nrows), static_cast<long long>(s.m_nnodes));
        return false;
    }
    const int32_t* rows = s.m_node_rows.data();
    // Rows are numbered from 0, unlike the nodes in the connectivity, so m_nrows itself is already
    // out of range.
    const int64_t bad = first_index_where(s.m_nnodes, [&](int64_t n) { return rows[n] < 0 || rows[n] >= s.m_nrows; });
    if (bad < 0) return true;
    log_message(LOG_ERROR, "node %lld lies in row %d, but there are %lld rows.\n", static_cast<long long>(bad + 1),
                rows[bad], static_cast<long long>(s.m_nrows));
    return false;
}

// True when the product fits in 64 bits; after false, `out` must not be used as the product.
bool multiply(int64_t a, int64_t b, int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

// For a whole mesh, whose node numbers in the messages start at the first node. The same
// preconditions hold as for check_finite_coordinates.
Status validate_coordinates(const ConvertState& s) { return check_finite_coordinates(s, 0); }

// The order matters, as each check relies on those before it: the counts bound the sizes, the row
// table is checked before coordinates are reached through it, the coordinate array is measured
// before it is read, and the connectivity size is settled before its entries are searched.
Status validate_unstructured_mesh(const Conversion& c) {
    const ConvertState& s = c.state;
    if (!check_counts(s.m_nnodes, s.m_nelements)) return RC_ERROR;
    if (!check_node_rows(s)) return RC_ERROR;
    // Where nodes share rows, the array needs three floats for each row, not for each node.
    if (static_cast<int64_t>(s.m_coords.size()) < 3 * row_count(s)) {
        log_message(LOG_ERROR, "the coordinates of %zu nodes are present, the mesh has %lld nodes.\n",
                    s.m_coords.size() / 3, static_cast<long long>(row_count(s)));
        return RC_ERROR;
    }
    if (!validate_coordinates(s)) return RC_ERROR;
    const bool several = c.several_element_types();
    if (!(several ? check_mixed_elements(s) : check_single_type_elements(s))) return RC_ERROR;
    if (!check_connectivity_entries(s, s.m_nnodes, 0) || !check_components(s)) return RC_ERROR;
    return RC_OK;
}

// Works out the nodes and cells from the grid sizes and compares them with the counts the reader
// gave. The coordinates are not looked at here.
Status validate_structured_sizes(const Conversion& c) {
    const ConvertState& s = c.state;
    const int64_t ndim = s.m_grid.ndim;
    // A grid of two dimensions counts as one layer, whatever dim3 holds.
    const int64_t d1 = s.m_grid.dim1, d2 = s.m_grid.dim2, d3 = ndim == 2 ? 1 : s.m_grid.dim3;
    if (ndim != 2 && ndim != 3) {
        log_message(LOG_ERROR, "a structured grid of %lld dimensions cannot be converted.\n",
                    static_cast<long long>(ndim));
        return RC_ERROR;
    }
    int64_t nodes = 0, cells = 0;
    // The || chain stops at the first failure, so (d1 - 1) * (d2 - 1) is computed only once d1 *
    // d2 is known to fit. In three dimensions 4 x 3 x 2 nodes give 24 nodes and 3 * 2 * 1 = 6
    // cells; in two, 4 x 3 gives 12 nodes and 6 cells, the last factor being 1.
    if (d1 < 1 || d2 < 1 || d3 < 1 || !multiply(d1, d2, nodes) || !multiply(nodes, d3, nodes) ||
        !multiply((d1 - 1) * (d2 - 1), d3 - (ndim == 2 ? 0 : 1), cells)) {
        log_message(LOG_ERROR, "the grid sizes %lld x %lld x %lld cannot be converted.\n", static_cast<long long>(d1),
                    static_cast<long long>(d2), static_cast<long long>(d3));
        return RC_ERROR;
    }
    if (nodes != s.m_nnodes || cells != s.m_nelements) {
        log_message(LOG_ERROR, "a grid of %lld x %lld x %lld nodes has %lld nodes and %lld cells, not %lld and %lld.\n",
                    static_cast<long long>(d1), static_cast<long long>(d2), static_cast<long long>(d3),
                    static_cast<long long>(nodes), static_cast<long long>(cells),
                    static_cast<long long>(s.m_nnodes), static_cast<long long>(s.m_nelements));
        return RC_ERROR;
    }
    // A grid of three dimensions with a size of 1 gets past the comparison with 0 cells and is
    // refused here.
    if (!check_counts(s.m_nnodes, s.m_nelements)) return RC_ERROR;
    // check_components is called only when one of the counts is negative, and then logs them.
    return s.m_nkinds >= 0 && s.m_ncomponents >= 0 ? RC_OK : (check_components(s) ? RC_OK : RC_ERROR);
}

// Checks one process's part of the mesh. `share` carries the counts of the whole mesh beside those
// of the part, while the state holds the part alone.
Status validate_mesh_share(const Conversion& c, const MeshShare& share) {
    const ConvertState& s = c.state;
    // The whole mesh must hold nodes and elements; the part itself may hold no elements.
    if (!check_counts(share.nodes, share.elements)) return RC_ERROR;
    // The held mesh moves every node's own coordinates and values between
    // the processes: a share reader gives each node a row of its own.
    if (!s.m_node_rows.empty()) {
        log_message(LOG_ERROR, "the share of the mesh gives its %lld nodes %lld shared rows of coordinates; a share "
                    "holds a row per node.\n", static_cast<long long>(s.m_nnodes), static_cast<long long>(s.m_nrows));
        return RC_ERROR;
    }
    // Comes before the coordinates are read, since it compares the length of their array with the
    // nodes of the share.
    if (s.m_nnodes != share.node_count || s.m_nelements != share.element_count ||
        static_cast<int64_t>(s.m_coords.size()) < 3 * s.m_nnodes) {
        log_message(LOG_ERROR, "the share of the mesh holds the coordinates of %zu nodes and %lld elements, not of "
                    "%lld nodes and %lld elements.\n", s.m_coords.size() / 3, static_cast<long long>(s.m_nelements),
                    static_cast<long long>(share.node_count), static_cast<long long>(share.element_count));
        return RC_ERROR;
    }
    // first_node makes the message give the node's number in the whole mesh.
    if (!check_finite_coordinates(s, share.first_node)) return RC_ERROR;
    if (c.several_element_types()) {
        log_message(LOG_ERROR, "a mesh of several element types is not read in shares.\n");
        return RC_ERROR;
    }
    // A share without elements has nothing to check but its nodes.
    if (share.element_count > 0 &&
        (!check_single_type_elements(s) || !check_connectivity_entries(s, share.nodes, share.first_element)))
        return RC_ERROR;
    // Checked even for a share without elements, because every share carries the component layout.
    return check_components(s) ? RC_OK : RC_ERROR;
}
