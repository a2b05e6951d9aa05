// VTK unstructured grids and polygonal data: the census of cell types, the
// mesh of one element type (every corner a node of its own), the values
// of a step (point arrays, cell arrays averaged onto the points) and the
// refused or malformed cells.

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "io/filter_abort.h"
#include "test_support.h"
#include "test_vtk_support.h"

namespace {

using vtkt::Legacy;
using vtkt::VtkTest;

// The expected connections and ids: nodes are numbered from 1 in the order in which the cells list
// their corners, so a mesh of n corners simply counts up to n.
std::vector<int32_t> one_to(int64_t n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 1);
    return v;
}

// Two tetrahedra sharing the face 1 2 3; point scalar s = point id, cell
// vectors (1,0,-1) and (3,2,1).
std::string two_tetrahedra(bool binary) {
    Legacy f(binary, "UNSTRUCTURED_GRID");
    f.line("POINTS 5 float").floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1});
    // The second number counts all integers of the block, the leading point count of each cell
    // included: 2 x (1 + 4) = 10.
    f.line("CELLS 2 10").ints({4, 0, 1, 2, 3, 4, 1, 2, 3, 4});
    f.line("CELL_TYPES 2").ints({10, 10});
    f.line("POINT_DATA 5").line("SCALARS s float 1").line("LOOKUP_TABLE default").floats({0, 1, 2, 3, 4});
    f.line("CELL_DATA 2").line("VECTORS v float").floats({1, 0, -1, 3, 2, 1});
    return f.text();
}

// The parameter tells whether the file is written in binary; both forms must give the same mesh
// and values.
class VtkTetrahedra : public VtkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VtkTetrahedra, EveryCornerIsANodeAndCellVectorsAreAveraged) {
    write("in.vtk", two_tetrahedra(GetParam()));
    ASSERT_TRUE(open_dataset()) << err();
    EXPECT_FALSE(vtk_is_structured(in()));
    ASSERT_TRUE(vtk_cell_census(in())) << err();
    const ConvertState& s = state;
    EXPECT_EQ(s.m_types[ELEM_TETRA], 2);
    EXPECT_EQ(s.m_element_type, ELEM_TETRA);
    EXPECT_EQ(s.m_multi_element, 0);
    ASSERT_TRUE(vtk_read_unstructured(in(), ELEM_TETRA)) << err();
    EXPECT_EQ(s.m_nnodes, 8);
    EXPECT_EQ(s.m_nelements, 2);
    EXPECT_EQ(s.m_elemcoms, 4);
    EXPECT_EQ(s.m_connectsize, 8);
    EXPECT_EQ(s.m_connections, one_to(8));
    // Node ids are made only for a node search; the corners name their
    // points' rows instead of repeating the points.
    EXPECT_TRUE(s.m_ids.empty());
    EXPECT_EQ(s.m_nrows, 5);
    EXPECT_EQ(s.m_node_rows, (std::vector<int32_t>{0, 1, 2, 3, 1, 2, 3, 4}));
    EXPECT_EQ(s.m_elemtypes, (std::vector<int8_t>{ELEM_TETRA, ELEM_TETRA}));
    EXPECT_EQ(s.m_nkinds, 4);
    EXPECT_EQ(s.m_nnodekinds, 4);
    EXPECT_EQ(s.m_nelemkinds, 0);  // cell values become node values here
    EXPECT_EQ(s.m_veclen.size(), 4u);
    EXPECT_EQ(std::string(s.m_component_name[1].begin(), s.m_component_name[1].end()), "v               ");
    // The shared points 1, 2 and 3 appear once per tetrahedron.
    EXPECT_EQ(coords_of(1), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(coords_of(4), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(coords_of(7), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(box(), (std::vector<float>{0, 0, 0, 1, 1, 1}));

    allocate_step_tables();
    ASSERT_TRUE(vtk_read_unstructured_step(in(), 0, ELEM_TETRA)) << err();
    EXPECT_EQ(values_of(0), (std::vector<float>{0, 1, 0, -1}));
    EXPECT_EQ(values_of(1), (std::vector<float>{1, 2, 1, 0}));  // point 1: both cells
    EXPECT_EQ(values_of(4), (std::vector<float>{1, 2, 1, 0}));
    EXPECT_EQ(values_of(7), (std::vector<float>{4, 3, 2, 1}));  // point 4: second cell only
    EXPECT_EQ(s.m_value_min, (std::vector<float>{0, 1, 0, -1}));
    EXPECT_EQ(s.m_value_max, (std::vector<float>{4, 3, 2, 1}));
}

// Bool() runs the suite with false and true; the function turns the parameter into a readable test
// name suffix.
INSTANTIATE_TEST_SUITE_P(AsciiAndBinary, VtkTetrahedra, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "binary" : "ascii"; });

TEST_F(VtkTest, PolydataTrianglesMakeATriangleMesh) {
    Legacy f(false, "POLYDATA");
    f.line("POINTS 4 float").floats({0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 1});
    f.line("POLYGONS 2 8").ints({3, 0, 1, 2, 3, 0, 2, 3});
    f.line("CELL_DATA 2").line("SCALARS c float 1").line("LOOKUP_TABLE default").floats({10, 20});
    write("in.vtk", f.text());
    ASSERT_TRUE(open_dataset()) << err();
    ASSERT_TRUE(vtk_cell_census(in())) << err();
    EXPECT_EQ(state.m_element_type, ELEM_TRIANGLE);
    EXPECT_EQ(state.m_types[ELEM_TRIANGLE], 2);
    ASSERT_TRUE(vtk_read_unstructured(in(), ELEM_TRIANGLE)) << err();
    EXPECT_EQ(state.m_nnodes, 6);
    EXPECT_EQ(state.m_connections, one_to(6));
    EXPECT_EQ(coords_of(3), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(box(), (std::vector<float>{0, 0, 0, 2, 2, 1}));
    allocate_step_tables();
    ASSERT_TRUE(vtk_read_unstructured_step(in(), 0, ELEM_TRIANGLE)) << err();
    // Points 0 and 2 belong to both triangles.
    EXPECT_EQ(node_values(), (std::vector<float>{15, 10, 15, 15, 15, 20}));
}

// Pixels and voxels are read as quadrilaterals and hexahedra, with their
// corners put in our order.  A mesh of both VTK types of one code is mixed
// (two VTK cell types), though its pass holds elements of one node count.
TEST_F(VtkTest, PixelsAndVoxelsJoinQuadrilateralsAndHexahedra) {
    struct Case {
        const char* name;
        std::vector<double> points;
        std::vector<double> cells;
        std::vector<double> types;
        int code;
        std::vector<float> second_cell;  // expected coordinates of the second cell's nodes
    };
    const Case cases[] = {
        {"hexahedron and voxel",
         {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1,
          2, 0, 0, 2, 1, 0, 2, 0, 1, 2, 1, 1},
         {8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 8, 2, 9, 5, 10, 6, 11},
         {12, 11},
         ELEM_HEXA,
         {1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 0, 1, 2, 0, 1, 2, 1, 1, 1, 1, 1}},
        {"quadrilateral and pixel",
         {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0},
         {4, 0, 1, 2, 3, 4, 1, 4, 2, 5},
         {9, 8},
         ELEM_QUAD,
         {1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        Legacy f(false, "UNSTRUCTURED_GRID");
        f.line("POINTS " + std::to_string(c.points.size() / 3) + " float").floats(c.points);
        f.line("CELLS 2 " + std::to_string(c.cells.size())).ints(c.cells);
        f.line("CELL_TYPES 2").ints(c.types);
        write("in.vtk", f.text());
        ASSERT_TRUE(open_dataset()) << err();
        ASSERT_TRUE(vtk_cell_census(in())) << c.name << err();
        EXPECT_EQ(state.m_types[c.code], 2) << c.name;
        EXPECT_EQ(state.m_multi_element, 1) << c.name;
        EXPECT_EQ(state.m_several_types, 0) << c.name;
        ASSERT_TRUE(vtk_read_unstructured(in(), c.code)) << c.name << err();
        const size_t per_cell = c.second_cell.size() / 3;
        EXPECT_EQ(state.m_nnodes, static_cast<int64_t>(2 * per_cell)) << c.name;
        EXPECT_EQ(state.m_connectsize, static_cast<int64_t>(2 * per_cell)) << c.name;
        std::vector<float> second;
        for (size_t n = per_cell; n < 2 * per_cell; ++n) {
            const std::vector<float> xyz = coords_of(static_cast<int64_t>(n));
            second.insert(second.end(), xyz.begin(), xyz.end());
        }
        EXPECT_EQ(second, c.second_cell) << c.name;
    }
}

// Tetrahedra and hexahedra are converted in two passes, one per code; the box
// of each pass covers the cells of both.
TEST_F(VtkTest, TetrahedraAndHexahedraMakeAMixedMesh) {
    Legacy f(false, "UNSTRUCTURED_GRID");
    f.line("POINTS 12 float");
    f.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1,  // unit cube
              3, 0, 0, 4, 0, 0, 3, 1, 0, 3, 0, 5});                                 // tetrahedron
    f.line("CELLS 2 14").ints({4, 8, 9, 10, 11, 8, 0, 1, 2, 3, 4, 5, 6, 7});
    f.line("CELL_TYPES 2").ints({10, 12});
    f.line("CELL_DATA 2").line("SCALARS c float 1").line("LOOKUP_TABLE default").floats({4, 8});
    write("in.vtk", f.text());
    ASSERT_TRUE(open_dataset()) << err();
    ASSERT_TRUE(vtk_cell_census(in())) << err();
    const ConvertState& s = state;
    EXPECT_EQ(s.m_multi_element, 1);
    EXPECT_EQ(s.m_several_types, 1);
    EXPECT_EQ(s.m_element_type, ELEM_HEXA);
    EXPECT_EQ(s.m_types[ELEM_TETRA], 1);
    EXPECT_EQ(s.m_types[ELEM_HEXA], 1);

    struct Pass {
        int code;
        int64_t nodes;
        float first_value;
    };
    // The first pass starts from the census's state, as in a conversion; the
    // driver empties the state at the end of every pass.
    for (const Pass& p : {Pass{ELEM_TETRA, 4, 4}, Pass{ELEM_HEXA, 8, 8}}) {
        ASSERT_TRUE(vtk_read_unstructured(in(), p.code)) << err();
        EXPECT_EQ(s.m_element_type, p.code);
        EXPECT_EQ(s.m_nelements, 1);
        EXPECT_EQ(s.m_nnodes, p.nodes);
        EXPECT_EQ(s.m_elemtypes, (std::vector<int8_t>{static_cast<int8_t>(p.code)}));
        // The pass's mesh holds one element type, though the file holds two.
        EXPECT_EQ(s.m_several_types, 0) << p.code;
        EXPECT_EQ(box(), (std::vector<float>{0, 0, 0, 4, 1, 5})) << p.code;
        allocate_step_tables();
        ASSERT_TRUE(vtk_read_unstructured_step(in(), 0, p.code)) << err();
        EXPECT_EQ(values_of(0)[0], p.first_value) << p.code;
        EXPECT_EQ(s.m_value_min, (std::vector<float>{4}));
        EXPECT_EQ(s.m_value_max, (std::vector<float>{8}));
        reset_convert_state(state);
    }
}

// Cells of types that are not converted end the program with the abort line.
TEST_F(VtkTest, RefusedCellTypesAbortTheCensus) {
    struct Case {
        const char* dataset;
        // Everything after the DATASET line, appended as it stands, so the counts in it must be
        // right by hand.
        std::string body;
        int vtk_type;
    };
    // The polygon has five corners, since one of three would pass as a triangle. The last two
    // cells have 10 points each and are told apart by their type, 24 or 15.
    const Case cases[] = {
        {"POLYDATA", "POINTS 5 float\n0 0 0 1 0 0 1 1 0 0 1 0 0.5 2 0\nPOLYGONS 1 6\n5 0 1 2 4 3\n", 7},
        {"POLYDATA", "POINTS 4 float\n0 0 0 1 0 0 1 1 0 0 1 0\nTRIANGLE_STRIPS 1 5\n4 0 1 3 2\n", 6},
        {"UNSTRUCTURED_GRID",
         "POINTS 10 float\n0 0 0 1 0 0 0 1 0 0 0 1 .5 0 0 .5 .5 0 0 .5 0 0 0 .5 .5 0 .5 0 .5 .5\n"
         "CELLS 1 11\n10 0 1 2 3 4 5 6 7 8 9\nCELL_TYPES 1\n24\n",
         24},
        {"UNSTRUCTURED_GRID",
         "POINTS 10 float\n0 0 0 1 0 0 1 1 0 .5 1.5 0 0 1 0 0 0 1 1 0 1 1 1 1 .5 1.5 1 0 1 1\n"
         "CELLS 1 11\n10 0 1 2 3 4 5 6 7 8 9\nCELL_TYPES 1\n15\n",
         15},
    };
    for (const Case& c : cases) {
        write("in.vtk", Legacy(false, c.dataset).raw(c.body).text());
        ASSERT_TRUE(open_dataset()) << err();
        EXPECT_THROW((void)vtk_cell_census(in()), FilterAbort) << c.vtk_type;
        const std::string e = err();
        EXPECT_NE(e.find("can not convert VTK cell type " + std::to_string(c.vtk_type) + " to UCD element type\n"),
                  std::string::npos)
            << e;
        // The abort line is searched in two halves, which leaves the source line number between
        // them open.
        EXPECT_NE(e.find(" ##!! Error: UCD TYPE NOT FOUND. !!## | Aborting at line "), std::string::npos) << e;
        EXPECT_NE(e.find(" in filter_io_vtk.cpp.\n"), std::string::npos) << e;
        clear_messages();
    }
    // The opposite direction: an element code without a VTK cell type aborts the mesh reader,
    // whatever the file opened last contains.
    EXPECT_THROW((void)vtk_read_unstructured(in(), ELEM_TETRA2), FilterAbort);
    EXPECT_NE(err().find("Can not convert unknown UCD element type to VTK cell type"), std::string::npos);
}

// Cells that would be read wrongly, or a data set with nothing to convert,
// fail the census with a message.
TEST_F(VtkTest, MalformedOrEmptyDataSetsFailTheCensus) {
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    };
    // In order: id 7 where the ids end at 3; a tetrahedron with 3 of its 4 points; a file with no
    // cell block; and cells of type 0, which are passed over and leave nothing.
    const Case cases[] = {
        {"point id out of range", "POINTS 4 float\n0 0 0 1 0 0 0 1 0 0 0 1\nCELLS 1 5\n4 0 1 2 7\nCELL_TYPES 1\n10\n",
         "Cell 0 of the VTK file "},
        {"tetrahedron of 3 points", "POINTS 4 float\n0 0 0 1 0 0 0 1 0 0 0 1\nCELLS 1 4\n3 0 1 2\nCELL_TYPES 1\n10\n",
         "is of VTK cell type 10 but has 3 points, not 4"},
        {"no cells", "POINTS 2 float\n0 0 0 1 0 0\n", "has no cells to convert"},
        {"empty cells only", "POINTS 2 float\n0 0 0 1 0 0\nCELLS 2 2\n0\n0\nCELL_TYPES 2\n0 0\n",
         "has no cells to convert"},
    };
    for (const Case& c : cases) {
        write("in.vtk", Legacy(false, "UNSTRUCTURED_GRID").raw(c.body).text());
        ASSERT_TRUE(open_dataset()) << c.name << err();
        EXPECT_FALSE(vtk_cell_census(in())) << c.name;
        EXPECT_NE(err().find(c.message), std::string::npos) << c.name << ": " << err();
        // The last two rows expect the same message, so the earlier one must be gone before the
        // next file is read.
        clear_messages();
    }
}

TEST_F(VtkTest, EmptyCellsArePassedOverWithALogLine) {
    Legacy f(false, "UNSTRUCTURED_GRID");
    f.line("POINTS 4 float").floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    f.line("CELLS 3 7").ints({0, 4, 0, 1, 2, 3, 0});
    f.line("CELL_TYPES 3").ints({0, 10, 0});
    f.line("CELL_DATA 3").line("SCALARS c float 1").line("LOOKUP_TABLE default").floats({100, 5, 100});
    write("in.vtk", f.text());
    ASSERT_TRUE(open_dataset()) << err();
    ASSERT_TRUE(vtk_cell_census(in())) << err();
    EXPECT_NE(log().find("|||| 2 empty vtk cells (VTK_EMPTY_CELL) passed over\n"), std::string::npos) << log();
    ASSERT_TRUE(vtk_read_unstructured(in(), ELEM_TETRA)) << err();
    EXPECT_EQ(state.m_nelements, 1);
    allocate_step_tables();
    ASSERT_TRUE(vtk_read_unstructured_step(in(), 0, ELEM_TETRA)) << err();
    EXPECT_EQ(node_values(), (std::vector<float>{5, 5, 5, 5}));
}

// Steps read their own files' arrays on the start step's mesh; a file that
// does not fit that mesh fails.
TEST_F(VtkTest, UnstructuredStepFilesMustFitTheFirstMesh) {
    param.field_file.clear();
    param.in_prefix = "t_";
    param.in_suffix = "vtk";
    param.start_step = 1;
    param.end_step = 3;
    auto tets = [](double s0, int npoints) {
        Legacy f(false, "UNSTRUCTURED_GRID");
        f.line("POINTS " + std::to_string(npoints) + " float");
        std::vector<double> p(static_cast<size_t>(3 * npoints), 0.0);
        p[3] = p[7] = p[11] = 1;
        f.floats(p).line("CELLS 1 5").ints({4, 0, 1, 2, 3}).line("CELL_TYPES 1").ints({10});
        f.line("POINT_DATA " + std::to_string(npoints)).line("SCALARS s float 1").line("LOOKUP_TABLE default");
        std::vector<double> s(static_cast<size_t>(npoints), s0);
        return f.floats(s).text();
    };
    write("t_000001.vtk", tets(1, 4));
    write("t_000002.vtk", tets(2, 4));
    write("t_000003.vtk", tets(3, 5));
    ASSERT_TRUE(open_dataset()) << err();
    ASSERT_TRUE(vtk_cell_census(in())) << err();
    ASSERT_TRUE(vtk_read_unstructured(in(), ELEM_TETRA)) << err();
    allocate_step_tables();
    ASSERT_TRUE(vtk_read_unstructured_step(in(), 2, ELEM_TETRA)) << err();
    EXPECT_EQ(node_values(), (std::vector<float>{2, 2, 2, 2}));
    EXPECT_EQ(state.m_value_max, (std::vector<float>{0, 2, 0}));
    EXPECT_FALSE(vtk_read_unstructured_step(in(), 3, ELEM_TETRA));
    EXPECT_NE(err().find("t_000003.vtk of step 3 has 5 points and 1 cells, but the first step's file 4 points"),
              std::string::npos)
        << err();
}

}  // namespace
