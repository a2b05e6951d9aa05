// zolk_filter --export: the multiblock data set read back with VTK's XML
// reader holds the sub-volumes of the converted files -- counts,
// coordinates, cells and the step's values -- in every layout.  The
// reference is read straight from a layout-0 conversion of the same input,
// whose files hold one sub-volume each.
#include <gtest/gtest.h>

#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLMultiBlockDataReader.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "test_tools_support.h"

namespace {

using tt::contains;
using tt::run_tool;

// One sub-volume as its layout-0 files hold it: three floats per node, eight indices per
// hexahedron, and the value of kind k at node p at k * nodes + p. With 27 nodes, kind 4 starts at
// 108.
struct Volume {
    std::vector<float> coords;
    std::vector<int32_t> connect;
    std::vector<float> values;  // kind after kind, 5 kinds
};

// Sub-volume v of step `step` of a layout-0 conversion of the example.
Volume reference(const std::string& out, int v, int step) {
    // v counts from 0, the file names from 1. The fixed 0000008 is the total of sub-volumes, so
    // this serves only trees divided into eight.
    char geom[64], value[64];
    std::snprintf(geom, sizeof geom, "/hex_%07d_0000008_", v + 1);
    std::snprintf(value, sizeof value, "/hex_%05d_%07d_0000008_value.dat", step, v + 1);
    return {zt::floats_of(zt::read_file(out + geom + "coord.dat")),
            zt::ints_of(zt::read_file(out + geom + "connect.dat")), zt::floats_of(zt::read_file(out + value))};
}

// Gives null if the output is no multiblock data set. The returned smart pointer holds its own
// reference, so the data outlives the reader, which is released on return.
vtkSmartPointer<vtkMultiBlockDataSet> read_vtm(const std::string& path) {
    vtkNew<vtkXMLMultiBlockDataReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    return vtkMultiBlockDataSet::SafeDownCast(reader->GetOutput());
}

TEST(ToolExport, ReadBackGivesTheConvertedSubVolumesInEveryLayout) {
    zt::TempDir dir;
    const std::string ref_out = dir / "ref";
    // Converted without a component, so the reference has all five kinds and each exported array
    // can be compared under its true kind number.
    tt::convert_hex(dir, "ref", 0);
    struct Case {
        int file_type;
        std::string extra;
        // Layout 2 with component=1 still lists only 1 to 3: the rows of zeros that stand for
        // unwritten kinds must not turn into arrays.
        std::vector<int> kinds;  // the kinds the export holds as value_<k>
    };
    const std::vector<Case> cases = {
        {0, "", {0, 1, 2, 3, 4}},
        {0, "component=1\n", {1, 2, 3}},
        {1, "file_number=3\n", {0, 1, 2, 3, 4}},
        {1, "file_number=5\ncomponent=9\n", {0, 1, 2, 3, 4}},
        {1, "component=2\n", {4}},
        {2, "", {0, 1, 2, 3, 4}},
        {2, "component=1\n", {1, 2, 3}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(c.file_type) + " " + c.extra);
        // The cases share one directory, so each needs its own name for the conversion and for the
        // piece folder, which is named after the .vtm file.
        const std::string sub = "case" + std::to_string(i);
        const std::string svi = tt::convert_hex(dir, sub, c.file_type, c.extra);
        const std::string vtm = dir / (sub + "_export.vtm");
        tt::ToolRun r = run_tool({"--export", svi, vtm, "--step", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Along each axis one half has 2 elements and the other 1, hence 3 + 2 nodes with the
        // middle one counted twice: 5 * 5 * 5 = 125 points and 3 * 3 * 3 = 27 cells.
        EXPECT_TRUE(contains(r.out, vtm + ": step 2 of " + svi + ": 8 sub-volumes, 125 points, 27 cells")) << r.out;
        // One piece per sub-volume in the folder beside the .vtm file.
        for (int v = 0; v < 8; ++v)
            EXPECT_TRUE(zt::exists(dir / (sub + "_export/" + sub + "_export_" + std::to_string(v) + ".vtu"))) << v;

        auto blocks = read_vtm(vtm);
        ASSERT_TRUE(blocks);
        ASSERT_EQ(blocks->GetNumberOfBlocks(), 8u);
        for (int v = 0; v < 8; ++v) {
            SCOPED_TRACE("sub-volume " + std::to_string(v + 1));
            const Volume ref = reference(ref_out, v, 2);
            auto* grid = vtkUnstructuredGrid::SafeDownCast(blocks->GetBlock(static_cast<unsigned>(v)));
            ASSERT_TRUE(grid);
            const vtkIdType n = static_cast<vtkIdType>(ref.coords.size() / 3);
            const vtkIdType cells = static_cast<vtkIdType>(ref.connect.size() / 8);
            // Asserted, not merely expected, because the loops below index both the grid and the
            // reference by these sizes.
            ASSERT_EQ(grid->GetNumberOfPoints(), n);
            ASSERT_EQ(grid->GetNumberOfCells(), cells);
            for (vtkIdType p = 0; p < n; ++p) {
                double x[3];
                grid->GetPoint(p, x);
                // VTK hands out doubles; narrowing a value that was stored as float is exact, so
                // no tolerance is needed.
                for (int a = 0; a < 3; ++a) ASSERT_EQ(static_cast<float>(x[a]), ref.coords[3 * p + a]) << p;
            }
            vtkDataArray* subvolume = grid->GetCellData()->GetArray("subvolume");
            ASSERT_TRUE(subvolume);
            vtkNew<vtkIdList> ids;
            for (vtkIdType e = 0; e < cells; ++e) {
                EXPECT_EQ(grid->GetCellType(e), VTK_HEXAHEDRON);
                // The cell array carries the number from 1 used in the file names, while the
                // blocks count from 0.
                EXPECT_EQ(subvolume->GetComponent(e, 0), v + 1);
                grid->GetCellPoints(e, ids);
                ASSERT_EQ(ids->GetNumberOfIds(), 8);
                // Point numbers stay local to the sub-volume, and the eight corners keep the order
                // of the connectivity file.
                for (int j = 0; j < 8; ++j) ASSERT_EQ(ids->GetId(j), ref.connect[8 * e + j]) << e;
            }
            // Rules out extra arrays, which the loop over expected names would not notice.
            ASSERT_EQ(grid->GetPointData()->GetNumberOfArrays(), static_cast<int>(c.kinds.size()));
            for (int k : c.kinds) {
                vtkDataArray* values = grid->GetPointData()->GetArray(("value_" + std::to_string(k)).c_str());
                ASSERT_TRUE(values) << k;
                for (vtkIdType p = 0; p < n; ++p)
                    ASSERT_EQ(static_cast<float>(values->GetComponent(p, 0)), ref.values[k * n + p]) << k << " " << p;
            }
        }
    }
}

// VTK's writer leaves sub-volumes without nodes out; the others keep their
// block numbers.  The structured VTK example divides into four empty
// sub-volumes.
TEST(ToolExport, SubVolumesWithoutNodesHaveNoPiece) {
    zt::TempDir dir;
    tt::convert_example(dir, dir / "out", "vtk", "params_structured.txt");
    const std::string vtm = dir / "channel.vtm";
    tt::ToolRun r = run_tool({"--export", dir / "out/channel.svi", vtm});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, ": step 0 of ")) << r.out;
    // The header is nine int32 words, the last being the number of sub-volumes. The node counts
    // begin at byte 60, behind the 24-byte bounding box, and take 8 * 4 = 32 bytes.
    const std::vector<int32_t> head = zt::ints_of(zt::read_file(dir / "out/channel.svi").substr(0, 36));
    const std::vector<int32_t> nodes = zt::ints_of(zt::read_file(dir / "out/channel.svi").substr(60, 32));
    ASSERT_EQ(head[8], 8);
    auto blocks = read_vtm(vtm);
    ASSERT_TRUE(blocks);
    int pieces = 0;
    for (unsigned v = 0; v < 8; ++v) {
        // The data set read back may have fewer than 8 blocks when the last ones are empty, so v
        // is compared with the count before GetBlock.
        auto* grid = v < blocks->GetNumberOfBlocks() ? vtkUnstructuredGrid::SafeDownCast(blocks->GetBlock(v)) : nullptr;
        if (nodes[v] == 0) {
            EXPECT_TRUE(!grid || grid->GetNumberOfPoints() == 0) << v;
            continue;
        }
        ASSERT_TRUE(grid) << v;
        EXPECT_EQ(grid->GetNumberOfPoints(), nodes[v]);
        EXPECT_TRUE(grid->GetPointData()->GetArray("value_0"));
        ++pieces;
    }
    // Keeps the loop from passing on a tree whose sub-volumes are all empty.
    EXPECT_EQ(pieces, 4);
}

TEST(ToolExport, RefusesStepsAndTreesItCannotWrite) {
    zt::TempDir dir;
    const std::string svi = tt::convert_hex(dir, "out", 0);
    tt::ToolRun r = run_tool({"--export", svi, dir / "a.vtm", "--step", "7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "holds the steps 1 .. 3, not 7")) << r.err;

    r = run_tool({"--export", svi, dir / "no/such/dir/a.vtm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "does not exist")) << r.err;

    // Only sub-volume 4's values of step 3 are cut. Exporting step 3 must fail and name that file,
    // while step 1, which does not need it, still succeeds.
    tt::cut(dir / "out/hex_00003_0000004_0000008_value.dat", 4);
    r = run_tool({"--export", svi, dir / "b.vtm", "--step", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, dir / "out/hex_00003_0000004_0000008_value.dat: holds")) << r.err;
    // A refused export must leave no .vtm file that could be taken for a finished one.
    EXPECT_FALSE(zt::exists(dir / "b.vtm"));
    // Step 1 is whole and exports.
    EXPECT_EQ(run_tool({"--export", svi, dir / "c.vtm", "--step", "1"}).status, 0);
}

}  // namespace
