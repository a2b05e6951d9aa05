// VTK legacy input: kind detection, VTK's messages, structured data sets
// (sizes, coordinates, point values and averaged cell values) and the
// failures of unreadable or inconsistent files.  The legacy files are
// written by the tests, in ascii and in binary (big-endian numbers).

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "test_support.h"
#include "test_vtk_support.h"

namespace {

using vtkt::Legacy;
using vtkt::VtkTest;

// Structured points of 3 x 2 x 2 nodes (2 hexahedra) with the point scalar
// p = 10 n and the cell vectors (1,2,3) and (5,6,7).
std::string points_with_cell_vectors(bool binary) {
    Legacy f(binary, "STRUCTURED_POINTS");
    f.line("DIMENSIONS 3 2 2").line("ORIGIN 0 0 0").line("SPACING 1 1 1");
    f.line("POINT_DATA 12").line("SCALARS p float 1").line("LOOKUP_TABLE default");
    f.floats({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110});
    f.line("CELL_DATA 2").line("VECTORS v float").floats({1, 2, 3, 5, 6, 7});
    return f.text();
}

class VtkStructured : public VtkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VtkStructured, PointScalarAndAveragedCellVectors) {
    write("in.vtk", points_with_cell_vectors(GetParam()));
    ASSERT_TRUE(open_dataset()) << err();
    EXPECT_TRUE(vtk_is_structured(in()));
    ASSERT_TRUE(vtk_read_dims(in(), 0)) << err();
    const ConvertState& s = state;
    EXPECT_EQ(s.m_nnodes, 12);
    EXPECT_EQ(s.m_nelements, 2);
    EXPECT_EQ(s.m_nkinds, 4);
    EXPECT_EQ(s.m_ncomponents, 4);
    // One kind per component: the point scalar, then the cell vector's three.
    EXPECT_EQ(in().sets.layout.point_comps, 1);
    EXPECT_EQ(in().sets.layout.cell_comps, 3);
    EXPECT_EQ(s.m_grid.ndim, 3);
    EXPECT_EQ(s.m_element_type, ELEM_HEXA);
    EXPECT_EQ(s.m_elemcoms, 8);
    EXPECT_EQ(s.m_connectsize, 16);
    EXPECT_EQ(grid(), (std::vector<int64_t>{3, 2, 2}));
    // Index space until the real coordinates are read.
    EXPECT_EQ(box(), (std::vector<float>{0, 0, 0, 2, 1, 1}));

    ASSERT_TRUE(vtk_read_struct_coords(in()));
    EXPECT_EQ(coords_of(5), (std::vector<float>{2, 1, 0}));
    EXPECT_EQ(coords_of(10), (std::vector<float>{1, 1, 1}));

    allocate_step_tables();
    ASSERT_TRUE(vtk_read_struct_step(in(), 0)) << err();
    // Node i = 0 touches cell 0 only, i = 1 both cells, i = 2 cell 1 only.
    EXPECT_EQ(values_of(0), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(values_of(1), (std::vector<float>{10, 3, 4, 5}));
    EXPECT_EQ(values_of(2), (std::vector<float>{20, 5, 6, 7}));
    EXPECT_EQ(values_of(10), (std::vector<float>{100, 3, 4, 5}));
    // The cell kinds' ranges are those of the cell values.
    EXPECT_EQ(s.m_value_min, (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(s.m_value_max, (std::vector<float>{110, 5, 6, 7}));
}

INSTANTIATE_TEST_SUITE_P(AsciiAndBinary, VtkStructured, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "binary" : "ascii"; });

// On a 3 x 3 x 3 grid the cells around a node differ along every axis.
TEST_F(VtkTest, CellValuesAverageOverTheCellsAroundEachNode) {
    Legacy f(false, "STRUCTURED_POINTS");
    f.line("DIMENSIONS 3 3 3").line("ORIGIN 0 0 0").line("SPACING 1 1 1");
    f.line("CELL_DATA 8").line("SCALARS id float 1").line("LOOKUP_TABLE default").floats({0, 1, 2, 3, 4, 5, 6, 7});
    write("in.vtk", f.text());
    ASSERT_TRUE(open_dataset()) << err();
    ASSERT_TRUE(vtk_read_dims(in(), 0)) << err();
    allocate_step_tables();
    ASSERT_TRUE(vtk_read_struct_step(in(), 0)) << err();
    struct Node {
        int64_t n;
        float average;
    };
    // centre: all 8 cells; (2,1,0): cells 1 and 3; (1,2,2): cells 6 and 7;
    // (0,1,2): cells 4 and 6.
    for (const Node& x : {Node{0, 0}, Node{13, 3.5f}, Node{5, 2}, Node{25, 6.5f}, Node{21, 5}, Node{26, 7}})
        EXPECT_EQ(state.m_values[static_cast<size_t>(x.n)], x.average) << "node " << x.n;
}

// The kind tests run in the order 0, 2, 1, 3, 4, but each kind logs its own
// code.  The reader reports the structured kinds as lattices divided by grid
// index; one reader opened on file after file reports each file's kind.
TEST_F(VtkTest, KindOfEachDataSetIsDetectedAndLogged) {
    struct Case {
        const char* dataset;
        std::string body;
        int code;
        bool structured;
    };
    const Case cases[] = {
        {"STRUCTURED_POINTS", "DIMENSIONS 2 2 2\nORIGIN 0 0 0\nSPACING 1 1 1\n", 0, true},
        {"RECTILINEAR_GRID",
         "DIMENSIONS 2 2 2\nX_COORDINATES 2 float\n0 1\nY_COORDINATES 2 float\n0 1\nZ_COORDINATES 2 float\n0 1\n", 1, true},
        {"STRUCTURED_GRID", "DIMENSIONS 2 1 1\nPOINTS 2 float\n0 0 0 1 0 0\n", 2, true},
        {"POLYDATA", "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n3 0 1 2\n", 3, false},
        {"UNSTRUCTURED_GRID", "POINTS 1 float\n0 0 0\nCELLS 1 2\n1 0\nCELL_TYPES 1\n1\n", 4, false},
    };
    VtkReader reader;
    for (const Case& c : cases) {
        write("in.vtk", Legacy(false, c.dataset).raw(c.body).text());
        ASSERT_TRUE(reader.open(conv())) << c.dataset << err();
        const ReaderTraits t = reader.traits();
        EXPECT_EQ(t.structured, c.structured) << c.dataset;
        EXPECT_EQ(t.index_space_division, c.structured) << c.dataset;
        EXPECT_FALSE(t.blocked) << c.dataset;
        EXPECT_NE(log().find("param->datasettype: " + std::to_string(c.code) + "\n"), std::string::npos)
            << c.dataset;
        // The same detection through the VTK input itself.
        ASSERT_TRUE(open_dataset()) << c.dataset << err();
        EXPECT_EQ(in().sets.kind, c.code) << c.dataset;
        EXPECT_EQ(vtk_is_structured(in()), c.structured) << c.dataset;
    }
    reader.release();
}

TEST_F(VtkTest, RectilinearGridCoordinatesAndBox) {
    Legacy f(true, "RECTILINEAR_GRID");
    f.line("DIMENSIONS 3 2 2");
    f.line("X_COORDINATES 3 float").floats({0, 1, 3});
    f.line("Y_COORDINATES 2 double").doubles({-2, 2});
    f.line("Z_COORDINATES 2 float").floats({5, 6});
    write("in.vtk", f.text());
    ASSERT_TRUE(open_dataset()) << err();
    ASSERT_TRUE(vtk_read_dims(in(), 0)) << err();
    ASSERT_TRUE(vtk_read_struct_coords(in()));
    EXPECT_EQ(coords_of(11), (std::vector<float>{3, 2, 6}));
    EXPECT_EQ(coords_of(4), (std::vector<float>{1, 2, 5}));
    EXPECT_EQ(box(), (std::vector<float>{0, -2, 5, 3, 2, 6}));
    EXPECT_EQ(state.m_nkinds, 0);
}

TEST_F(VtkTest, StructuredGridPointsInFileOrder) {
    Legacy f(false, "STRUCTURED_GRID");
    f.line("DIMENSIONS 2 2 2").line("POINTS 8 float");
    f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 2, 1, 0, 2, 0, 1, 2, 1.5, 1, 2.5});
    f.line("POINT_DATA 8").line("FIELD extra 1").line("t 2 8 float");
    f.floats({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    write("in.vtk", f.text());
    ASSERT_TRUE(open_dataset()) << err();
    ASSERT_TRUE(vtk_read_dims(in(), 0)) << err();
    ASSERT_TRUE(vtk_read_struct_coords(in()));
    EXPECT_EQ(coords_of(7), (std::vector<float>{1.5f, 1, 2.5f}));
    EXPECT_EQ(box(), (std::vector<float>{0, 0, 0, 1.5f, 1, 2.5f}));
    allocate_step_tables();
    ASSERT_TRUE(vtk_read_struct_step(in(), 0)) << err();
    EXPECT_EQ(values_of(6), (std::vector<float>{12, 13}));
    EXPECT_EQ(state.m_value_max, (std::vector<float>{14, 15}));
}

// A data set one node thick along an axis is a 2D grid of quadrilaterals
// over its other two axes; thinner ones have no cells.
TEST_F(VtkTest, PlanarDataSetsBecomeTwoDimensionalGrids) {
    struct Case {
        const char* dims;
        int64_t dim1, dim2;
        float max_x, max_y;
    };
    for (const Case& c : {Case{"3 2 1", 3, 2, 2, 1}, Case{"1 3 2", 3, 2, 2, 1}, Case{"3 1 2", 3, 2, 2, 1}}) {
        Legacy f(false, "STRUCTURED_POINTS");
        f.line(std::string("DIMENSIONS ") + c.dims).line("ORIGIN 0 0 0").line("SPACING 1 1 1");
        f.line("CELL_DATA 2").line("SCALARS c float 1").line("LOOKUP_TABLE default").floats({2, 4});
        write("in.vtk", f.text());
        ASSERT_TRUE(open_dataset()) << err();
        ASSERT_TRUE(vtk_read_dims(in(), 0)) << c.dims << err();
        const ConvertState& s = state;
        EXPECT_EQ(s.m_grid.ndim, 2) << c.dims;
        EXPECT_EQ(grid(), (std::vector<int64_t>{c.dim1, c.dim2, 1})) << c.dims;
        EXPECT_EQ(s.m_nnodes, 6);
        EXPECT_EQ(s.m_nelements, 2);
        EXPECT_EQ(s.m_element_type, ELEM_QUAD);
        EXPECT_EQ(s.m_elemcoms, 4);
        EXPECT_EQ(s.m_connectsize, 8);
        EXPECT_EQ(box(), (std::vector<float>{0, 0, 0, c.max_x, c.max_y, 0}));
        allocate_step_tables();
        ASSERT_TRUE(vtk_read_struct_step(in(), 0)) << err();
        // Middle column of nodes: the average of both cells.
        EXPECT_EQ(s.m_values, (std::vector<float>{2, 3, 4, 2, 3, 4})) << c.dims;
    }
    for (const char* dims : {"4 1 1", "1 1 1", "0 3 3"}) {
        Legacy f(false, "STRUCTURED_POINTS");
        f.line(std::string("DIMENSIONS ") + dims).line("ORIGIN 0 0 0").line("SPACING 1 1 1");
        write("in.vtk", f.text());
        ASSERT_TRUE(open_dataset()) << err();
        EXPECT_FALSE(vtk_read_dims(in(), 0)) << dims;
        EXPECT_NE(err().find("has no cells to convert"), std::string::npos) << dims;
    }
}

// A file VTK cannot open or read, or of no known kind, fails with a message.
TEST_F(VtkTest, UnusableFilesFailTheOpen) {
    struct Case {
        const char* name;
        std::string content;  // empty: the file is not written
        const char* message;
    };
    const Case cases[] = {
        {"missing", "", "can not open "},
        {"junk", "hello\nworld\n", "no VTK reader recognises "},
        {"unknown dataset", "# vtk DataFile Version 3.0\nt\nASCII\nDATASET SPHERE\n", "Dataset type of ( "},
        // Arrays shorter than their counts are refused before VTK reads them
        // (VTK itself reports a short ascii array as a mere warning).
        {"truncated points",
         "# vtk DataFile Version 3.0\nt\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n0 0 0 1 0 0\n",
         ": POINTS (at byte 61) declares 4 points (12 values of type float), but the 13 bytes after it can hold at "
         "most 7."},
        {"truncated binary", Legacy(true, "POLYDATA").line("POINTS 4 float").floats({1, 2, 3, 4, 5, 6}).text(),
         ": POINTS (at byte 61) declares 4 points (12 values of type float), but the 25 bytes after it can hold at "
         "most 6."},
    };
    for (const Case& c : cases) {
        std::remove((dir / "in.vtk").c_str());
        if (!c.content.empty()) write("in.vtk", c.content);
        EXPECT_FALSE(open_dataset()) << c.name;
        EXPECT_NE(err().find(c.message), std::string::npos) << c.name << ": " << err();
        EXPECT_NE(err().find(dir / "in.vtk"), std::string::npos) << c.name;
        clear_messages();
    }
    // VTK's own account of the bad header reaches the error file, once, and
    // the open fails with our summary after it.
    write("in.vtk", "# vtk DataFile Version 3.0\n");
    EXPECT_FALSE(open_dataset());
    const std::string e = err();
    const size_t first = e.find("VTK error: ");
    ASSERT_NE(first, std::string::npos) << e;
    EXPECT_EQ(e.find("VTK error: ", first + 1), std::string::npos) << e;
    EXPECT_GT(e.find("Dataset type of ( "), first) << e;

    param.field_file.clear();
    clear_messages();
    EXPECT_FALSE(open_dataset());
    EXPECT_NE(err().find("no input filename.\n"), std::string::npos);
}

// Step files are named <prefix><step, 6 digits>.<suffix>; the geometry
// comes from the start step's file, and every later step must match it.
TEST_F(VtkTest, PerStepFilesStartingAtStepOne) {
    param.field_file.clear();
    param.in_prefix = "step";
    param.in_suffix = "vtk";
    auto grid = [](const char* dims, std::vector<double> p) {
        Legacy f(true, "STRUCTURED_POINTS");
        f.line(std::string("DIMENSIONS ") + dims).line("ORIGIN 0 0 0").line("SPACING 1 1 1");
        f.line("POINT_DATA " + std::to_string(p.size())).line("SCALARS p float 1").line("LOOKUP_TABLE default");
        return f.floats(p).text();
    };
    write("step000001.vtk", grid("2 2 2", {1, 1, 1, 1, 1, 1, 1, 1}));
    write("step000002.vtk", grid("2 2 2", {2, 2, 2, 2, 2, 2, 2, 9}));
    write("step000003.vtk", grid("2 2 1", {3, 3, 3, 3}));
    write("step000004.vtk", "# vtk DataFile Version 3.0\nt\nASCII\nDATASET POLYDATA\nPOINTS 0 float\n");
    param.start_step = 1;
    param.end_step = 6;
    ASSERT_TRUE(open_dataset()) << err();
    std::string seventh;
    ASSERT_TRUE(vtk_file_name(vtk_naming(in()), 7, seventh));
    EXPECT_EQ(seventh, dir / "step000007.vtk");
    ASSERT_TRUE(vtk_read_dims(in(), 1)) << err();
    allocate_step_tables();
    ASSERT_TRUE(vtk_read_struct_step(in(), 1)) << err();
    ASSERT_TRUE(vtk_read_struct_step(in(), 2)) << err();
    EXPECT_EQ(state.m_values, (std::vector<float>{2, 2, 2, 2, 2, 2, 2, 9}));
    EXPECT_EQ(state.m_value_min, (std::vector<float>{1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(state.m_value_max, (std::vector<float>{1, 9, 0, 0, 0, 0}));
    // The coordinates stay those of the start step's grid.
    ASSERT_TRUE(vtk_read_struct_coords(in()));
    EXPECT_EQ(box(), (std::vector<float>{0, 0, 0, 1, 1, 1}));

    EXPECT_FALSE(vtk_read_struct_step(in(), 3));
    EXPECT_NE(err().find("step000003.vtk of step 3 has a grid of 2 x 2 x 1 nodes"), std::string::npos) << err();
    EXPECT_FALSE(vtk_read_struct_step(in(), 4));
    EXPECT_NE(err().find("step000004.vtk of step 4 holds a polygonal data set"), std::string::npos) << err();
    EXPECT_FALSE(vtk_read_struct_step(in(), 5));
    EXPECT_NE(err().find("can not open " + (dir / "step000005.vtk")), std::string::npos) << err();
}

TEST_F(VtkTest, LaterStepWithOtherArraysFails) {
    param.field_file.clear();
    param.in_prefix = "s";
    param.in_suffix = "vtk";
    auto grid = [](const char* arrays) {
        Legacy f(false, "STRUCTURED_POINTS");
        f.line("DIMENSIONS 2 2 2").line("ORIGIN 0 0 0").line("SPACING 1 1 1").line("POINT_DATA 8");
        return f.raw(arrays).text();
    };
    write("s000000.vtk", grid("SCALARS p float 1\nLOOKUP_TABLE default\n0 1 2 3 4 5 6 7\n"));
    write("s000001.vtk", grid("VECTORS p float\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23\n"));
    param.end_step = 1;
    ASSERT_TRUE(open_dataset()) << err();
    ASSERT_TRUE(vtk_read_dims(in(), 0)) << err();
    allocate_step_tables();
    EXPECT_FALSE(vtk_read_struct_step(in(), 1));
    EXPECT_NE(err().find("has other point or cell arrays than the first step's file"), std::string::npos) << err();
}

// A structured grid whose point list is shorter than its dimensions say
// would be read past its end.
TEST_F(VtkTest, StructuredGridWithTooFewPointsFails) {
    write("in.vtk", Legacy(false, "STRUCTURED_GRID").line("DIMENSIONS 2 2 2").line("POINTS 4 float")
                        .floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}).text());
    if (!open_dataset()) {
        ADD_FAILURE() << "VTK refused the file itself: " << err();
        return;
    }
    EXPECT_FALSE(vtk_read_dims(in(), 0));
    EXPECT_NE(err().find("has 4 points for a grid of 8 nodes"), std::string::npos) << err();
}

}  // namespace
