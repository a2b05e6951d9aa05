// vtk_shared_nodes=1: an unstructured VTK data set's points are the nodes.
// Checked by a second path: the same mesh and node values written as AVS
// UCD binary step files and as VTK files (legacy binary, XML appended raw)
// convert into the same output tree, byte for byte, in every output layout;
// and so do a VTK cell array and the same values as UCD element data, both
// averaged onto the nodes.

#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkDataSetWriter.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include <array>
#include <string>
#include <vector>

#include "test_support.h"
#include "ucd_binary_builder.h"

namespace {

// 3 x 2 x 2 hexahedra on 4 x 3 x 3 points, point (i, j, k) numbered
// i + 4 j + 12 k from 0; the corners in the order VTK and AVS UCD share.
constexpr int kNx = 4, kNy = 3, kNz = 3;
int point_at(int i, int j, int k) { return i + kNx * j + kNx * kNy * k; }

std::vector<std::array<int, 8>> hexahedra() {
    std::vector<std::array<int, 8>> cells;
    for (int k = 0; k + 1 < kNz; ++k)
        for (int j = 0; j + 1 < kNy; ++j)
            for (int i = 0; i + 1 < kNx; ++i)
                cells.push_back({point_at(i, j, k), point_at(i + 1, j, k), point_at(i + 1, j + 1, k),
                                 point_at(i, j + 1, k), point_at(i, j, k + 1), point_at(i + 1, j, k + 1),
                                 point_at(i + 1, j + 1, k + 1), point_at(i, j + 1, k + 1)});
    return cells;
}

// The points, a little off the grid so that no two coordinates tie.
std::array<float, 3> point_xyz(int p) {
    const int i = p % kNx, j = (p / kNx) % kNy, k = p / (kNx * kNy);
    return {i + 0.01f * p, j - 0.02f * k, 0.5f * k + 0.003f * i};
}

// Step s's node values: the scalar "p" and the three components of "v".
std::array<float, 4> point_values(int p, int step) {
    return {0.25f * p + step, -1.5f * p, 100.0f - p * step, 0.125f * step};
}

constexpr int kPoints = kNx * kNy * kNz;

// Step s's cell value "c" of cell e.
float cell_value(int e, int step) { return 0.5f * e - step; }

std::string ucd_step(int step, bool cell_values) {
    zt::UcdMesh m;
    for (int p = 0; p < kPoints; ++p) {
        m.ids.push_back(p + 1);
        m.xyz.push_back(point_xyz(p));
    }
    for (const auto& cell : hexahedra()) {
        m.elemids.push_back(static_cast<int32_t>(m.elemids.size() + 1));
        m.materials.push_back(0);
        m.types.push_back(7);
        for (int p : cell) m.conn.push_back(p + 1);
    }
    // As the VTK reader names its kinds: a scalar per component, named
    // after its array, in the unit "variables".
    zt::UcdBinaryBuilder b(false);
    b.header(step).geometry(m).components(1, {{"p", "variables"}, {"v", "variables"}, {"v", "variables"},
                                              {"v", "variables"}});
    for (int p = 0; p < kPoints; ++p) {
        const std::array<float, 4> v = point_values(p, step);
        b.f32s({v[0], v[1], v[2], v[3]});
    }
    if (!cell_values) return b.no_components().bytes();
    b.components(1, {{"c", "variables"}});
    for (size_t e = 0; e < m.elemids.size(); ++e) b.f32s({cell_value(static_cast<int>(e), step)});
    return b.bytes();
}

vtkSmartPointer<vtkUnstructuredGrid> vtk_step(int step, bool cell_values) {
    auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    vtkNew<vtkPoints> points;
    for (int p = 0; p < kPoints; ++p) {
        const std::array<float, 3> x = point_xyz(p);
        points->InsertNextPoint(x[0], x[1], x[2]);
    }
    grid->SetPoints(points);
    for (const auto& cell : hexahedra()) {
        vtkIdType ids[8];
        for (int c = 0; c < 8; ++c) ids[c] = cell[static_cast<size_t>(c)];
        grid->InsertNextCell(VTK_HEXAHEDRON, 8, ids);
    }
    vtkNew<vtkFloatArray> scalar, vector;
    scalar->SetName("p");
    vector->SetName("v");
    vector->SetNumberOfComponents(3);
    for (int p = 0; p < kPoints; ++p) {
        const std::array<float, 4> v = point_values(p, step);
        scalar->InsertNextValue(v[0]);
        vector->InsertNextTuple3(v[1], v[2], v[3]);
    }
    grid->GetPointData()->AddArray(scalar);
    grid->GetPointData()->AddArray(vector);
    if (cell_values) {
        vtkNew<vtkFloatArray> c;
        c->SetName("c");
        for (vtkIdType e = 0; e < grid->GetNumberOfCells(); ++e) c->InsertNextValue(cell_value(static_cast<int>(e), step));
        grid->GetCellData()->AddArray(c);
    }
    return grid;
}

void write_vtk_steps(const zt::TempDir& dir, bool xml, bool cell_values) {
    for (int step = 1; step <= 2; ++step) {
        const std::string path = dir / ("case00000" + std::to_string(step) + (xml ? ".vtu" : ".vtk"));
        if (xml) {
            vtkNew<vtkXMLUnstructuredGridWriter> w;
            w->SetInputData(vtk_step(step, cell_values));
            w->SetFileName(path.c_str());
            w->SetDataModeToAppended();
            w->EncodeAppendedDataOff();
            ASSERT_EQ(w->Write(), 1) << path;
        } else {
            vtkNew<vtkDataSetWriter> w;
            w->SetInputData(vtk_step(step, cell_values));
            w->SetFileName(path.c_str());
            w->SetFileTypeToBinary();
            ASSERT_EQ(w->Write(), 1) << path;
        }
    }
}

zt::RunResult convert(const zt::TempDir& dir, const std::string& name, const std::string& input_lines, int layout) {
    const std::string out = dir / ("out_" + name);
    zt::fs::remove_all(out);
    zt::fs::create_directories(out);
    return zt::run_params(dir, "in_dir=" + dir.str() + "\nout_dir=" + out + "\nout_prefix=case\n" + input_lines +
                                   "start_step=1\nend_step=2\nn_layer=1\nfile_type=" + std::to_string(layout) + "\n");
}

// The UCD steps and the VTK steps of the mesh convert alike in every layout.
void expect_the_ucd_output(bool cell_values) {
    zt::TempDir dir;
    for (int step = 1; step <= 2; ++step)
        zt::write_file(dir / ("case0000" + std::to_string(step) + ".bin"), ucd_step(step, cell_values));
    write_vtk_steps(dir, false, cell_values);
    write_vtk_steps(dir, true, cell_values);
    for (int layout : {0, 1, 2}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        const zt::RunResult ucd = convert(dir, "ucd", "in_prefix=case\nin_suffix=.bin\nformat=%05d\n", layout);
        ASSERT_EQ(ucd.status, 0) << ucd.err;
        for (const char* suffix : {"vtk", "vtu"}) {
            const std::string name = std::string("shared_") + suffix;
            const zt::RunResult r = convert(
                dir, name, std::string("vtk_in_prefix=case\nvtk_in_suffix=") + suffix + "\nvtk_shared_nodes=1\n", layout);
            ASSERT_EQ(r.status, 0) << suffix << r.err;
            zt::expect_same_trees(dir / "out_ucd", dir / ("out_" + name), name);
            const std::string counts = std::string("vtk element type 7 : 12 elements, 36 nodes, ") +
                                       (cell_values ? "5" : "4") + " kinds";
            EXPECT_NE(r.log.find(counts), std::string::npos) << r.log;
        }
        // Without the key every corner is a node of its own: 96 nodes.
        const zt::RunResult corners = convert(dir, "corners", "vtk_in_prefix=case\nvtk_in_suffix=vtk\n", layout);
        ASSERT_EQ(corners.status, 0) << corners.err;
        EXPECT_NE(corners.log.find("vtk element type 7 : 12 elements, 96 nodes"), std::string::npos);
    }
}

TEST(VtkSharedNodes, VtkPointsConvertAsTheSameUcdMesh) {
    {
        SCOPED_TRACE("point arrays");
        expect_the_ucd_output(false);
    }
    SCOPED_TRACE("and a cell array");
    expect_the_ucd_output(true);
}

}  // namespace
