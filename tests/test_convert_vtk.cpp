// End-to-end conversions of VTK legacy data sets: structured grids are
// divided by grid index and written with their real coordinates; every pass
// of a mixed mesh is labelled with its own element type.
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <string>

#include "test_support.h"
#include "test_vtk_support.h"

namespace {

class ConvertVtk : public zt::ConversionTest {
protected:
    zt::RunResult convert(const std::string& vtk, const std::string& settings) {
        zt::write_file(dir / "in.vtk", vtk);
        return zt::run_params(dir, "vtk_file=in.vtk\nin_dir=" + dir.str() + "\nout_dir=" + (dir / "out") +
                                       "\nout_prefix=case\nstart_step=0\nend_step=0\nfile_type=0\n" + settings);
    }
};

TEST_F(ConvertVtk, StructuredGridIsDividedByGridIndex) {
    // 4 x 2 x 2 nodes with x = 0, 100, 200, 300: in index space the x
    // midplane lies at 1.5, so cells 0 and 1 go to sub-volume 1 and cell 2
    // to sub-volume 2, whatever the coordinates' scale.
    vtkt::Legacy f(false, "RECTILINEAR_GRID");
    f.line("DIMENSIONS 4 2 2");
    f.line("X_COORDINATES 4 float").floats({0, 100, 200, 300});
    f.line("Y_COORDINATES 2 float").floats({0, 1});
    f.line("Z_COORDINATES 2 float").floats({0, 1});
    const zt::RunResult r = convert(f.text(), "n_layer=1\n");
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<int32_t> svi = zt::ints_of(out("case.svi"));
    const std::vector<float> svf = zt::floats_of(out("case.svi"));
    ASSERT_GE(svi.size(), 31u + 48u);
    EXPECT_EQ(std::vector<int32_t>(svi.begin() + 15, svi.begin() + 23), (std::vector<int32_t>{12, 8, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<int32_t>(svi.begin() + 23, svi.begin() + 31), (std::vector<int32_t>{2, 1, 0, 0, 0, 0, 0, 0}));
    // The overall box and the sub-volume boxes are those of the real nodes.
    EXPECT_EQ(std::vector<float>(svf.begin() + 9, svf.begin() + 15), (std::vector<float>{0, 0, 0, 300, 1, 1}));
    EXPECT_EQ(std::vector<float>(svf.begin() + 31, svf.begin() + 43), (std::vector<float>{0, 0, 0, 200, 1, 1, 200, 0, 0, 300, 1, 1}));
    EXPECT_EQ(svf[43], FLT_MAX);
    EXPECT_EQ(svf[46], -FLT_MAX);

    EXPECT_EQ(out("case_0000002_0000008_coord.dat"),
              zt::Bytes().f32s({200, 0, 0, 300, 0, 0, 200, 1, 0, 300, 1, 0, 200, 0, 1, 300, 0, 1, 200, 1, 1, 300, 1, 1})
                  .bytes());
    EXPECT_EQ(out("case_0000002_0000008_connect.dat"), zt::Bytes().i32s({0, 1, 3, 2, 4, 5, 7, 6}).bytes());
}

TEST_F(ConvertVtk, EveryPassOfAMixedMeshCarriesItsOwnType) {
    vtkt::Legacy f(false, "UNSTRUCTURED_GRID");
    f.line("POINTS 12 float");
    f.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 3, 0, 0, 4, 0, 0, 3, 1, 0, 3, 0, 5});
    f.line("CELLS 2 14").ints({4, 8, 9, 10, 11, 8, 0, 1, 2, 3, 4, 5, 6, 7});
    f.line("CELL_TYPES 2").ints({10, 12});
    const zt::RunResult r = convert(f.text(), "n_layer=0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zt::ints_of(out("04-case.svi"))[2], 4);
    EXPECT_EQ(zt::ints_of(out("07-case.svi"))[2], 7);
    EXPECT_NE(out("04-case_00000_0000001_0000001.kvsml").find("cell_type=\"tetrahedra\""), std::string::npos);
    EXPECT_NE(out("07-case_00000_0000001_0000001.kvsml").find("cell_type=\"hexahedra\""), std::string::npos);
    EXPECT_EQ(out("04-case_0000001_0000001_connect.dat"), zt::Bytes().i32s({0, 1, 2, 3}).bytes());
    EXPECT_EQ(out("07-case_0000001_0000001_connect.dat"), zt::Bytes().i32s({0, 1, 2, 3, 4, 5, 6, 7}).bytes());
}

}  // namespace
