// The data sets VTK's readers of other formats give (vtk_formats.h): what a
// file is told to be, and what one step reads into, compared with what the
// test wrote (through VTK's own writers where VTK has one, the HDF5 and
// CGNS libraries, or by hand) and with the facts VTK's readers give for the
// public sample files.
#include <cgnslib.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vtkCellData.h>
#include <vtkCellTypes.h>
#include <vtkCompositeDataSet.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkDoubleArray.h>
#include <vtkEnSightWriter.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkStructuredGrid.h>
#include <vtkUnstructuredGrid.h>
#include <vtk_exodusII.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "filter_io_vtk/filter_io_vtk_formats.h"
#include "filter_io_vtk/vtk_formats.h"
#include "io/filter_util.h"
#include "test_process.h"
#include "test_support.h"

namespace {

using zt::TempDir;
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

Read read_step(const std::string& path, int step = 0) {
    TempDir messages_dir;
    zt::MessageFiles messages(messages_dir.str());
    Read r;
    r.file = vtk_format_detect(path);
    if (r.file && VtkFormatDataSet::open(*r.file, r.data) == RC_OK) r.ok = r.data->read_step(step, {}, r.step) == RC_OK;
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

// Runs `body` in a child process: what a VTK reader does to that process
// (a crash, an abort) stays there.  The child's exit status (kEscaped when
// an exception left the body), or -signal.
constexpr int kEscaped = 4;
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = kEscaped;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    int raw = 0;
    if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return -1000;
    if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
    return WEXITSTATUS(raw);
}

std::string python3() { return zt::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// ---------------------------------------------------------------------------
// Fixtures
// ---------------------------------------------------------------------------

// Two hexahedra side by side: 12 points, the point array "temp" (x + 10 z)
// and the cell array "id" (the cell number).
vtkSmartPointer<vtkUnstructuredGrid> two_hexahedra(double x0 = 0) {
    auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    vtkNew<vtkPoints> points;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) points->InsertNextPoint(x0 + i, j, k);
    grid->SetPoints(points);
    auto p = [](int i, int j, int k) { return static_cast<vtkIdType>(i + 3 * (j + 2 * k)); };
    for (int i = 0; i < 2; ++i) {
        const vtkIdType ids[8] = {p(i, 0, 0), p(i + 1, 0, 0), p(i + 1, 1, 0), p(i, 1, 0),
                                  p(i, 0, 1), p(i + 1, 0, 1), p(i + 1, 1, 1), p(i, 1, 1)};
        grid->InsertNextCell(VTK_HEXAHEDRON, 8, ids);
    }
    vtkNew<vtkFloatArray> temp;
    temp->SetName("temp");
    for (vtkIdType n = 0; n < 12; ++n) {
        double x[3];
        points->GetPoint(n, x);
        temp->InsertNextValue(static_cast<float>(x[0] + 10 * x[2]));
    }
    grid->GetPointData()->AddArray(temp);
    vtkNew<vtkFloatArray> id;
    id->SetName("id");
    id->InsertNextValue(0);
    id->InsertNextValue(1);
    grid->GetCellData()->AddArray(id);
    return grid;
}

// Writes a vtkHDF unstructured grid (format version 1.0) of the two
// hexahedra with the HDF5 library: the group /VTKHDF with the attributes
// Version and Type, the counts, points, offsets, connectivity and types,
// and the groups PointData and CellData.
void write_vtkhdf(const std::string& path) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t root = H5Gcreate2(file, "VTKHDF", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t two = 2;
    const int version[2] = {1, 0};
    hid_t space = H5Screate_simple(1, &two, nullptr);
    hid_t attr = H5Acreate2(root, "Version", H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attr, H5T_NATIVE_INT, version);
    H5Aclose(attr);
    H5Sclose(space);
    const char type_name[] = "UnstructuredGrid";
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, sizeof type_name - 1);
    space = H5Screate(H5S_SCALAR);
    attr = H5Acreate2(root, "Type", text, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attr, text, type_name);
    H5Aclose(attr);
    H5Sclose(space);
    H5Tclose(text);
    auto dataset = [](hid_t where, const char* name, hid_t type, std::vector<hsize_t> dims, const void* values) {
        const hid_t s = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
        const hid_t d = H5Dcreate2(where, name, type, s, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        H5Dclose(d);
        H5Sclose(s);
    };
    vtkSmartPointer<vtkUnstructuredGrid> g = two_hexahedra();
    std::vector<double> points;
    for (vtkIdType n = 0; n < 12; ++n) {
        double x[3];
        g->GetPoint(n, x);
        points.insert(points.end(), x, x + 3);
    }
    const int64_t npoints = 12, ncells = 2, nids = 16;
    const std::vector<int64_t> offsets = {0, 8, 16};
    std::vector<int64_t> connectivity;
    for (vtkIdType c = 0; c < 2; ++c) {
        vtkNew<vtkIdList> ids;
        g->GetCellPoints(c, ids);
        for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i) connectivity.push_back(ids->GetId(i));
    }
    const uint8_t types[2] = {VTK_HEXAHEDRON, VTK_HEXAHEDRON};
    dataset(root, "NumberOfPoints", H5T_NATIVE_INT64, {1}, &npoints);
    dataset(root, "NumberOfCells", H5T_NATIVE_INT64, {1}, &ncells);
    dataset(root, "NumberOfConnectivityIds", H5T_NATIVE_INT64, {1}, &nids);
    dataset(root, "Points", H5T_NATIVE_DOUBLE, {12, 3}, points.data());
    dataset(root, "Offsets", H5T_NATIVE_INT64, {3}, offsets.data());
    dataset(root, "Connectivity", H5T_NATIVE_INT64, {16}, connectivity.data());
    dataset(root, "Types", H5T_NATIVE_UINT8, {2}, types);
    const hid_t pdata = H5Gcreate2(root, "PointData", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    std::vector<float> temp;
    for (vtkIdType n = 0; n < 12; ++n) temp.push_back(static_cast<float>(points[3 * n] + 10 * points[3 * n + 2]));
    dataset(pdata, "temp", H5T_NATIVE_FLOAT, {12}, temp.data());
    H5Gclose(pdata);
    const hid_t cdata = H5Gcreate2(root, "CellData", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const float id[2] = {0, 1};
    dataset(cdata, "id", H5T_NATIVE_FLOAT, {2}, id);
    H5Gclose(cdata);
    H5Gclose(root);
    H5Fclose(file);
}

// Writes a CGNS file (HDF5 or ADF) with the CGNS library: one unstructured
// zone of the two hexahedra with the vertex solution "Pressure" (x + 10 z),
// or (structured) `zones` structured zones of 3 x 2 x 2 nodes, zone z
// shifted by 2 z along x.  True when the library wrote it.
bool write_cgns(const std::string& path, int file_type, bool structured, int zones = 1) {
    if (cg_set_file_type(file_type) != CG_OK) return false;
    int fn = 0, base = 0;
    if (cg_open(path.c_str(), CG_MODE_WRITE, &fn) != CG_OK) return false;
    cg_base_write(fn, "Base", 3, 3, &base);
    vtkSmartPointer<vtkUnstructuredGrid> g = two_hexahedra();
    for (int z = 0; z < (structured ? zones : 1); ++z) {
        std::vector<double> x, y, zc, pressure;
        for (vtkIdType n = 0; n < 12; ++n) {
            double p[3];
            g->GetPoint(n, p);  // i fastest, then j, then k: the structured order too
            x.push_back(p[0] + 2.0 * z);
            y.push_back(p[1]);
            zc.push_back(p[2]);
            pressure.push_back(p[0] + 2.0 * z + 10 * p[2]);
        }
        int zone = 0, coord = 0, section = 0, sol = 0, field = 0;
        const std::string name = "zone" + std::to_string(z + 1);
        if (structured) {
            cgsize_t size[9] = {3, 2, 2, 2, 1, 1, 0, 0, 0};
            cg_zone_write(fn, base, name.c_str(), size, CGNS_ENUMV(Structured), &zone);
        } else {
            cgsize_t size[3] = {12, 2, 0};
            cg_zone_write(fn, base, name.c_str(), size, CGNS_ENUMV(Unstructured), &zone);
        }
        cg_coord_write(fn, base, zone, CGNS_ENUMV(RealDouble), "CoordinateX", x.data(), &coord);
        cg_coord_write(fn, base, zone, CGNS_ENUMV(RealDouble), "CoordinateY", y.data(), &coord);
        cg_coord_write(fn, base, zone, CGNS_ENUMV(RealDouble), "CoordinateZ", zc.data(), &coord);
        if (!structured) {
            std::vector<cgsize_t> conn;
            for (vtkIdType c = 0; c < 2; ++c) {
                vtkNew<vtkIdList> ids;
                g->GetCellPoints(c, ids);
                for (vtkIdType i = 0; i < 8; ++i) conn.push_back(ids->GetId(i) + 1);  // CGNS counts from 1
            }
            cg_section_write(fn, base, zone, "Hexahedra", CGNS_ENUMV(HEXA_8), 1, 2, 0, conn.data(), &section);
        }
        cg_sol_write(fn, base, zone, "Solution", CGNS_ENUMV(Vertex), &sol);
        cg_field_write(fn, base, zone, sol, CGNS_ENUMV(RealDouble), "Pressure", pressure.data(), &field);
    }
    return cg_close(fn) == CG_OK;
}

// An EnSight Gold ascii case: the two hexahedra as part 1, the scalar per
// node "temp" (x + 10 z + step) at the times 0 and 2.
void write_ensight_ascii(const TempDir& dir) {
    zt::write_file(dir / "flow.case",
                   "# hand-made\nFORMAT\ntype: ensight gold\n\nGEOMETRY\nmodel: flow.geo\n\nVARIABLE\n"
                   "scalar per node: temp flow.temp****\n\nTIME\ntime set: 1\nnumber of steps: 2\n"
                   "filename start number: 0\nfilename increment: 1\ntime values: 0 2\n");
    vtkSmartPointer<vtkUnstructuredGrid> g = two_hexahedra();
    std::string geo = "geometry\nwritten by hand\nnode id off\nelement id off\npart\n1\nblock\ncoordinates\n12\n";
    for (int axis = 0; axis < 3; ++axis)
        for (vtkIdType n = 0; n < 12; ++n) geo += std::to_string(g->GetPoint(n)[axis]) + "\n";
    geo += "hexa8\n2\n";
    for (vtkIdType c = 0; c < 2; ++c) {
        vtkNew<vtkIdList> ids;
        g->GetCellPoints(c, ids);
        for (vtkIdType i = 0; i < 8; ++i) geo += std::to_string(ids->GetId(i) + 1) + (i == 7 ? "\n" : " ");
    }
    zt::write_file(dir / "flow.geo", geo);
    for (int step = 0; step < 2; ++step) {
        std::string values = "temp\npart\n1\ncoordinates\n";
        for (vtkIdType n = 0; n < 12; ++n) {
            const double* x = g->GetPoint(n);
            values += std::to_string(x[0] + 10 * x[2] + step) + "\n";
        }
        zt::write_file(dir / ("flow.temp000" + std::to_string(step)), values);
    }
}

// Writes an Exodus II file in its netCDF-4 (HDF5) form with the Exodus
// library VTK carries: one element block of the two hexahedra, no
// variables.  True when the library wrote it.
bool write_exodus_netcdf4(const std::string& path) {
    int cpu_word = 8, io_word = 8;
    const int exo = ex_create(path.c_str(), EX_CLOBBER | EX_NETCDF4, &cpu_word, &io_word);
    if (exo < 0) return false;
    vtkSmartPointer<vtkUnstructuredGrid> g = two_hexahedra();
    std::vector<double> x, y, z;
    for (vtkIdType n = 0; n < 12; ++n) {
        x.push_back(g->GetPoint(n)[0]);
        y.push_back(g->GetPoint(n)[1]);
        z.push_back(g->GetPoint(n)[2]);
    }
    std::vector<int> conn;
    for (vtkIdType c = 0; c < 2; ++c) {
        vtkNew<vtkIdList> ids;
        g->GetCellPoints(c, ids);
        for (vtkIdType i = 0; i < 8; ++i) conn.push_back(static_cast<int>(ids->GetId(i)) + 1);
    }
    bool ok = ex_put_init(exo, "two hexahedra", 3, 12, 2, 1, 0, 0) >= 0 &&
              ex_put_coord(exo, x.data(), y.data(), z.data()) >= 0 &&
              ex_put_block(exo, EX_ELEM_BLOCK, 10, "HEX8", 2, 8, 0, 0, 0) >= 0 &&
              ex_put_conn(exo, EX_ELEM_BLOCK, 10, conn.data(), nullptr, nullptr) >= 0;
    ok = ex_close(exo) >= 0 && ok;
    return ok;
}

// ---------------------------------------------------------------------------
// What a file is
// ---------------------------------------------------------------------------

TEST(VtkFormats, DetectsEachFormatFromItsContent) {
    TempDir dir;
    write_vtkhdf(dir / "grid.vtkhdf");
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
    struct Case {
        std::string path;
        VtkFormat format;
    };
    const Case cases[] = {
        {exodus, VtkFormat::exodus},
        {dir / "exodus_named.hdf", VtkFormat::exodus},
        {dir / "grid.vtkhdf", VtkFormat::vtkhdf},
        {dir / "grid_named.cgns", VtkFormat::vtkhdf},
        {dir / "mesh.cgns", VtkFormat::cgns},
        {dir / "mesh_adf.cgns", VtkFormat::cgns},
        {dir / "flow.case", VtkFormat::ensight},
        {dir / "tri.ply", VtkFormat::ply},
        {dir / "zone.dat", VtkFormat::tecplot},
        {dir / "mesh.msh", VtkFormat::fluent},
        {foam + "/case.foam", VtkFormat::openfoam},
        {foam + "/system/controlDict", VtkFormat::openfoam},
    };
    for (const Case& c : cases) {
        const std::optional<VtkFormatFile> f = vtk_format_detect(c.path);
        ASSERT_TRUE(f.has_value()) << c.path;
        EXPECT_EQ(f->format, c.format) << c.path;
        EXPECT_TRUE(fs::path(f->reader_path).is_absolute()) << c.path;
    }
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
    for (const auto& [name, bytes] : files) {
        zt::write_file(dir / name, bytes);
        EXPECT_FALSE(vtk_format_detect(dir / name).has_value()) << name;
    }
    TempDir messages_dir;
    zt::MessageFiles messages(messages_dir.str());
    EXPECT_EQ(vtk_detect_file(dir / "notes.txt").format, nullptr);
    EXPECT_NE(messages.err().find("no VTK reader recognises " + (dir / "notes.txt")), std::string::npos);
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
    write_vtkhdf(dir / "grid.vtkhdf");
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
    vtkSmartPointer<vtkUnstructuredGrid> built = two_hexahedra();
    vtkNew<vtkIntArray> block_ids;  // the writer's parts
    block_ids->SetName("BlockId");
    block_ids->InsertNextValue(1);
    block_ids->InsertNextValue(1);
    built->GetCellData()->AddArray(block_ids);
    {
        vtkNew<vtkEnSightWriter> writer;
        writer->SetInputData(built);
        writer->SetPath(binary.str().c_str());
        writer->SetBaseName("hex");
        writer->SetTimeStep(0);
        writer->Write();
        writer->WriteCaseFile(1);
    }
    // VTK 9.1's writer leaves the case file open, its text in the stream's
    // buffer: every open stream is flushed.
    std::fflush(nullptr);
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
    std::string tecplot = "TITLE = \"two zones\"\nVARIABLES = \"X\", \"Y\", \"Z\", \"T\"\n";
    for (int zone = 0; zone < 2; ++zone) {
        tecplot += "ZONE T=\"Z" + std::to_string(zone) + "\", I=2, J=2, K=2, F=POINT\n";
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    tecplot += strprintf("%d %d %d %d\n", i + zone, j, k, 100 * zone + i + 2 * j + 4 * k);
    }
    zt::write_file(dir / "zones.dat", tecplot);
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

// ---------------------------------------------------------------------------
// Blocks joined, arrays chosen, the description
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
}

TEST(VtkFormats, DescriptionNamesReaderBlocksArraysTimesAndBox) {
    const Read r = read_step(std::string(ZOLK_EXAMPLES_DIR) + "/exodus/two_blocks.e");
    ASSERT_TRUE(r.ok) << r.err;
    const VtkDataSetDescription d = vtk_describe(*r.data, r.step);
    EXPECT_EQ(d.reader, "vtkExodusIIReader");
    ASSERT_EQ(d.blocks.size(), 2u);
    ASSERT_EQ(d.blocks[1].cell_types.size(), 1u);
    EXPECT_EQ(d.blocks[1].cell_types[0].type, "tetra");
    EXPECT_EQ(d.blocks[1].cell_types[0].count, 2);
    EXPECT_EQ(d.blocks[0].cell_types[0].count, 12);
    EXPECT_EQ(d.times.size(), 3u);
    EXPECT_EQ(d.bounds[1], 2.5);
    const std::string text = vtk_description_text(d);
    for (const char* expected : {"Exodus II file", "read by vtkExodusIIReader", "41 points, 14 cells in 2 blocks",
                                 "block Unnamed block ID: 1 (vtkUnstructuredGrid): 36 points; 12 hexahedron",
                                 "point array velocity: 3 components, first step [0, 35] [0, 0] [0, 1]",
                                 "cell array pressure: 1 components, first step [0, 11]",
                                 "3 time steps: 0=0 1=0.5 2=1", "bounding box [0, 2.5] x [0, 1] x [0, 1]"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// ---------------------------------------------------------------------------
// Files that crash VTK's readers
// ---------------------------------------------------------------------------

// Small files on which VTK 9.1's readers crash instead of reporting the
// file: the read is contained in a child process, as the converter
// contains a conversion (its crash isolation names the file).  The child's
// address space is bounded as the converter bounds it; under the address
// sanitizer, which reserves far more, the sanitizer ends the child instead
// of the signal, or the read fails, but never the test.
TEST(VtkFormats, ReaderCrashesAreContainedInAChild) {
    TempDir dir;
    std::string ply_binary = "ply\nformat binary_little_endian 1.0\nelement vertex 50\nproperty float x\n"
                             "property float y\nproperty float z\nelement face 10\n"
                             "property list uchar int vertex_indices\nend_header\n";
    ply_binary += std::string(300, '\x01');  // 25 of the 50 vertices, then the end
    struct Case {
        std::string name, bytes;
        int outcome;  // how VTK 9.1 ends the child: a signal (-1), or a failed read (3)
    };
    std::vector<Case> cases = {
        // A node count no file backs: the reader asks for 24 GiB and
        // std::bad_alloc leaves it, which the read turns into a failure.
        {"nodes.cas", "(0 \"hostile\")\n(2 2)\n(10 (0 1 7fffffff 0 2))\n(10 (1 1 3 1 2)(\n0 0\n1 0\n0 1\n))\n",
         3},
        // A truncated binary PLY: the reader frees a pointer it never had.
        {"truncated.ply", ply_binary, -1},
        // A face of 255 corners among 3 vertices: a read out of bounds.
        {"face.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n255 0 1 2\n",
         -1},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        zt::write_file(dir / c.name, c.bytes);
        paths.push_back(dir / c.name);
    }
    if (!zt::samples_dir().empty()) {
        // The public d3plot with a node count (control word 16) no file
        // backs: the reader reads past its buffers.
        std::string d3plot = zt::read_file(zt::samples_dir() + "/lsdyna/tensile_shell/d3plot");
        const int32_t nodes = 0x3fffffff;
        std::memcpy(d3plot.data() + 16 * 4, &nodes, 4);
        fs::create_directories(dir / "dyna");
        zt::write_file(dir / "dyna/d3plot", d3plot);
        cases.push_back({"dyna/d3plot", d3plot, -1});
        paths.push_back(dir / "dyna/d3plot");
    }
    const long limit_mb = zt::memory_limit_mb(4096);
    for (size_t i = 0; i < cases.size(); ++i) {
        const int status = in_child([&] {
            if (limit_mb > 0) {
                const rlim_t bytes = static_cast<rlim_t>(limit_mb) << 20;
                const rlimit limit{bytes, bytes};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            ::close(2);  // the library's own complaints
            const Read r = read_step(paths[i]);
            return r.ok ? 0 : 3;
        });
        if (limit_mb > 0) {
            EXPECT_EQ(status < 0 ? -1 : status, cases[i].outcome) << cases[i].name << ": how VTK 9.1 ends the read";
        } else {
            EXPECT_NE(status, 0) << cases[i].name << ": the read must not succeed";
        }
    }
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
    const VtkDataSetDescription d = vtk_describe(*r.data, r.step);
    j["times"] = d.times;
    j["points"] = d.points;
    j["cells"] = d.cells;
    j["class"] = r.step.dataset->GetClassName();
    nlohmann::json types = nlohmann::json::object();
    for (const auto& [type, count] : cell_type_counts(r.step.dataset))
        types[vtkCellTypes::GetClassNameFromTypeId(type)] = count;
    j["cell_types"] = types;
    for (const auto* arrays : {&d.point_arrays, &d.cell_arrays}) {
        nlohmann::json list = nlohmann::json::array();
        for (const VtkArrayDescription& a : *arrays)
            list.push_back({{"name", a.name}, {"components", a.components}, {"min", a.min}, {"max", a.max}});
        j[arrays == &d.point_arrays ? "point_arrays" : "cell_arrays"] = list;
    }
    j["bounds"] = std::vector<double>(d.bounds, d.bounds + 6);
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
        ASSERT_NE(found, mine.end()) << id << ": " << key << " " << fact["name"];
        ASSERT_EQ((*found)["components"], fact["components"]) << id << " " << fact["name"];
        // VTK 9.1's LS-DYNA reader packs two 32-bit node ids into each
        // 64-bit UserID value, and what it packs depends on the arrays
        // enabled: its range is no fact of the file.
        if (id == "lsdyna/tensile_shell" && fact["name"] == "UserID") continue;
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
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "the public samples (../shared/samples) are absent";
    const std::string facts_path = samples + "/facts_vtk_formats.json";
    if (!zt::exists(facts_path)) GTEST_SKIP() << "no facts_vtk_formats.json beside the samples";
    const nlohmann::json facts = nlohmann::json::parse(zt::read_file(facts_path));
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
