// End-to-end conversion of an STL surface: three nodes of its own per
// facet and, in every step, the smallest positive normal float as the one
// value of every node.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "test_support.h"

namespace {

TEST(ConvertStl, FacetsBecomeTrianglesWithTheTinyValue) {
    zt::TempDir dir;
    std::filesystem::create_directories(dir.path() / "out");
    zt::write_file(dir / "two.stl",
                   "solid two\n"
                   "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
                   "facet normal 0 0 1\nouter loop\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\n"
                   "endsolid two\n");
    const zt::RunResult r = zt::run_params(dir, "stl_ascii_file=two.stl\nin_dir=" + dir.str() + "\nout_dir=" +
                                                    (dir / "out") +
                                                    "\nout_prefix=s\nstart_step=3\nend_step=4\nn_layer=0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.log.find("ENTER STL BRANCH.\n"), std::string::npos);
    EXPECT_EQ(zt::read_file(dir / "out/s_0000001_0000001_connect.dat"), zt::Bytes().i32s({0, 1, 2, 3, 4, 5}).bytes());
    EXPECT_EQ(zt::read_file(dir / "out/s_0000001_0000001_coord.dat"),
              zt::Bytes().f32s({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}).bytes());
    const float tiny = std::numeric_limits<float>::min();
    ASSERT_EQ(tiny, 1.17549435e-38f);
    for (const char* step : {"00003", "00004"})
        EXPECT_EQ(zt::read_file(dir / ("out/s_" + std::string(step) + "_0000001_0000001_value.dat")),
                  zt::Bytes().f32s({tiny, tiny, tiny, tiny, tiny, tiny}).bytes())
            << step;
    const std::string svi = zt::read_file(dir / "out/s.svi");
    EXPECT_EQ(zt::ints_of(svi)[2], 2);
    // The summary ends with each step's range of the one kind: both steps
    // hold the tiny value only.
    ASSERT_GE(svi.size(), 16u);
    EXPECT_EQ(svi.substr(svi.size() - 16), zt::Bytes().f32s({tiny, tiny, tiny, tiny}).bytes());
}

}  // namespace
