// Public VTK samples converted whole: a structured grid of each kind and
// unstructured meshes of one and of two element types, checked through their
// summary files against the sizes, boxes and ranges other readers report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convert_state.h"
#include "test_support.h"

namespace {

class AcceptanceVtk : public zt::ConversionTest {};

struct Summary {
    std::vector<int32_t> head;  // nodes, elements, type, layout, files, kinds, first, last, sub-volumes
    std::vector<float> box;
    int64_t elements_in_subvolumes = 0;
    std::vector<float> first_range;  // step 0, kind 0: min, max
};

Summary summary_of(const std::string& bytes) {
    Summary s;
    const std::vector<int32_t> ints = zt::ints_of(bytes);
    const std::vector<float> reals = zt::floats_of(bytes);
    if (ints.size() < 15) return s;
    s.head.assign(ints.begin(), ints.begin() + 9);
    s.box.assign(reals.begin() + 9, reals.begin() + 15);
    const size_t nvol = static_cast<size_t>(s.head[8]);
    const size_t ranges = 15 + 8 * nvol;
    if (ints.size() < ranges + 2) return s;
    for (size_t v = 0; v < nvol; ++v) s.elements_in_subvolumes += ints[15 + nvol + v];
    s.first_range.assign(reals.begin() + static_cast<std::ptrdiff_t>(ranges),
                         reals.begin() + static_cast<std::ptrdiff_t>(ranges + 2));
    return s;
}

// Bounds x min, x max, y min, ... as a summary box: minima, then maxima.
std::vector<float> box_of(const std::vector<double>& b) {
    return {float(b[0]), float(b[2]), float(b[4]), float(b[1]), float(b[3]), float(b[5])};
}

TEST_F(AcceptanceVtk, SamplesConvertWithTheirSizesBoxesAndRanges) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no samples";
    struct Pass {
        const char* prefix;  // "" for a data set of one element type
        int32_t type;
        int32_t nodes, cells;
    };
    struct Case {
        const char* file;
        std::vector<Pass> passes;
        int32_t kinds;
        std::vector<double> bounds;
        float first_min, first_max;  // range of kind 0
    } cases[] = {
        {"rgrid_ascii_scalars_vectors.vtk", {{"", ELEM_HEXA, 17061, 14720}}, 4,
         {-1.223960041999817, 1.1718800067901611, -1.25, 1.25, 0.0, 0.8999999761581421}, 0.0f, 10.396400451660156f},
        {"sgrid_binary_office.vtk", {{"", ELEM_HEXA, 8400, 7220}}, 4,
         {0.009999998845160007, 4.5, 0.009999998845160007, 4.5, 0.009999998845160007, 2.5}, -3.8695590496063232f,
         0.7185602784156799f},
        {"ugrid_binary_tets_pressure.vtk", {{"", ELEM_TETRA, 4 * 8750, 8750}}, 1,
         {-2.839925527572632, 2.862497091293335, -2.8568484783172607, 2.8568484783172607, 0.0, 1.1255464553833008},
         0.3553676903247833f, 1.6412404775619507f},
        {"ugrid_ascii_hex_pyramid.vtk", {{"05-", ELEM_PYRAMID, 5 * 144, 144}, {"07-", ELEM_HEXA, 8 * 7632, 7632}}, 2,
         {0.0, 0.23000000417232513, 0.0, 0.07866460084915161, 0.0, 0.07973329722881317}, 0, 9126},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        empty_out_dir();
        const zt::RunResult r =
            zt::run_params(dir, "in_dir=" + samples + "/vtk\nvtk_file=" + c.file + "\nout_dir=" + out_dir() +
                                    "\nout_prefix=case\nstart_step=0\nend_step=0\nn_layer=1\nfile_type=0\n");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(has("case.svi"), c.passes.size() == 1);
        for (const Pass& p : c.passes) {
            SCOPED_TRACE(p.prefix);
            const Summary s = summary_of(out(std::string(p.prefix) + "case.svi"));
            ASSERT_EQ(s.head.size(), 9u);
            EXPECT_EQ(s.head, (std::vector<int32_t>{p.nodes, p.cells, p.type, 0, 0, c.kinds, 0, 0, 8}));
            EXPECT_EQ(s.box, box_of(c.bounds));
            EXPECT_EQ(s.elements_in_subvolumes, p.cells);
            EXPECT_EQ(s.first_range, (std::vector<float>{c.first_min, c.first_max}));
        }
    }
}

}  // namespace
