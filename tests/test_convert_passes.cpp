// End-to-end conversions of meshes that mix element types: every type's
// pass is a data set of its own, with the depth and the file count that the
// parameter file gives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// One tetrahedron, then two unit hexahedra at x = 2 ... 3 and x = 4 ... 5.
std::string tet_and_two_hexes() {
    std::string text = "1\ndata\nstep1\n20 3\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n";
    const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int h = 0; h < 2; ++h)
        for (int c = 0; c < 8; ++c)
            text += std::to_string(5 + 8 * h + c) + " " + std::to_string(2 + 2 * h + corner[c][0]) + " " +
                    std::to_string(corner[c][1]) + " " + std::to_string(corner[c][2]) + "\n";
    text += "1 1 tet 1 2 3 4\n2 1 hex 5 6 7 8 9 10 11 12\n3 1 hex 13 14 15 16 17 18 19 20\n";
    text += "1 0\n1 1\np,\n";
    for (int n = 1; n <= 20; ++n) text += std::to_string(n) + " " + std::to_string(n) + "\n";
    return text;
}

TEST(ConvertPerTypePasses, EachTypeGetsItsOwnDepthAndOneGroupFilePerSubvolume) {
    zt::TempDir dir;
    std::filesystem::create_directories(dir.path() / "out");
    zt::write_file(dir / "mesh.inp", tet_and_two_hexes());
    // At most one element per sub-volume: the tetrahedron pass has depth 0
    // (1 sub-volume), the hexahedron pass depth 1 (8 sub-volumes); file_number
    // 0 asks for one group file per sub-volume in each pass.
    const zt::RunResult r = zt::run_params(dir, "in_dir=" + dir.str() + "\nucd_inp=mesh.inp\nout_dir=" +
                                                    (dir / "out") +
                                                    "\nout_prefix=case\nstart_step=1\nend_step=1\n"
                                                    "element_average=1\nfile_type=1\nfile_number=0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = [&](const std::string& name) { return zt::read_file(dir / ("out/" + name)); };

    EXPECT_TRUE(zt::exists(dir / "out/04-case_0000001_0000001.dat"));
    const std::vector<int32_t> tet_svi = zt::ints_of(out("04-case.svi"));
    ASSERT_GE(tet_svi.size(), 9u);
    EXPECT_EQ(tet_svi[4], 1);  // output files
    EXPECT_EQ(tet_svi[8], 1);  // sub-volumes

    const std::vector<int32_t> hex_svi = zt::ints_of(out("07-case.svi"));
    ASSERT_GE(hex_svi.size(), 9u);
    EXPECT_EQ(hex_svi[4], 8);
    EXPECT_EQ(hex_svi[8], 8);
    EXPECT_FALSE(zt::exists(dir / "out/07-case_0000001_0000001.dat"));
    // The first hexahedron lies in sub-volume 0, the second in sub-volume 1
    // (upper x); every other file holds its header alone.
    for (int i = 0; i < 8; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "07-case_%07d_0000008.dat", i + 1);
        const std::vector<int32_t> words = zt::ints_of(out(name));
        ASSERT_GE(words.size(), 2u) << name;
        EXPECT_EQ(words[0], i) << name;
        EXPECT_EQ(words[1], i) << name;
        // Header, 8 connectivity entries, 8 node records, 8 values.
        EXPECT_EQ(words.size(), i < 2 ? 2u + 8 + 24 + 8 : 2u) << name;
    }
}

}  // namespace
