// The checks of a mesh after its geometry read: each fault a reader could
// leave is refused with a message before the division touches the arrays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "driver/validate.h"
#include "io/filter_log.h"
#include "test_support.h"

namespace {

// Holds a mesh that passes the checks, from which a test spoils one property at a time.
class MeshChecks : public zt::FilterStateTest {
protected:
    // Two tetrahedra over five nodes with one scalar component.
    void good_mesh() {
        // Starting from a fresh state removes whatever the previous case spoiled, including fields
        // that are not set below.
        state = ConvertState{};
        ConvertState& s = state;
        s.m_nnodes = 5;
        s.m_nelements = 2;
        s.m_coords.assign(15, 0.0f);
        // Node numbers count from 1 here, so 1 to 5 are valid and 0 is not. Entries 0 to 3 belong
        // to element 1 and 4 to 7 to element 2.
        s.m_connections = {1, 2, 3, 4, 2, 3, 4, 5};
        s.m_connectsize = 8;
        s.m_element_type = ELEM_TETRA;
        s.m_elemcoms = 4;
        s.m_elemtypes = {ELEM_TETRA, ELEM_TETRA};
        // The kinds must equal the sum of the component lengths, here 1; a length of 3 against one
        // kind is among the faults below.
        s.m_ncomponents = s.m_nkinds = 1;
        s.m_veclen = {1};
        s.m_component_name.resize(1);
        s.m_component_unit.resize(1);
    }
};

TEST_F(MeshChecks, EachFaultIsRefusedWithItsReason) {
    good_mesh();
    // The unspoiled mesh has to pass first, otherwise the refusals below could come from the
    // fixture and not from the spoiled field.
    ASSERT_TRUE(validate_unstructured_mesh(conv())) << err();
    struct Case {
        const char* reason;
        std::function<void(ConvertState&)> spoil;
    } cases[] = {
        {"element 2 names node 6, which does not exist (the mesh has 5 nodes).\n",
         [](ConvertState& s) { s.m_connections[7] = 6; }},
        {"element 1 names node 0, which does not exist (the mesh has 5 nodes).\n",
         [](ConvertState& s) { s.m_connections[0] = 0; }},
        {"the data set holds 0 nodes: nothing to convert.\n", [](ConvertState& s) { s.m_nnodes = 0; }},
        {"the data set holds 0 elements: nothing to convert.\n", [](ConvertState& s) { s.m_nelements = 0; }},
        {"9 connectivity entries do not fit 2 elements of 4 nodes.\n", [](ConvertState& s) { s.m_connectsize = 9; }},
        {"elements of type 4 have 4 nodes, the mesh gives them 8.\n", [](ConvertState& s) { s.m_elemcoms = 8; }},
        {"element 2 has the type 7 in a mesh of type 4.\n", [](ConvertState& s) { s.m_elemtypes[1] = ELEM_HEXA; }},
        {"the coordinates of 4 nodes are present", [](ConvertState& s) { s.m_coords.resize(12); }},
        {"the connectivity holds 7 entries", [](ConvertState& s) { s.m_connections.owned().resize(7); }},
        {"add up to 3 kinds, the data set has 1", [](ConvertState& s) { s.m_veclen[0] = 3; }},
        // Several types: a tetrahedron and a triangle need 7 entries, not 8.
        {"the element types need 7 connectivity entries, the mesh gives 8.\n",
         [](ConvertState& s) {
             // With this flag the entries needed are summed element by element, 4 + 3 = 7, instead
             // of elements times m_elemcoms.
             s.m_several_types = 1;
             s.m_elemtypes[1] = ELEM_TRIANGLE;
         }},
    };
    for (const Case& c : cases) {
        // Messages are cleared for each case, so a reason can't be found in the output of an
        // earlier one.
        messages.clear_err();
        good_mesh();
        c.spoil(state);
        EXPECT_FALSE(validate_unstructured_mesh(conv())) << c.reason;
        // The reason is searched for as a part of the messages, since some cases give only a
        // fragment of the line.
        EXPECT_NE(err().find(c.reason), std::string::npos) << c.reason;
    }
}

// Nodes that share rows of the coordinates (the corners of a VTK cell name
// their point's row): every node names a row there is, the coordinates of
// the rows a node uses are finite (a row no node uses may hold anything),
// and a share of a held mesh gives every node a row of its own.
TEST_F(MeshChecks, NodesThatShareRowsAreCheckedThroughTheirRows) {
    auto shared_rows = [this] {
        good_mesh();
        state.m_node_rows = {0, 1, 2, 0, 1};
        state.m_nrows = 4;
        state.m_coords.assign(12, 0.0f);
        state.m_coords[9] = std::numeric_limits<float>::quiet_NaN();  // row 3: no node's
    };
    shared_rows();
    EXPECT_TRUE(validate_unstructured_mesh(conv())) << err();
    struct Case {
        const char* reason;
        std::function<void(ConvertState&)> spoil;
    } cases[] = {
        {"node 5 lies in row 4, but there are 4 rows.\n", [](ConvertState& s) { s.m_node_rows[4] = 4; }},
        {"node 2 lies in row -1, but there are 4 rows.\n", [](ConvertState& s) { s.m_node_rows[1] = -1; }},
        {"the rows of 4 nodes are present in 4 rows, the mesh has 5 nodes.\n",
         [](ConvertState& s) { s.m_node_rows.resize(4); }},
        {"the coordinates of 3 nodes are present, the mesh has 4 nodes.\n", [](ConvertState& s) { s.m_coords.resize(9); }},
        // Row 1 is node 2's and node 5's: the first of them is named.
        {"node 2 has the y coordinate inf", [](ConvertState& s) { s.m_coords[4] = std::numeric_limits<float>::infinity(); }},
    };
    for (const Case& c : cases) {
        messages.clear_err();
        shared_rows();
        c.spoil(state);
        EXPECT_FALSE(validate_unstructured_mesh(conv())) << c.reason;
        EXPECT_NE(err().find(c.reason), std::string::npos) << c.reason << err();
    }
    messages.clear_err();
    shared_rows();
    MeshShare share;
    share.nodes = share.node_count = 5;
    share.elements = share.element_count = 2;
    EXPECT_FALSE(validate_mesh_share(conv(), share));
    EXPECT_NE(err().find("the share of the mesh gives its 5 nodes 4 shared rows of coordinates"), std::string::npos)
        << err();
}

// In three dimensions the cells are (d1-1)(d2-1)(d3-1): 3 x 2 x 2 nodes make 12 nodes and 2 * 1 *
// 1 = 2 cells. In two dimensions d3 is 1 and drops out: 4 x 3 nodes make 3 * 2 = 6 cells.
TEST_F(MeshChecks, GridSizesMustGiveTheNodeAndCellCounts) {
    struct Case {
        int ndim, d1, d2, d3;
        int64_t nodes, cells;
        bool ok;
    } cases[] = {
        {3, 3, 2, 2, 12, 2, true},
        {2, 4, 3, 1, 12, 6, true},
        {3, 3, 3, 1, 9, 0, false},   // one node thick: no cells
        {3, 3, 2, 2, 12, 3, false},  // cells that the grid does not have
        {4, 2, 2, 2, 8, 1, false},   // no such dimension
    };
    for (const Case& c : cases) {
        // Only the grid shape and the two counts are set after the reset, so the verdict rests on
        // these alone.
        state = ConvertState{};
        state.m_grid = GridShape{c.ndim, c.d1, c.d2, c.d3};
        state.m_nnodes = c.nodes;
        state.m_nelements = c.cells;
        EXPECT_EQ(static_cast<bool>(validate_structured_sizes(conv())), c.ok)
            << c.ndim << " " << c.d1 << "x" << c.d2 << "x" << c.d3;
    }
}

}  // namespace
