// The data sets VTK's readers of other formats give (vtk_formats.h): what a
// file is told to be, and what one step reads into, compared with what the
// test wrote (through VTK's own writers where VTK has one, the HDF5 and
// CGNS libraries, or by hand) and with the facts VTK's readers give for the
// public sample files.
#include <signal.h>
#include <sys/resource.h>
#include <vtkCellData.h>
#include <vtkCellTypes.h>
#include <vtkCompositeDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkPointData.h>
#include <vtkStructuredGrid.h>
#include <vtkUnstructuredGrid.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "core/filter_param.h"
#include "filter_io_vtk/filter_io_vtk_arrays.h"
#include "filter_io_vtk/filter_io_vtk_formats.h"
#include "filter_io_vtk/filter_io_vtk_internal.h"
#include "filter_io_vtk/vtk_formats.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "test_support.h"
#include "vtk_formats_fixtures.h"

namespace {

using zt::TempDir;
using namespace vtkft;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// A file detected, opened and one step read, with the messages of it all.
struct Read {
    std::optional<VtkFormatFile> file;
    std::unique_ptr<VtkFormatDataSet> data;
    VtkFormatStep step;
    bool ok = false;
    std::string log, err;
};

Read read_step(const std::string& path, int step = 0, const std::vector<std::string>& arrays = {}) {
    TempDir messages_dir;
    zt::MessageFiles messages(messages_dir.str());
    Read r;
    r.file = vtk_format_detect(path);
    if (r.file && VtkFormatDataSet::open(*r.file, r.data) == RC_OK) r.ok = r.data->read_step(step, arrays, r.step) == RC_OK;
    r.log = messages.log();
    r.err = messages.err();
    return r;
}

vtkDataArray* point_array(const VtkFormatStep& s, const char* name) { return s.dataset->GetPointData()->GetArray(name); }
vtkDataArray* cell_array(const VtkFormatStep& s, const char* name) { return s.dataset->GetCellData()->GetArray(name); }

std::vector<std::string> array_names(vtkFieldData* data) {
    std::vector<std::string> out;
    for (int a = 0; a < data->GetNumberOfArrays(); ++a) out.push_back(data->GetArrayName(a));
    return out;
}

std::map<int, int64_t> cell_type_counts(vtkDataSet* d) {
    std::map<int, int64_t> out;
    for (vtkIdType c = 0; c < d->GetNumberOfCells(); ++c) ++out[d->GetCellType(c)];
    return out;
}

// ---------------------------------------------------------------------------
// What a file is
// ---------------------------------------------------------------------------

TEST(VtkFormats, DetectsEachFormatFromItsContent) {
    TempDir dir;
    write_vtkhdf(dir / "grid.vtkhdf", two_hexahedra());
    ASSERT_TRUE(write_cgns(dir / "mesh.cgns", CG_FILE_HDF5, false));
    ASSERT_TRUE(write_cgns(dir / "mesh_adf.cgns", CG_FILE_ADF, false));
    write_ensight_ascii(dir);
    zt::write_file(dir / "tri.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                    "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                    "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    zt::write_file(dir / "zone.dat", "TITLE = \"t\"\nVARIABLES = \"X\", \"Y\"\nZONE I=2, J=2, F=POINT\n0 0\n1 0\n0 1\n1 1\n");
    zt::write_file(dir / "mesh.msh", "(0 \"a Fluent mesh\")\n(2 3)\n");
    // The suffix does not decide: a vtkHDF file named .cgns is vtkHDF, an
    // Exodus II file named .hdf is Exodus II.
    fs::copy_file(dir / "grid.vtkhdf", dir / "grid_named.cgns");
    const std::string exodus = std::string(ZOLK_EXAMPLES_DIR) + "/exodus/two_blocks.e";
    fs::copy_file(exodus, dir / "exodus_named.hdf");
    const std::string foam = std::string(ZOLK_EXAMPLES_DIR) + "/openfoam";
    // A legacy file stays the legacy row's, whatever its title line says.
    zt::write_file(dir / "zone.vtk", "# vtk DataFile Version 3.0\nZONE T=1, I=2\nASCII\nDATASET POLYDATA\n"
                                     "POINTS 1 float\n0 0 0\n");
    struct Case {
        std::string path;
        VtkFormat format;
        const VtkFileFormat* row;  // of the VTK family's table
    };
    const Case cases[] = {
        {exodus, VtkFormat::exodus, &kVtkExodusFormat},
        {dir / "exodus_named.hdf", VtkFormat::exodus, &kVtkExodusFormat},
        {dir / "grid.vtkhdf", VtkFormat::vtkhdf, &kVtkHdfFormat},
        {dir / "grid_named.cgns", VtkFormat::vtkhdf, &kVtkHdfFormat},
        {dir / "mesh.cgns", VtkFormat::cgns, &kVtkCgnsFormat},
        {dir / "mesh_adf.cgns", VtkFormat::cgns, &kVtkCgnsFormat},
        {dir / "flow.case", VtkFormat::ensight, &kVtkEnSightFormat},
        {dir / "tri.ply", VtkFormat::ply, &kVtkPlyFormat},
        {dir / "zone.dat", VtkFormat::tecplot, &kVtkTecplotFormat},
        {dir / "mesh.msh", VtkFormat::fluent, &kVtkFluentFormat},
        {foam + "/case.foam", VtkFormat::openfoam, &kVtkOpenFoamFormat},
        {foam + "/system/controlDict", VtkFormat::openfoam, &kVtkOpenFoamFormat},
    };
    TempDir messages_dir;
    zt::MessageFiles messages(messages_dir.str());
    for (const Case& c : cases) {
        const std::optional<VtkFormatFile> f = vtk_format_detect(c.path);
        ASSERT_TRUE(f.has_value()) << c.path;
        EXPECT_EQ(f->format, c.format) << c.path;
        EXPECT_TRUE(fs::path(f->reader_path).is_absolute()) << c.path;
        const VtkFileType type = vtk_detect_file(c.path);
        EXPECT_EQ(type.format, c.row) << c.path;
        EXPECT_TRUE(type.lists_steps()) << c.path << ": the file holds its time steps";
    }
    EXPECT_EQ(vtk_detect_file(dir / "zone.vtk").format, &kVtkLegacyFormat);
    EXPECT_EQ(vtk_detect_file(dir / "zone.vtk").kind, VTK_KIND_POLYDATA);
    if (!zt::samples_dir().empty()) {
        const std::string s = zt::samples_dir();
        EXPECT_EQ(vtk_format_detect(s + "/lsdyna/tensile_shell/d3plot")->format, VtkFormat::lsdyna);
        EXPECT_EQ(vtk_format_detect(s + "/cgns/pycgns_001disk_structured_3zones.hdf")->format, VtkFormat::cgns);
        EXPECT_EQ(vtk_format_detect(s + "/fluent/pointwise_2d_tri_quad.cas")->format, VtkFormat::fluent);
        EXPECT_EQ(vtk_format_detect(s + "/tecplot/gimm_3d_24zones_point.plt")->format, VtkFormat::tecplot);
    }
}

TEST(VtkFormats, FilesNoReaderAcceptsAreNamed) {
    TempDir dir;
    const std::string legacy = "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 0 float\n";
    const std::pair<std::string, std::string> files[] = {
        {"legacy.vtk", legacy},                     // the VTK files' own kinds are not these formats
        {"empty.e", ""},                            // a suffix alone is nothing
        {"junk.e", std::string("CDF\x01", 4) + std::string(60, '\xff')},  // netCDF magic, no Exodus file
        {"junk.h5", std::string("\x89HDF\r\n\x1a\n", 8) + std::string(100, '\0')},
        {"notes.txt", "zone of the garden\n"},      // "zone" with no Tecplot record after it
        {"paren.cas", "(hello)\n"},                 // no section index
        {"ply.txt", "ply\nnot a format line\n"},
        {"alone.foam", ""},                         // no system/controlDict beside it
    };
    TempDir messages_dir;
    zt::MessageFiles messages(messages_dir.str());
    for (const auto& [name, bytes] : files) {
        zt::write_file(dir / name, bytes);
        EXPECT_FALSE(vtk_format_detect(dir / name).has_value()) << name;
        if (name == "legacy.vtk") continue;
        // No row of the VTK family claims it: the legacy row takes only
        // files with its header.
        messages.clear();
        EXPECT_EQ(vtk_detect_file(dir / name).format, nullptr) << name;
        EXPECT_EQ(messages.err(), " no VTK reader recognises " + (dir / name) + "\n") << name;
    }
    EXPECT_FALSE(vtk_format_detect(dir / "missing.e").has_value());
}

// ---------------------------------------------------------------------------
// Reading one step
// ---------------------------------------------------------------------------

// examples/exodus/two_blocks.e (make_exodus.py): block 1 of 3 x 2 x 2
// hexahedra on 36 nodes, block 2 of two tetrahedra on 5 nodes; temperature
// = 100 b + node + 10 t, velocity = (node, t, b), displacement = (t / 4,
// 0, 0), pressure = 10 b + element + 2 t at the times 0, 0.5, 1.
TEST(VtkFormats, ExodusBlocksAppendedWithEveryVariableOverThreeSteps) {
    const std::string path = std::string(ZOLK_EXAMPLES_DIR) + "/exodus/two_blocks.e";
    for (int step = 0; step < 3; ++step) {
        const Read r = read_step(path, step);
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.data->times(), (std::vector<double>{0.0, 0.5, 1.0}));
        const double t = 0.5 * step;
        const VtkFormatStep& s = r.step;
        ASSERT_EQ(s.blocks.size(), 2u);
        EXPECT_EQ(s.blocks[0].points, 36);
        EXPECT_EQ(s.blocks[1].first_point, 36);
        ASSERT_EQ(s.dataset->GetNumberOfPoints(), 41);  // points not merged
        ASSERT_EQ(s.dataset->GetNumberOfCells(), 14);
        EXPECT_EQ(cell_type_counts(s.dataset), (std::map<int, int64_t>{{VTK_TETRA, 2}, {VTK_HEXAHEDRON, 12}}));
        vtkDataArray* temperature = point_array(s, "temperature");
        vtkDataArray* velocity = point_array(s, "velocity");
        vtkDataArray* pressure = cell_array(s, "pressure");
        ASSERT_TRUE(temperature && velocity && pressure);
        ASSERT_EQ(velocity->GetNumberOfComponents(), 3);
        // The reader numbers each block's nodes in the order its elements
        // use them: a node is known by where it is.
        const double tet_points[5][3] = {{2, 0, 0}, {2.5, 0, 0}, {2, 0.5, 0}, {2, 0, 0.5}, {2.5, 0.5, 0.5}};
        for (vtkIdType n = 0; n < 41; ++n) {
            const int b = n < 36 ? 0 : 1;
            double x[3];
            s.dataset->GetPoint(n, x);
            int node = -1;
            if (b == 0) {
                node = static_cast<int>(2 * x[0] + 4 * (2 * x[1] + 3 * (2 * x[2])));
            } else {
                for (int p = 0; p < 5; ++p)
                    if (x[0] == tet_points[p][0] && x[1] == tet_points[p][1] && x[2] == tet_points[p][2]) node = p;
            }
            ASSERT_GE(node, 0) << n;
            EXPECT_EQ(temperature->GetComponent(n, 0), 100.0 * b + node + 10 * t);
            EXPECT_EQ(velocity->GetComponent(n, 0), node);
            EXPECT_EQ(velocity->GetComponent(n, 1), t);
            EXPECT_EQ(velocity->GetComponent(n, 2), b);
        }
        for (vtkIdType c = 0; c < 14; ++c) {
            const int b = c < 12 ? 0 : 1;
            EXPECT_EQ(pressure->GetComponent(c, 0), 10.0 * b + (c < 12 ? c : c - 12) + 2 * t);
        }
        // The undeformed mesh: the displacement is an array, not applied.
        vtkDataArray* displacement = point_array(s, "displacement");
        ASSERT_TRUE(displacement);
        EXPECT_EQ(displacement->GetComponent(40, 0), 0.25 * t);
        double bounds[6];
        s.dataset->GetBounds(bounds);
        EXPECT_EQ(bounds[0], 0.0);
        EXPECT_EQ(bounds[1], 2.5);
        EXPECT_EQ(bounds[5], 1.0);
    }
    const Read beyond = read_step(path, 3);
    EXPECT_FALSE(beyond.ok);
    EXPECT_NE(beyond.err.find("has 3 time steps (steps 0 to 2): it has no step 3"), std::string::npos) << beyond.err;
}

// examples/openfoam (make_case.py): 3 x 2 x 2 hexahedra, p = cell + 100 t
// and U = (cell, 2 cell, -t) per cell at the times 0 and 0.5 (t the time's
// number); the reader adds their averages at the points.
TEST(VtkFormats, OpenFoamInternalMeshAndTimes) {
    const std::string path = std::string(ZOLK_EXAMPLES_DIR) + "/openfoam/case.foam";
    for (int step = 0; step < 2; ++step) {
        const Read r = read_step(path, step);
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_FALSE(r.file->decomposed);
        EXPECT_EQ(r.data->times(), (std::vector<double>{0.0, 0.5}));
        const VtkFormatStep& s = r.step;
        ASSERT_EQ(s.blocks.size(), 1u);  // the internal mesh, no patch
        EXPECT_EQ(s.blocks[0].name, "internalMesh");
        EXPECT_EQ(s.dataset->GetNumberOfPoints(), 36);
        EXPECT_EQ(cell_type_counts(s.dataset), (std::map<int, int64_t>{{VTK_HEXAHEDRON, 12}}));
        EXPECT_EQ(s.decomposed_polyhedra, 0);
        vtkDataArray* p = cell_array(s, "p");
        vtkDataArray* u = cell_array(s, "U");
        ASSERT_TRUE(p && u && point_array(s, "p") && point_array(s, "U"));
        for (vtkIdType c = 0; c < 12; ++c) {
            EXPECT_EQ(p->GetComponent(c, 0), c + 100.0 * step);
            EXPECT_EQ(u->GetComponent(c, 1), 2.0 * c);
            EXPECT_EQ(u->GetComponent(c, 2), -step);
        }
        double bounds[6];
        s.dataset->GetBounds(bounds);
        EXPECT_EQ(bounds[1], 1.5);
        EXPECT_EQ(bounds[3], 0.5);
        EXPECT_EQ(bounds[5], 0.25);
    }
}

TEST(VtkFormats, OpenFoamPolyhedraDecomposedAndCounted) {
    TempDir dir;
    const std::string generator = std::string(ZOLK_EXAMPLES_DIR) + "/openfoam/make_case.py";
    const std::string command = python3() + " " + generator + " " + dir.str() + " --polyhedra 3";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3 could not run " << generator;
    const Read r = read_step(dir / "case.foam", 1);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.step.decomposed_polyhedra, 3);
    // Each split cell becomes pyramids and tetrahedra around one added
    // centre point, with the cell's values.
    EXPECT_EQ(r.step.dataset->GetNumberOfPoints(), 36 + 3);
    const std::map<int, int64_t> types = cell_type_counts(r.step.dataset);
    EXPECT_EQ(types.at(VTK_HEXAHEDRON), 9);
    EXPECT_EQ(types.count(VTK_POLYHEDRON), 0u);
    EXPECT_GT(types.at(VTK_PYRAMID), 0);
    EXPECT_GT(types.at(VTK_TETRA), 0);
}

TEST(VtkFormats, ExodusInItsNetcdf4Form) {
    TempDir dir;
    ASSERT_TRUE(write_exodus_netcdf4(dir / "hdf5.exo"));
    ASSERT_EQ(zt::read_file(dir / "hdf5.exo").substr(0, 4), "\x89HDF");
    const Read r = read_step(dir / "hdf5.exo");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.file->format, VtkFormat::exodus);
    EXPECT_EQ(r.step.dataset->GetNumberOfPoints(), 12);
    EXPECT_EQ(cell_type_counts(r.step.dataset), (std::map<int, int64_t>{{VTK_HEXAHEDRON, 2}}));
    double bounds[6];
    r.step.dataset->GetBounds(bounds);
    EXPECT_EQ(bounds[1], 2.0);
    EXPECT_EQ(bounds[5], 1.0);
}

TEST(VtkFormats, VtkHdfUnstructuredGrid) {
    TempDir dir;
    write_vtkhdf(dir / "grid.vtkhdf", two_hexahedra());
    const Read r = read_step(dir / "grid.vtkhdf");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.data->times().empty());
    EXPECT_EQ(r.data->steps(), 1);
    vtkSmartPointer<vtkUnstructuredGrid> built = two_hexahedra();
    ASSERT_EQ(r.step.dataset->GetNumberOfPoints(), 12);
    ASSERT_EQ(r.step.dataset->GetNumberOfCells(), 2);
    for (vtkIdType n = 0; n < 12; ++n) {
        for (int a = 0; a < 3; ++a) EXPECT_EQ(r.step.dataset->GetPoint(n)[a], built->GetPoint(n)[a]);
        EXPECT_EQ(point_array(r.step, "temp")->GetComponent(n, 0), built->GetPointData()->GetArray("temp")->GetComponent(n, 0));
    }
    EXPECT_EQ(cell_array(r.step, "id")->GetComponent(1, 0), 1.0);
}

TEST(VtkFormats, CgnsZonesHdf5AndAdf) {
    TempDir dir;
    for (int type : {CG_FILE_HDF5, CG_FILE_ADF}) {
        const std::string path = dir / (type == CG_FILE_HDF5 ? "u_hdf5.cgns" : "u_adf.cgns");
        ASSERT_TRUE(write_cgns(path, type, false));
        const Read r = read_step(path);
        ASSERT_TRUE(r.ok) << path << (r.file ? " detected" : " not detected") << "\n" << r.err << r.log;
        ASSERT_EQ(r.step.dataset->GetNumberOfPoints(), 12);
        EXPECT_EQ(cell_type_counts(r.step.dataset), (std::map<int, int64_t>{{VTK_HEXAHEDRON, 2}}));
        vtkDataArray* pressure = point_array(r.step, "Pressure");
        ASSERT_TRUE(pressure) << path;
        for (vtkIdType n = 0; n < 12; ++n) {
            const double* x = r.step.dataset->GetPoint(n);
            EXPECT_EQ(pressure->GetComponent(n, 0), x[0] + 10 * x[2]);
        }
    }
    // One structured zone stays a structured grid; several are joined as
    // unstructured cells, points not merged.
    ASSERT_TRUE(write_cgns(dir / "s1.cgns", CG_FILE_HDF5, true, 1));
    ASSERT_TRUE(write_cgns(dir / "s3.cgns", CG_FILE_HDF5, true, 3));
    const Read one = read_step(dir / "s1.cgns");
    ASSERT_TRUE(one.ok) << one.err;
    ASSERT_TRUE(vtkStructuredGrid::SafeDownCast(one.step.dataset));
    int dims[3];
    vtkStructuredGrid::SafeDownCast(one.step.dataset)->GetDimensions(dims);
    EXPECT_EQ(dims[0] * 10 + dims[1] * 1 + dims[2] * 100, 3 * 10 + 2 + 200);
    const Read three = read_step(dir / "s3.cgns");
    ASSERT_TRUE(three.ok) << three.err;
    ASSERT_TRUE(vtkUnstructuredGrid::SafeDownCast(three.step.dataset));
    EXPECT_EQ(three.step.dataset->GetNumberOfPoints(), 36);
    EXPECT_EQ(cell_type_counts(three.step.dataset), (std::map<int, int64_t>{{VTK_HEXAHEDRON, 6}}));
    ASSERT_EQ(three.step.blocks.size(), 3u);
    EXPECT_EQ(three.step.blocks[2].name, "zone3");
    vtkDataArray* pressure = point_array(three.step, "Pressure");
    ASSERT_TRUE(pressure);
    for (vtkIdType n = 0; n < 36; ++n) {
        const double* x = three.step.dataset->GetPoint(n);
        EXPECT_EQ(pressure->GetComponent(n, 0), x[0] + 10 * x[2]);
    }
}

TEST(VtkFormats, EnSightGoldAsciiAndBinary) {
    TempDir ascii;
    write_ensight_ascii(ascii);
    for (int step = 0; step < 2; ++step) {
        const Read r = read_step(ascii / "flow.case", step);
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.data->times(), (std::vector<double>{0.0, 2.0}));
        ASSERT_EQ(r.step.dataset->GetNumberOfPoints(), 12);
        EXPECT_EQ(cell_type_counts(r.step.dataset), (std::map<int, int64_t>{{VTK_HEXAHEDRON, 2}}));
        vtkDataArray* temp = point_array(r.step, "temp");
        ASSERT_TRUE(temp);
        for (vtkIdType n = 0; n < 12; ++n) {
            const double* x = r.step.dataset->GetPoint(n);
            EXPECT_FLOAT_EQ(static_cast<float>(temp->GetComponent(n, 0)), static_cast<float>(x[0] + 10 * x[2] + step));
        }
    }
    // VTK's EnSight writer gives EnSight Gold binary ("C Binary"): one
    // geometry and variable file per step and the case file.
    TempDir binary;
    vtkSmartPointer<vtkUnstructuredGrid> built = write_ensight_binary(binary);
    ASSERT_TRUE(zt::exists(binary / "hex.0.case")) << "the writer's case file";
    const Read r = read_step(binary / "hex.0.case");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.file->format, VtkFormat::ensight);
    ASSERT_EQ(r.step.dataset->GetNumberOfPoints(), 12);
    EXPECT_EQ(cell_type_counts(r.step.dataset), (std::map<int, int64_t>{{VTK_HEXAHEDRON, 2}}));
    // The writer names a point variable NAME_n, a cell variable NAME_c.
    vtkDataArray* temp = point_array(r.step, "temp_n");
    vtkDataArray* id = cell_array(r.step, "id_c");
    ASSERT_TRUE(temp && id) << zt::read_file(binary / "hex.0.case");
    for (vtkIdType n = 0; n < 12; ++n)
        EXPECT_EQ(temp->GetComponent(n, 0), built->GetPointData()->GetArray("temp")->GetComponent(n, 0));
    EXPECT_EQ(id->GetComponent(1, 0), 1.0);
}

TEST(VtkFormats, PlyAndTecplotByHand) {
    TempDir dir;
    zt::write_file(dir / "quad.ply", "ply\nformat ascii 1.0\ncomment two triangles\nelement vertex 4\n"
                                     "property float x\nproperty float y\nproperty float z\nproperty float heat\n"
                                     "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                                     "0 0 0 1.5\n1 0 0 2.5\n1 1 0 3.5\n0 1 0 4.5\n3 0 1 2\n3 0 2 3\n");
    const Read ply = read_step(dir / "quad.ply");
    ASSERT_TRUE(ply.ok) << ply.err;
    EXPECT_EQ(ply.step.dataset->GetNumberOfPoints(), 4);
    EXPECT_EQ(cell_type_counts(ply.step.dataset), (std::map<int, int64_t>{{VTK_TRIANGLE, 2}}));
    EXPECT_EQ(ply.step.dataset->GetPoint(2)[1], 1.0);

    // Two ordered zones: joined as unstructured cells, points not merged;
    // each zone alone would be a structured grid.
    zt::write_file(dir / "zones.dat", tecplot_two_zones());
    const Read two = read_step(dir / "zones.dat");
    ASSERT_TRUE(two.ok) << two.err;
    ASSERT_TRUE(vtkUnstructuredGrid::SafeDownCast(two.step.dataset));
    EXPECT_EQ(two.step.dataset->GetNumberOfPoints(), 16);
    EXPECT_EQ(cell_type_counts(two.step.dataset), (std::map<int, int64_t>{{VTK_HEXAHEDRON, 2}}));
    vtkDataArray* t = point_array(two.step, "T");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetComponent(15, 0), 107.0);
    EXPECT_EQ(two.step.dataset->GetPoint(8)[0], 1.0);  // zone 1 starts at x = 1
}

TEST(VtkFormats, AReaderThatReadsNothingFails) {
    TempDir dir;
    zt::write_file(dir / "empty.ply", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
                                      "property float z\nelement face 0\nproperty list uchar int vertex_indices\n"
                                      "end_header\n");
    const Read r = read_step(dir / "empty.ply");
    ASSERT_TRUE(r.file.has_value());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("The VTK reader read no points from " + (dir / "empty.ply")), std::string::npos) << r.err;
}

// A time step read through the table's row, as a reading worker or a
// reading thread reads it: the data set of the kind its blocks make, what
// the read has to say in its messages, and the step of the file read in
// flight is the one taken (not another step of the same file).
TEST(VtkFormats, ATimeStepReadsThroughItsRow) {
    TempDir dir;
    ASSERT_TRUE(write_cgns(dir / "s3.cgns", CG_FILE_HDF5, true, 3, 1));
    VtkStepFiles step;
    step.files = {dir / "s3.cgns"};
    step.name = step.files.front();
    step.listed_by = &kVtkCgnsFormat;
    step.time_index = 0;
    {
        MessageBatch messages;
        const CaptureMessages capture(messages);
        VtkParts parts;
        ASSERT_EQ(vtk_read_parts(step, VTK_KIND_UNKNOWN, nullptr, parts), RC_OK);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(vtk_kind_of_dataset(parts.front()), VTK_KIND_UNSTRUCTURED_GRID);
        ASSERT_EQ(messages.records().size(), 1u);
        EXPECT_EQ(messages.records()[0].kind, LOG_INFO);
        EXPECT_EQ(messages.records()[0].text, "|||| point array Pressure missing from zone2, zone3: zeros there\n");
        // A kind other than the first step's fails.
        EXPECT_EQ(vtk_read_parts(step, VTK_KIND_STRUCTURED_GRID, nullptr, parts), RC_ERROR);
    }
    // Read in flight (on a reading thread: this program starts no reading
    // server), then taken with its messages.
    VtkStepReads reads;
    VtkReadRequest request;
    request.what = VtkReadRequest::read_step;
    request.step = step;
    request.kind = VTK_KIND_UNSTRUCTURED_GRID;
    reads.request(request);
    VtkStepFiles other = step;
    other.time_index = 1;
    EXPECT_NE(vtk_step_key(other), vtk_step_key(step));  // another step of the same file
    VtkReadResult result;
    EXPECT_FALSE(reads.take(other, result));
    ASSERT_TRUE(reads.take(step, result));
    EXPECT_TRUE(result.ok);
    ASSERT_TRUE(result.dataset);
    EXPECT_EQ(result.dataset->GetNumberOfPoints(), 36);
    ASSERT_EQ(result.messages.records().size(), 2u);
    EXPECT_EQ(result.messages.records()[0].text, "|||| point array Pressure missing from zone2, zone3: zeros there\n");
    EXPECT_EQ(result.messages.records()[1].text,
              "|||| read vtk file " + step.name + " : 36 points, " +
                  std::to_string(result.dataset->GetNumberOfCells()) + " cells\n");
}

// A reader's request that throws is a failed read with the reason; one
// that ends the program (as the CGNS library's error exit does) ends it as
// a failed conversion naming the file, whatever status it gave, never as a
// success.
TEST(VtkFormats, AReaderThatThrowsOrExitsFailsItsRead) {
    TempDir dir;
    zt::MessageFiles messages(dir.str());
    VtkFormatFile file;
    file.format = VtkFormat::cgns;
    file.path = dir / "mesh.cgns";
    EXPECT_FALSE(vtk_format_request(file, [] { throw std::bad_alloc(); }));
    EXPECT_NE(messages.err().find("vtkCGNSReader ran out of memory on the CGNS file " + file.path), std::string::npos)
        << messages.err();
    EXPECT_FALSE(vtk_format_request(file, [] { throw std::runtime_error("no such node"); }));
    EXPECT_NE(messages.err().find("vtkCGNSReader stopped on the CGNS file " + file.path + ": no such node.\n"),
              std::string::npos)
        << messages.err();
    EXPECT_TRUE(vtk_format_request(file, [] {}));
    messages.clear();
    for (int status : {0, 255}) {
        EXPECT_EQ(in_child([&] {
                      (void)vtk_format_request(file, [status] { std::exit(status); });
                      return 7;  // not reached
                  }),
                  1)
            << "exit(" << status << ")";
        EXPECT_NE(messages.err().find("vtkCGNSReader called exit() while reading the CGNS file " + file.path +
                                      ": the file is malformed.\n"),
                  std::string::npos)
            << messages.err();
        messages.clear();
    }
    // Outside a request exit() is left alone.
    EXPECT_EQ(in_child([]() -> int { std::exit(0); }), 0);
}

// ---------------------------------------------------------------------------
// Blocks joined, arrays chosen
// ---------------------------------------------------------------------------

TEST(VtkFormats, ArrayMissingFromABlockIsZerosThere) {
    vtkNew<vtkMultiBlockDataSet> blocks;
    vtkSmartPointer<vtkUnstructuredGrid> a = two_hexahedra(0), b = two_hexahedra(5);
    b->GetPointData()->RemoveArray("temp");  // b has id only; a both
    vtkNew<vtkDoubleArray> extra;  // only b has it, with another value type than nothing
    extra->SetName("extra");
    extra->SetNumberOfComponents(2);
    for (int c = 0; c < 2; ++c) extra->InsertNextTuple2(c + 1, -c);
    b->GetCellData()->AddArray(extra);
    blocks->SetBlock(0, a);
    blocks->SetBlock(1, b);
    blocks->GetMetaData(0u)->Set(vtkCompositeDataSet::NAME(), "left");
    blocks->GetMetaData(1u)->Set(vtkCompositeDataSet::NAME(), "right");
    VtkFormatStep s;
    ASSERT_EQ(vtk_format_join(blocks, "blocks", {}, s), RC_OK);
    ASSERT_EQ(s.dataset->GetNumberOfPoints(), 24);
    ASSERT_EQ(s.dataset->GetNumberOfCells(), 4);
    EXPECT_EQ(array_names(s.dataset->GetPointData()), (std::vector<std::string>{"temp"}));
    EXPECT_EQ(array_names(s.dataset->GetCellData()), (std::vector<std::string>{"id", "extra"}));
    vtkDataArray* temp = point_array(s, "temp");
    for (vtkIdType n = 0; n < 12; ++n) EXPECT_EQ(temp->GetComponent(n, 0), a->GetPointData()->GetArray("temp")->GetComponent(n, 0));
    for (vtkIdType n = 12; n < 24; ++n) EXPECT_EQ(temp->GetComponent(n, 0), 0.0);
    vtkDataArray* joined_extra = cell_array(s, "extra");
    ASSERT_EQ(joined_extra->GetNumberOfComponents(), 2);
    EXPECT_EQ(joined_extra->GetComponent(0, 0), 0.0);
    EXPECT_EQ(joined_extra->GetComponent(3, 0), 2.0);
    EXPECT_EQ(joined_extra->GetComponent(3, 1), -1.0);
    EXPECT_EQ(s.filled_arrays, (std::vector<std::string>{"point array temp missing from right: zeros there",
                                                         "cell array extra missing from left: zeros there"}));
    // The same name with other components in two blocks is no variable.
    vtkNew<vtkFloatArray> wide;
    wide->SetName("id");
    wide->SetNumberOfComponents(3);
    wide->SetNumberOfTuples(2);
    wide->Fill(1);
    b->GetCellData()->RemoveArray("id");
    b->GetCellData()->AddArray(wide);
    TempDir messages_dir;
    zt::MessageFiles messages(messages_dir.str());
    VtkFormatStep bad;
    EXPECT_EQ(vtk_format_join(blocks, "blocks", {}, bad), RC_ERROR);
    EXPECT_NE(messages.err().find("cell array id of blocks has 3 components in block right but 1"), std::string::npos)
        << messages.err();
}

TEST(VtkFormats, ArraysChosenByNameInTheirOrder) {
    std::vector<std::string> names;
    ASSERT_EQ(vtk_parse_array_list(" U ,p,temp", names), RC_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"U", "p", "temp"}));
    TempDir messages_dir;
    zt::MessageFiles messages(messages_dir.str());
    EXPECT_EQ(vtk_parse_array_list("a,,b", names), RC_ERROR);
    EXPECT_EQ(vtk_parse_array_list("a,b,a", names), RC_ERROR);
    EXPECT_EQ(vtk_parse_array_list("", names), RC_ERROR);

    const Read r = read_step(std::string(ZOLK_EXAMPLES_DIR) + "/exodus/two_blocks.e");
    ASSERT_TRUE(r.ok) << r.err;
    ASSERT_EQ(vtk_select_arrays(r.step.dataset, {"pressure", "velocity"}, "two_blocks.e"), RC_OK);
    EXPECT_EQ(array_names(r.step.dataset->GetPointData()), (std::vector<std::string>{"velocity"}));
    EXPECT_EQ(array_names(r.step.dataset->GetCellData()), (std::vector<std::string>{"pressure"}));

    const Read foam = read_step(std::string(ZOLK_EXAMPLES_DIR) + "/openfoam/case.foam");
    ASSERT_TRUE(foam.ok) << foam.err;
    ASSERT_EQ(vtk_select_arrays(foam.step.dataset, {"p", "U"}, "case"), RC_OK);  // point and cell arrays of a name
    EXPECT_EQ(array_names(foam.step.dataset->GetPointData()), (std::vector<std::string>{"p", "U"}));
    EXPECT_EQ(array_names(foam.step.dataset->GetCellData()), (std::vector<std::string>{"p", "U"}));

    TempDir select_dir;
    zt::MessageFiles select_messages(select_dir.str());
    EXPECT_EQ(vtk_select_arrays(foam.step.dataset, {"p", "T"}, "case"), RC_ERROR);
    EXPECT_NE(select_messages.err().find("vtk_arrays names the array T, which case does not have; its point arrays: p, U; "
                                  "its cell arrays: p, U."),
              std::string::npos)
        << select_messages.err();

    // The kinds follow the list: for each name its point array, then its
    // cell array; without a list the point arrays come first.
    const Read exodus = read_step(std::string(ZOLK_EXAMPLES_DIR) + "/exodus/two_blocks.e", 0,
                                  {"pressure", "velocity", "temperature"});
    ASSERT_TRUE(exodus.ok) << exodus.err;
    vtkDataSet* d = exodus.step.dataset;
    auto kinds = [d](const std::vector<std::string>& order) {
        const VtkArrayLayout layout = vtk_value_arrays(d, d->GetNumberOfPoints(), d->GetNumberOfCells(), order);
        std::map<std::string, int> first;
        for (const auto* arrays : {&layout.point_arrays, &layout.cell_arrays})
            for (const VtkValueArray& a : *arrays) first[a.array->GetName()] = a.first_kind;
        return first;
    };
    EXPECT_EQ(kinds({"pressure", "velocity", "temperature"}),
              (std::map<std::string, int>{{"pressure", 0}, {"velocity", 1}, {"temperature", 4}}));
    EXPECT_EQ(kinds({}), (std::map<std::string, int>{{"velocity", 0}, {"temperature", 3}, {"pressure", 4}}));
}

// ---------------------------------------------------------------------------
// The public samples against what VTK's readers report of them
// ---------------------------------------------------------------------------

// What a read gives, as JSON: written by the child that read it.
nlohmann::json summary_of(const Read& r) {
    nlohmann::json j;
    j["ok"] = r.ok;
    j["err"] = r.err;
    if (!r.ok) return j;
    vtkDataSet* d = r.step.dataset;
    j["times"] = r.data->times();
    j["points"] = d->GetNumberOfPoints();
    j["cells"] = d->GetNumberOfCells();
    j["class"] = d->GetClassName();
    nlohmann::json types = nlohmann::json::object();
    for (const auto& [type, count] : cell_type_counts(d)) types[vtkCellTypes::GetClassNameFromTypeId(type)] = count;
    j["cell_types"] = types;
    for (bool cells : {false, true}) {
        vtkFieldData* data = cells ? static_cast<vtkFieldData*>(d->GetCellData()) : d->GetPointData();
        nlohmann::json list = nlohmann::json::array();
        for (int a = 0; a < data->GetNumberOfArrays(); ++a) {
            vtkDataArray* array = data->GetArray(a);
            std::vector<double> lo, hi;
            for (int c = 0; c < array->GetNumberOfComponents(); ++c) {
                double range[2];
                array->GetRange(range, c);
                lo.push_back(range[0]);
                hi.push_back(range[1]);
            }
            list.push_back({{"name", array->GetName()}, {"components", array->GetNumberOfComponents()}, {"min", lo},
                            {"max", hi}});
        }
        j[cells ? "cell_arrays" : "point_arrays"] = list;
    }
    double bounds[6];
    d->GetBounds(bounds);
    j["bounds"] = std::vector<double>(bounds, bounds + 6);
    j["filled"] = r.step.filled_arrays;
    return j;
}

bool near(double a, double b) { return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

// Every array of the facts' append (the arrays every leaf has) is in the
// read with its components and ranges; the read's others are arrays some
// leaf has.
void expect_arrays(const nlohmann::json& mine, const nlohmann::json& facts, const nlohmann::json& leaves,
                   const char* key, const char* leaf_key, const std::string& id) {
    for (const auto& fact : facts) {
        const auto found = std::find_if(mine.begin(), mine.end(), [&](const auto& m) { return m["name"] == fact["name"]; });
        // VTK 9.1's LS-DYNA reader packs two 32-bit node ids into each
        // 64-bit UserID value, and its UserIds depend on whether UserID is
        // read: neither is read.
        if (id == "lsdyna/tensile_shell" && (fact["name"] == "UserID" || fact["name"] == "UserIds")) {
            EXPECT_EQ(found, mine.end()) << id << ": " << fact["name"] << " is not read";
            continue;
        }
        ASSERT_NE(found, mine.end()) << id << ": " << key << " " << fact["name"];
        ASSERT_EQ((*found)["components"], fact["components"]) << id << " " << fact["name"];
        for (size_t c = 0; c < fact["min"].size(); ++c) {
            if (fact["min"][c].is_null()) continue;  // all NaN
            EXPECT_TRUE(near((*found)["min"][c], fact["min"][c])) << id << " " << fact["name"] << " min " << c;
            EXPECT_TRUE(near((*found)["max"][c], fact["max"][c])) << id << " " << fact["name"] << " max " << c;
        }
    }
    for (const auto& m : mine) {
        bool in_a_leaf = false;
        for (const auto& leaf : leaves)
            for (const auto& name : leaf[leaf_key]) in_a_leaf = in_a_leaf || name == m["name"];
        EXPECT_TRUE(in_a_leaf) << id << ": " << key << " " << m["name"] << " is in no block";
    }
}

TEST(VtkFormats, PublicSamplesMatchTheirFacts) {
    nlohmann::json facts;
    if (const std::string absent = sample_facts(facts); !absent.empty()) GTEST_SKIP() << absent;
    const std::string samples = zt::samples_dir();
    TempDir dir;
    int checked = 0;
    for (const auto& c : facts["cases"]) {
        const std::string id = c["id"];
        const std::string main_file = c["main_file"];
        const std::string path = samples + "/" + main_file.substr(std::string("samples/").size());
        // The decomposed OpenFOAM case is read as decomposed: the facts of
        // the parallel reader with a controller.
        const nlohmann::json& variant = c["variants"].contains("decomposed") ? c["variants"]["decomposed"]
                                                                              : c["variants"]["default"];
        const nlohmann::json& first = variant["steps"][0];
        const std::string out = dir / (std::to_string(checked++) + ".json");
        // The read runs in a child: a crash of the reader is the child's.
        const int status = in_child([&] {
            const Read r = read_step(path, 0);
            zt::write_file(out, summary_of(r).dump());
            return 0;
        });
        ASSERT_EQ(status, 0) << id << ": the read ended by signal " << -status;
        const nlohmann::json mine = nlohmann::json::parse(zt::read_file(out));
        if (first["update_ok"] == 0) {
            EXPECT_FALSE(mine["ok"]) << id << ": VTK fails on it, the read must too";
            EXPECT_NE(mine["err"].get<std::string>().find("VTK reported the errors above"), std::string::npos) << id;
            continue;
        }
        ASSERT_TRUE(mine["ok"]) << id << ": " << mine["err"];
        const nlohmann::json& merged = first["merged"];
        EXPECT_EQ(mine["points"], merged["points"]) << id;
        EXPECT_EQ(mine["cells"], merged["cells"]) << id;
        EXPECT_EQ(mine["cell_types"], merged["cell_types"]) << id;
        EXPECT_EQ(mine["times"], variant["time_steps"]["values"]) << id;
        for (int b = 0; b < 6; ++b) EXPECT_TRUE(near(mine["bounds"][b], merged["bounds"][b])) << id << " bound " << b;
        expect_arrays(mine["point_arrays"], merged["point_arrays"], first["leaves"], "point array", "point_arrays", id);
        expect_arrays(mine["cell_arrays"], merged["cell_arrays"], first["leaves"], "cell array", "cell_arrays", id);
        // One leaf that is structured stays structured; several are joined.
        if (first["leaves"].size() == 1) {
            EXPECT_EQ(mine["class"], first["leaves"][0]["class"]) << id;
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
