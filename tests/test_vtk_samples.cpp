// The public VTK sample files: sizes, boxes and value ranges against the
// facts other readers report for them, and the files whose cells are
// refused.

#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "io/filter_abort.h"
#include "test_support.h"
#include "test_vtk_support.h"

namespace {

using vtkt::VtkTest;

// Every test here works on files below the sample directory, so a test body only sets
// param.field_file before it calls open_dataset().
class VtkSamples : public VtkTest {
protected:
    void SetUp() override {
        // The base SetUp points in_dir at the temporary directory, so it has to run before in_dir
        // is set below; the other way round the samples would not be found.
        VtkTest::SetUp();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without
        // the samples reports skipped tests, not failures.
        if (zt::samples_dir().empty()) GTEST_SKIP() << "no sample directory";
        param.in_dir = zt::samples_dir() + "/vtk";
    }
};

// The expected values are written as doubles but the converter's state holds floats. Narrowing
// them the same way lets the tests compare for exact equality.
std::vector<float> as_floats(std::vector<double> v) { return std::vector<float>(v.begin(), v.end()); }

// Bounds are given as xmin, xmax, ymin, ymax, zmin, zmax.
std::vector<float> box_of_bounds(const std::vector<double>& b) {
    // box() gives three minima and then three maxima, so bounds {0, 9, 0, 4, 0, 0} become {0, 0,
    // 0, 9, 4, 0}.
    return as_floats({b[0], b[2], b[4], b[1], b[3], b[5]});
}

TEST_F(VtkSamples, StructuredDataSets) {
    // With a single kind, the first and the last range are the same one and are written twice.
    struct Sample {
        const char* file;
        int ndim;
        int64_t nodes, cells;
        int kinds;
        std::vector<double> bounds;
        double first_min, first_max;  // range of kind 0
        double last_min, last_max;    // range of the last kind
    };
    // Node and cell counts follow from the grid: 10 x 5 nodes give 50 nodes and 9 x 4 = 36 cells
    // in the 2D file, and 68 nodes a side give 314432 nodes and 67 * 67 * 67 = 300763 cells in the
    // last one.
    const Sample samples[] = {
        {"sp_ascii_2d_matrix.vtk", 2, 50, 36, 1, {0, 9, 0, 4, 0, 0}, 0, 1, 0, 1},
        {"sgrid_binary_office.vtk", 3, 8400, 7220, 4,
         {0.009999998845160007, 4.5, 0.009999998845160007, 4.5, 0.009999998845160007, 2.5},
         -3.8695590496063232, 0.7185602784156799, -0.3845081031322479, 0.4289461076259613},
        {"sgrid_ascii_point_cell_scalars.vtk", 3, 24000, 21489, 2,
         {3.9079900547628517e-16, 0.9849730134010315, 1.0948699582513655e-06, 0.7349920272827148,
          8.899920430849306e-06, 0.48499900102615356},
         0.0, 1.30456, -0.262933, 1.0},
        {"rgrid_ascii_scalars_vectors.vtk", 3, 17061, 14720, 4,
         {-1.223960041999817, 1.1718800067901611, -1.25, 1.25, 0.0, 0.8999999761581421}, 0.0, 10.396400451660156,
         -5.3614501953125, 10.078700065612793},
        {"sp_binary_ironprot.vtk", 3, 314432, 300763, 1, {0, 67, 0, 67, 0, 67}, 0, 255, 0, 255},
    };
    // All samples go through the same VtkInput and state, so this also covers opening one file
    // after another. An ASSERT that fails ends the whole test, not just its sample.
    for (const Sample& x : samples) {
        param.field_file = x.file;
        ASSERT_TRUE(open_dataset()) << x.file << err();
        ASSERT_TRUE(vtk_read_dims(in(), 0)) << x.file << err();
        EXPECT_EQ(state.m_grid.ndim, x.ndim) << x.file;
        EXPECT_EQ(state.m_nnodes, x.nodes) << x.file;
        EXPECT_EQ(state.m_nelements, x.cells) << x.file;
        // This is an ASSERT because front() and back() below need at least one kind.
        ASSERT_EQ(state.m_nkinds, x.kinds) << x.file;
        ASSERT_TRUE(vtk_read_struct_coords(in())) << x.file;
        EXPECT_EQ(box(), box_of_bounds(x.bounds)) << x.file;
        // The tables can be allocated only once vtk_read_dims has set the node and kind counts,
        // and the step read that fills them comes after.
        allocate_step_tables();
        ASSERT_TRUE(vtk_read_struct_step(in(), 0)) << x.file << err();
        const std::vector<float>& lo = state.m_value_min;
        const std::vector<float>& hi = state.m_value_max;
        // The four limits are compared as one vector, so a failure prints them together.
        EXPECT_EQ((std::vector<float>{lo.front(), hi.front(), lo.back(), hi.back()}),
                  as_floats({x.first_min, x.first_max, x.last_min, x.last_max}))
            << x.file;
    }
}

// A line of points has no cells.
TEST_F(VtkSamples, LineOfPointsHasNothingToConvert) {
    param.field_file = "sp_ascii_colorscalars_vecanim1.vtk";
    ASSERT_TRUE(open_dataset()) << err();
    // Opening the file succeeds; the refusal comes from the dimensions, since two of the three
    // axes have a single node.
    EXPECT_FALSE(vtk_read_dims(in(), 0));
    EXPECT_NE(err().find("has no cells to convert: its grid is 16 x 1 x 1 nodes"), std::string::npos) << err();
}

TEST_F(VtkSamples, UnstructuredDataSets) {
    // One read of the file for one element type. Each corner of each cell becomes a node of its
    // own, so the node count is cells * corners: 8750 tetrahedra give 35000 nodes.
    struct Pass {
        int code;
        int64_t cells;
        int corners;
    };
    struct Sample {
        const char* file;
        std::vector<Pass> passes;
        int kinds;
        std::vector<double> bounds;
        double first_min, first_max;  // range of kind 0
    };
    // The passes are listed so that the last one is the type the census leaves in m_element_type.
    // Where kinds is 0, the value range is not compared.
    const Sample samples[] = {
        {"ugrid_binary_tets_pressure.vtk", {{ELEM_TETRA, 8750, 4}}, 1,
         {-2.839925527572632, 2.862497091293335, -2.8568484783172607, 2.8568484783172607, 0.0, 1.1255464553833008},
         0.3553676903247833, 1.6412404775619507},
        {"ugrid_ascii_hex_pyramid.vtk", {{ELEM_PYRAMID, 144, 5}, {ELEM_HEXA, 7632, 8}}, 2,
         {0.0, 0.23000000417232513, 0.0, 0.07866460084915161, 0.0, 0.07973329722881317}, 0, 9126},
        {"ugrid_binary_v51_hex_wedge.vtk", {{ELEM_PRISM, 4, 6}, {ELEM_HEXA, 2188, 8}}, 8,
         {0.0, 0.4, 0.0, 0.1, 0.0, 0.010000000000000002}, -145362.41796875, 8107770.25},
        {"poly_binary_v51_triangles.vtk", {{ELEM_TRIANGLE, 3834, 3}}, 0,
         {336123.956879, 338927.820113, 4257697.86286, 4264173.16539, -2606.0, 2906.0}, 0, 0},
        {"poly_ascii_quads_point_cell_data.vtk", {{ELEM_QUAD, 6, 4}}, 5, {0, 1, 0, 1, 0, 1}, 0, 7},
        {"ugrid_ascii_voxel_tensors.vtk", {{ELEM_HEXA, 1, 8}}, 11, {0, 1, 0, 1, 0, 1}, 0, 4},
        {"ugrid_ascii_mixed_tet_tri_hex_quad.vtk",
         {{ELEM_TRIANGLE, 3, 3}, {ELEM_QUAD, 4, 4}, {ELEM_TETRA, 3, 4}, {ELEM_HEXA, 2, 8}}, 0,
         {-1.1748015880584717, 1.0, -0.6688786149024963, 1.0, -2.0, 1.5682728290557861}, 0, 0},
    };
    for (const Sample& x : samples) {
        param.field_file = x.file;
        ASSERT_TRUE(open_dataset()) << x.file << err();
        ASSERT_TRUE(vtk_cell_census(in())) << x.file << err();
        // The census results are checked before the passes, because each pass starts by resetting
        // the state.
        EXPECT_EQ(state.m_multi_element, x.passes.size() > 1 ? 1 : 0) << x.file;
        EXPECT_EQ(state.m_element_type, x.passes.back().code) << x.file;
        for (const Pass& p : x.passes) {
            // Without the reset, a second pass would start from the counts, box and ranges the
            // first one left.
            reset_convert_state(state);
            ASSERT_TRUE(vtk_read_unstructured(in(), p.code)) << x.file << err();
            EXPECT_EQ(state.m_nelements, p.cells) << x.file << " code " << p.code;
            EXPECT_EQ(state.m_nnodes, p.cells * p.corners) << x.file << " code " << p.code;
            EXPECT_EQ(state.m_nkinds, x.kinds) << x.file;
            // The box is that of the whole data set in every pass, even where the cells of one
            // type fill only a part of it.
            EXPECT_EQ(box(), box_of_bounds(x.bounds)) << x.file;
            allocate_step_tables();
            ASSERT_TRUE(vtk_read_unstructured_step(in(), 0, p.code)) << x.file << err();
            // A file without arrays has no kind 0 whose range could be looked up.
            if (x.kinds > 0) {
                EXPECT_EQ(state.m_value_min[0], static_cast<float>(x.first_min)) << x.file;
                EXPECT_EQ(state.m_value_max[0], static_cast<float>(x.first_max)) << x.file;
            }
        }
    }
}

TEST_F(VtkSamples, FilesWithRefusedCellTypes) {
    // vtk_type is the VTK cell type number the message has to name, such as 7 for a polygon. A
    // file of several types still names just the one expected here.
    struct Sample {
        const char* file;
        int vtk_type;
    };
    const Sample samples[] = {
        {"ugrid_binary_quadratic_tets.vtk", 24}, {"poly_ascii_polygons_usa.vtk", 7},
        {"poly_ascii_strips_normals.vtk", 6},    {"poly_binary_lines_faults.vtk", 4},
        {"ugrid_ascii_penta_hexa_prisms.vtk", 15}, {"ugrid_ascii_mixed_8types.vtk", 7},
        {"ugrid_ascii_celltypes_point_cell_data.vtk", 7},
    };
    for (const Sample& x : samples) {
        param.field_file = x.file;
        ASSERT_TRUE(open_dataset()) << x.file << err();
        // The census throws instead of returning a failed status, and its message must be in the
        // error file by the time the exception is caught.
        EXPECT_THROW((void)vtk_cell_census(in()), FilterAbort) << x.file;
        EXPECT_NE(err().find("can not convert VTK cell type " + std::to_string(x.vtk_type) + " to UCD"),
                  std::string::npos)
            << x.file << ": " << err();
        // Three of the files expect type 7, so a message left over from one could satisfy the
        // search for another.
        clear_messages();
    }
}

}  // namespace
