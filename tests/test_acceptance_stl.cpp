// The public STL samples converted whole: the summary of each holds three
// nodes per facet, one triangle per facet spread over the sub-volumes and
// the box of the file's vertices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convert_state.h"
#include "test_support.h"

namespace {

class AcceptanceStl : public zt::ConversionTest {};

TEST_F(AcceptanceStl, SamplesConvertWithThreeNodesPerFacetAndTheFilesBox) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no samples";
    // Facet counts and vertex bounds (x min, x max, y min, ...) as an
    // independent reader reports them.
    struct Case {
        const char* key;
        const char* file;
        int32_t facets;
        double bounds[6];
    } cases[] = {
        {"stl_ascii_file", "ascii_cube_indented_crlf.stl", 12, {0, 2, 0, 2, 0, 2}},
        {"stl_ascii_file", "ascii_halfdonut_mixedcase.stl", 288, {0, 3, 0, 0.5, 0, 3}},
        {"stl_ascii_file", "ascii_moon_utf8_name.stl", 116, {0, 1.6284099817276, 0, 0.3499999940395355, 0, 3}},
        {"stl_ascii_file", "ascii_object_indented_crlf.stl", 5131,
         {-20.012727737426758, 20, -0.647991418838501, 40.23965072631836, -0.6093360781669617, 15.127287864685059}},
        {"stl_bin_file", "binary_42400_idgh.stl", 11036,
         {122.37899780273438, 134.43899536132812, 80.78160095214844, 92.2343978881836, 220.54299926757812,
          226.43099975585938}},
        {"stl_bin_file", "binary_color_header_gebco.stl", 4998,
         {588032.75, 613032.75, 3970926.5, 3996173.0, -18006.26171875, -570.8333740234375}},
        {"stl_bin_file", "binary_cube_solid_header.stl", 12, {0, 2, 0, 2, 0, 2}},
        {"stl_bin_file", "binary_halfdonut_solid_header.stl", 288, {0, 3, 0, 0.5, 0, 3}},
        {"stl_bin_file", "binary_star_blank_header.stl", 68,
         {1.9999999949504854e-06, 2.5980799198150635, 0, 0.3499999940395355, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        empty_out_dir();
        const zt::RunResult r = zt::run_params(dir, "in_dir=" + samples + "/stl\n" + c.key + "=" + c.file +
                                                        "\nout_dir=" + out_dir() +
                                                        "\nout_prefix=t\nstart_step=1\nend_step=2\nn_layer=1\n");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string svi = out("t.svi");
        // Header, box, 8 sub-volume node and element counts, 8 boxes, 2 steps of one kind.
        ASSERT_EQ(svi.size(), 4u * (9 + 6 + 16 + 48 + 4));
        const std::vector<int32_t> ints = zt::ints_of(svi);
        const std::vector<float> reals = zt::floats_of(svi);
        EXPECT_EQ(std::vector<int32_t>(ints.begin(), ints.begin() + 9),
                  (std::vector<int32_t>{3 * c.facets, c.facets, ELEM_TRIANGLE, 0, 0, 1, 1, 2, 8}));
        const std::vector<float> box = {float(c.bounds[0]), float(c.bounds[2]), float(c.bounds[4]),
                                        float(c.bounds[1]), float(c.bounds[3]), float(c.bounds[5])};
        EXPECT_EQ(std::vector<float>(reals.begin() + 9, reals.begin() + 15), box);
        int64_t elements = 0;
        for (int v = 0; v < 8; ++v) elements += ints[23 + v];
        EXPECT_EQ(elements, c.facets);
    }
}

}  // namespace
