// Whole conversions of VTK legacy files: the coordinate, connectivity, value
// and summary files of structured and planar grids, of the passes of a mixed
// mesh and of per-step files; and the runs that fail.

#include <string>
#include <vector>

#include "test_support.h"
#include "test_vtk_support.h"

namespace {

using vtkt::Legacy;

// Input files in in_dir (the temporary directory when empty), output in <tmp>/out.
std::string params(const zt::TempDir& dir, const std::string& input_lines, int start = 0, int end = 0,
                   const std::string& in_dir = "") {
    zt::fs::create_directories(dir / "out");
    return "in_dir=" + (in_dir.empty() ? dir.str() : in_dir) + "\nout_dir=" + (dir / "out") + "\nout_prefix=case\n" + input_lines +
           "start_step=" + std::to_string(start) + "\nend_step=" + std::to_string(end) + "\nn_layer=0\nfile_type=0\n";
}

std::string out(const zt::TempDir& dir, const std::string& name) { return zt::read_file(dir / ("out/" + name)); }

std::vector<float> floats(const std::string& bytes) { return zt::floats_of(bytes); }
std::vector<int32_t> ints(const std::string& bytes) { return zt::ints_of(bytes); }

// Fields 1 to 9 of a summary file: nodes, elements, element type, layout,
// output files, kinds, first and last step, sub-volumes.
std::vector<int32_t> svi_head(const std::string& bytes) {
    std::vector<int32_t> all = ints(bytes);
    return std::vector<int32_t>(all.begin(), all.begin() + std::min<size_t>(9, all.size()));
}

// 3 x 2 x 2 structured points at origin (1, 0, 0) with spacing 2; the point
// scalar p = n and the cell vectors (1,2,3), (5,6,7).
TEST(VtkConvert, StructuredPointsWithRealCoordinates) {
    zt::TempDir dir;
    Legacy f(true, "STRUCTURED_POINTS");
    f.line("DIMENSIONS 3 2 2").line("ORIGIN 1 0 0").line("SPACING 2 2 2");
    f.line("POINT_DATA 12").line("SCALARS p float 1").line("LOOKUP_TABLE default");
    f.floats({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    f.line("CELL_DATA 2").line("VECTORS v float").floats({1, 2, 3, 5, 6, 7});
    zt::write_file(dir / "grid.vtk", f.text());
    zt::RunResult r = zt::run_params(dir, params(dir, "vtk_file=grid.vtk\n"));
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<float> coords;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) coords.insert(coords.end(), {1.0f + 2 * i, 2.0f * j, 2.0f * k});
    EXPECT_EQ(floats(out(dir, "case_0000001_0000001_coord.dat")), coords);
    EXPECT_EQ(ints(out(dir, "case_0000001_0000001_connect.dat")),
              (std::vector<int32_t>{0, 1, 4, 3, 6, 7, 10, 9, 1, 2, 5, 4, 7, 8, 11, 10}));
    // Kind-major: p, then the three averaged vector components.
    std::vector<float> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (float c : {1.0f, 2.0f, 3.0f})
        for (int n = 0; n < 12; ++n) values.push_back(c + (n % 3 == 0 ? 0 : n % 3 == 1 ? 2 : 4));
    EXPECT_EQ(floats(out(dir, "case_00000_0000001_0000001_value.dat")), values);
    EXPECT_EQ(svi_head(out(dir, "case.svi")), (std::vector<int32_t>{12, 2, 7, 0, 0, 4, 0, 0, 1}));
    // The sub-volume's box is that of its nodes' real coordinates.
    const std::vector<float> svi = floats(out(dir, "case.svi"));
    ASSERT_GE(svi.size(), 23u);
    EXPECT_EQ(std::vector<float>(svi.begin() + 17, svi.begin() + 23), (std::vector<float>{1, 0, 0, 5, 2, 2}));
}

// A planar image is a 2D grid of quadrilaterals.
TEST(VtkConvert, PlanarImageGivesQuadrilaterals) {
    zt::TempDir dir;
    Legacy f(false, "STRUCTURED_POINTS");
    f.line("DIMENSIONS 3 2 1").line("ORIGIN 0 0 0").line("SPACING 1 1 1");
    f.line("POINT_DATA 6").line("SCALARS p float 1").line("LOOKUP_TABLE default").floats({0, 1, 2, 3, 4, 5});
    zt::write_file(dir / "plane.vtk", f.text());
    zt::RunResult r = zt::run_params(dir, params(dir, "vtk_file=plane.vtk\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ints(out(dir, "case_0000001_0000001_connect.dat")), (std::vector<int32_t>{0, 1, 4, 3, 1, 2, 5, 4}));
    EXPECT_EQ(floats(out(dir, "case_00000_0000001_0000001_value.dat")), (std::vector<float>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(svi_head(out(dir, "case.svi")), (std::vector<int32_t>{6, 2, 3, 0, 0, 1, 0, 0, 1}));
}

// Tetrahedra and hexahedra: each pass writes its own cells' corners and
// their point values, and divides the box of the whole mesh.
TEST(VtkConvert, MixedMeshPassesWriteTheirOwnNodes) {
    zt::TempDir dir;
    Legacy f(false, "UNSTRUCTURED_GRID");
    f.line("POINTS 12 float");
    f.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 3, 0, 0, 4, 0, 0, 3, 1, 0, 3, 0, 5});
    f.line("CELLS 2 14").ints({4, 8, 9, 10, 11, 8, 0, 1, 2, 3, 4, 5, 6, 7});
    f.line("CELL_TYPES 2").ints({10, 12});
    f.line("POINT_DATA 12").line("SCALARS s float 1").line("LOOKUP_TABLE default");
    f.floats({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    zt::write_file(dir / "mixed.vtk", f.text());
    testing::internal::CaptureStdout();  // the driver lists the codes it passes over
    zt::RunResult r = zt::run_params(dir, params(dir, "vtk_file=mixed.vtk\n"));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(floats(out(dir, "04-case_0000001_0000001_coord.dat")),
              (std::vector<float>{3, 0, 0, 4, 0, 0, 3, 1, 0, 3, 0, 5}));
    EXPECT_EQ(floats(out(dir, "04-case_00000_0000001_0000001_value.dat")), (std::vector<float>{8, 9, 10, 11}));
    EXPECT_EQ(svi_head(out(dir, "04-case.svi")), (std::vector<int32_t>{4, 1, 4, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(floats(out(dir, "07-case_00000_0000001_0000001_value.dat")),
              (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(svi_head(out(dir, "07-case.svi")), (std::vector<int32_t>{8, 1, 7, 0, 0, 1, 0, 0, 1}));
    for (const char* svi : {"04-case.svi", "07-case.svi"}) {
        const std::vector<float> v = floats(out(dir, svi));
        ASSERT_GE(v.size(), 15u);
        EXPECT_EQ(std::vector<float>(v.begin() + 9, v.begin() + 15), (std::vector<float>{0, 0, 0, 4, 1, 5})) << svi;
    }
}

// A mesh of two VTK cell types of one element type code (hexahedra and
// voxels, quadrilaterals and pixels) is mixed: its one pass writes files
// named "07-..." ("03-..."), and nothing without the prefix.  The voxel's
// and the pixel's corners are written in our order.
TEST(VtkConvert, TwoCellTypesOfOneCodeWriteOnePrefixedPass) {
    struct Case {
        const char* name;
        std::vector<double> points, cells, types;
        const char* prefix;
        int code;
        std::vector<float> coords;
        std::vector<float> values;  // the point scalar s = point id at every node
    };
    const Case cases[] = {
        {"hexahedron and voxel",
         {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 2, 0, 0, 2, 1, 0, 2, 0, 1, 2, 1, 1},
         {8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 8, 2, 9, 5, 10, 6, 11},
         {12, 11},
         "07-",
         7,
         {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1,   // hexahedron
          1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 0, 1, 2, 0, 1, 2, 1, 1, 1, 1, 1},  // voxel, our order
         {0, 1, 2, 3, 4, 5, 6, 7, 1, 8, 9, 2, 5, 10, 11, 6}},
        {"quadrilateral and pixel",
         {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0},
         {4, 0, 1, 2, 3, 4, 1, 4, 2, 5},
         {9, 8},
         "03-",
         3,
         {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0},
         {0, 1, 2, 3, 1, 4, 5, 2}},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        const size_t npoints = c.points.size() / 3;
        Legacy f(false, "UNSTRUCTURED_GRID");
        f.line("POINTS " + std::to_string(npoints) + " float").floats(c.points);
        f.line("CELLS 2 " + std::to_string(c.cells.size())).ints(c.cells);
        f.line("CELL_TYPES 2").ints(c.types);
        f.line("POINT_DATA " + std::to_string(npoints)).line("SCALARS s float 1").line("LOOKUP_TABLE default");
        std::vector<double> ids(npoints);
        for (size_t i = 0; i < npoints; ++i) ids[i] = static_cast<double>(i);
        f.floats(ids);
        zt::write_file(dir / "in.vtk", f.text());
        testing::internal::CaptureStdout();  // the driver lists the codes it passes over
        zt::RunResult r = zt::run_params(dir, params(dir, "vtk_file=in.vtk\n"));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r.status, 0) << c.name << r.err;

        const std::string p = c.prefix;
        const int32_t nodes = static_cast<int32_t>(c.values.size());
        EXPECT_EQ(floats(out(dir, p + "case_0000001_0000001_coord.dat")), c.coords) << c.name;
        std::vector<int32_t> connect(c.values.size());
        for (size_t i = 0; i < connect.size(); ++i) connect[i] = static_cast<int32_t>(i);
        EXPECT_EQ(ints(out(dir, p + "case_0000001_0000001_connect.dat")), connect) << c.name;
        EXPECT_EQ(floats(out(dir, p + "case_00000_0000001_0000001_value.dat")), c.values) << c.name;
        EXPECT_EQ(svi_head(out(dir, p + "case.svi")), (std::vector<int32_t>{nodes, 2, c.code, 0, 0, 1, 0, 0, 1}))
            << c.name;
        // Every output file carries the prefix.
        int files = 0;
        for (const auto& entry : zt::fs::directory_iterator(dir / "out")) {
            ++files;
            EXPECT_EQ(entry.path().filename().string().rfind(p, 0), 0u) << c.name << ": " << entry.path();
        }
        EXPECT_EQ(files, 5) << c.name;  // coordinates, connectivity, KVSML, values, summary
    }
}

// Per-step files named <prefix><6 digits>.<suffix>, from step 1 on.
TEST(VtkConvert, PerStepFilesFromStepOne) {
    zt::TempDir dir;
    for (int step : {1, 2}) {
        Legacy f(step == 2, "UNSTRUCTURED_GRID");
        f.line("POINTS 4 float").floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
        f.line("CELLS 1 5").ints({4, 0, 1, 2, 3}).line("CELL_TYPES 1").ints({10});
        f.line("CELL_DATA 1").line("SCALARS c float 1").line("LOOKUP_TABLE default").floats({10.0 * step});
        zt::write_file(dir / ("flow00000" + std::to_string(step) + ".vtk"), f.text());
    }
    zt::RunResult r = zt::run_params(dir, params(dir, "vtk_in_prefix=flow\nvtk_in_suffix=vtk\n", 1, 2));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(floats(out(dir, "case_00001_0000001_0000001_value.dat")), (std::vector<float>{10, 10, 10, 10}));
    EXPECT_EQ(floats(out(dir, "case_00002_0000001_0000001_value.dat")), (std::vector<float>{20, 20, 20, 20}));
    // Value ranges of steps 1 and 2 close the summary.
    const std::vector<float> svi = floats(out(dir, "case.svi"));
    ASSERT_GE(svi.size(), 4u);
    EXPECT_EQ(std::vector<float>(svi.end() - 4, svi.end()), (std::vector<float>{10, 10, 20, 20}));
}

TEST(VtkConvert, FailedRunsEndWithTheFailureStatus) {
    struct Case {
        const char* name;
        std::string file;  // empty: no file
        const char* message;
    };
    const Case cases[] = {
        {"missing file", "", "can not open "},
        {"polygon", Legacy(false, "POLYDATA").raw("POINTS 5 float\n0 0 0 1 0 0 1 1 0 0 1 0 .5 2 0\nPOLYGONS 1 6\n5 0 1 2 4 3\n").text(),
         " ##!! Error: UCD TYPE NOT FOUND. !!## | Aborting at line "},
        {"no cells", Legacy(false, "UNSTRUCTURED_GRID").raw("POINTS 2 float\n0 0 0 1 0 0\n").text(),
         "has no cells to convert"},
        {"line of points", Legacy(false, "STRUCTURED_POINTS").raw("DIMENSIONS 5 1 1\nORIGIN 0 0 0\nSPACING 1 1 1\n").text(),
         "has no cells to convert"},
        {"truncated", Legacy(false, "UNSTRUCTURED_GRID").raw("POINTS 4 float\n0 0 0 1\n").text(),
         "declares 4 points (12 values of type float), but the 9 bytes after it can hold at most 5."},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        if (!c.file.empty()) zt::write_file(dir / "in.vtk", c.file);
        testing::internal::CaptureStderr();
        zt::RunResult r = zt::run_params(dir, params(dir, "vtk_file=in.vtk\n"));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(zt::exists(dir / "out/case.svi")) << c.name;
    }
}

TEST(VtkConvert, PlanarSampleImage) {
    if (zt::samples_dir().empty()) GTEST_SKIP() << "no sample directory";
    zt::TempDir dir;
    zt::RunResult r =
        zt::run_params(dir, params(dir, "vtk_file=sp_ascii_2d_matrix.vtk\n", 0, 0, zt::samples_dir() + "/vtk"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(svi_head(out(dir, "case.svi")), (std::vector<int32_t>{50, 36, 3, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(out(dir, "case_0000001_0000001_connect.dat").size(), 36u * 4 * 4);
}

}  // namespace
