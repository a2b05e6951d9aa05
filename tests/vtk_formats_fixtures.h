// Small data sets of the formats that VTK's other readers open, written by
// the tests: through VTK's own writers where VTK has one (Exodus II,
// EnSight Gold binary), the HDF5 and CGNS libraries (vtkHDF, CGNS), or by
// hand (EnSight Gold ascii, Tecplot ascii, PLY); and a child process for
// what may crash a reader.
#pragma once

#include <cgnslib.h>
#include <hdf5.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkDoubleArray.h>
#include <vtkEnSightWriter.h>
#include <vtkExodusIIWriter.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkIntArray.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkMultiBlockDataSetAlgorithm.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkUnstructuredGrid.h>
#include <vtk_exodusII.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "io/filter_util.h"
#include "test_support.h"

namespace vtkft {

using zt::TempDir;

// Runs `body` in a child process: what a VTK reader does to that process
// (a crash, an abort) stays there.  The child's exit status (kEscaped when
// an exception left the body), or -signal.
constexpr int kEscaped = 4;
inline int in_child(const std::function<int()>& body) {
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

inline std::string python3() { return zt::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// What VTK 9.1's readers report of the public samples of these formats
// (../shared/samples/facts_vtk_formats.json) into `facts`; or why they
// are absent, for the test to skip.
inline std::string sample_facts(nlohmann::json& facts) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) return "the public samples (../shared/samples) are absent";
    const std::string path = samples + "/facts_vtk_formats.json";
    if (!zt::exists(path)) return "no facts_vtk_formats.json beside the samples";
    facts = nlohmann::json::parse(zt::read_file(path));
    return "";
}

inline vtkSmartPointer<vtkFloatArray> float_array(const char* name, int components) {
    auto a = vtkSmartPointer<vtkFloatArray>::New();
    a->SetName(name);
    a->SetNumberOfComponents(components);
    return a;
}

// Two hexahedra side by side: 12 points, the point array "temp" (x + 10 z)
// and the cell array "id" (the cell number).
inline vtkSmartPointer<vtkUnstructuredGrid> two_hexahedra(double x0 = 0) {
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
    auto temp = float_array("temp", 1);
    for (vtkIdType n = 0; n < 12; ++n) {
        double x[3];
        points->GetPoint(n, x);
        temp->InsertNextValue(static_cast<float>(x[0] + 10 * x[2]));
    }
    grid->GetPointData()->AddArray(temp);
    auto id = float_array("id", 1);
    id->InsertNextValue(0);
    id->InsertNextValue(1);
    grid->GetCellData()->AddArray(id);
    return grid;
}

// One cell of a VTK cell type on points of its own (cell_points of them,
// on a small lattice), the point array "temp" = 2 x + y.
inline vtkSmartPointer<vtkUnstructuredGrid> one_cell(int cell_type, int cell_points) {
    auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    vtkNew<vtkPoints> points;
    auto temp = float_array("temp", 1);
    std::vector<vtkIdType> ids;
    for (int n = 0; n < cell_points; ++n) {
        const double x = n % 3 * 0.5, y = n / 3 % 3 * 0.5, z = n / 9 * 0.5;
        points->InsertNextPoint(x, y, z);
        temp->InsertNextValue(static_cast<float>(2 * x + y));
        ids.push_back(n);
    }
    grid->SetPoints(points);
    grid->InsertNextCell(cell_type, cell_points, ids.data());
    grid->GetPointData()->AddArray(temp);
    return grid;
}

// Writes an unstructured grid as a vtkHDF file (format version 1.0) with
// the HDF5 library: the group /VTKHDF with the attributes Version and Type,
// the counts, points, offsets, connectivity and types, and the groups
// PointData and CellData with every array of the grid as floats.
inline void write_vtkhdf(const std::string& path, vtkUnstructuredGrid* g) {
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
    const int64_t npoints = g->GetNumberOfPoints(), ncells = g->GetNumberOfCells();
    std::vector<double> points;
    for (vtkIdType n = 0; n < npoints; ++n) {
        double x[3];
        g->GetPoint(n, x);
        points.insert(points.end(), x, x + 3);
    }
    std::vector<int64_t> offsets = {0}, connectivity;
    std::vector<uint8_t> types;
    for (vtkIdType c = 0; c < ncells; ++c) {
        vtkNew<vtkIdList> ids;
        g->GetCellPoints(c, ids);
        for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i) connectivity.push_back(ids->GetId(i));
        offsets.push_back(static_cast<int64_t>(connectivity.size()));
        types.push_back(static_cast<uint8_t>(g->GetCellType(c)));
    }
    const int64_t nids = static_cast<int64_t>(connectivity.size());
    dataset(root, "NumberOfPoints", H5T_NATIVE_INT64, {1}, &npoints);
    dataset(root, "NumberOfCells", H5T_NATIVE_INT64, {1}, &ncells);
    dataset(root, "NumberOfConnectivityIds", H5T_NATIVE_INT64, {1}, &nids);
    dataset(root, "Points", H5T_NATIVE_DOUBLE, {static_cast<hsize_t>(npoints), 3}, points.data());
    dataset(root, "Offsets", H5T_NATIVE_INT64, {offsets.size()}, offsets.data());
    dataset(root, "Connectivity", H5T_NATIVE_INT64, {connectivity.size()}, connectivity.data());
    dataset(root, "Types", H5T_NATIVE_UINT8, {types.size()}, types.data());
    for (bool cells : {false, true}) {
        const hid_t group = H5Gcreate2(root, cells ? "CellData" : "PointData", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        vtkFieldData* data = cells ? static_cast<vtkFieldData*>(g->GetCellData()) : g->GetPointData();
        for (int a = 0; a < data->GetNumberOfArrays(); ++a) {
            vtkDataArray* array = data->GetArray(a);
            std::vector<float> values;
            for (vtkIdType t = 0; t < array->GetNumberOfTuples(); ++t)
                for (int c = 0; c < array->GetNumberOfComponents(); ++c)
                    values.push_back(static_cast<float>(array->GetComponent(t, c)));
            std::vector<hsize_t> dims = {static_cast<hsize_t>(array->GetNumberOfTuples())};
            if (array->GetNumberOfComponents() > 1) dims.push_back(static_cast<hsize_t>(array->GetNumberOfComponents()));
            dataset(group, array->GetName(), H5T_NATIVE_FLOAT, dims, values.data());
        }
        H5Gclose(group);
    }
    H5Gclose(root);
    H5Fclose(file);
}

// Writes a CGNS file (HDF5 or ADF) with the CGNS library: one unstructured
// zone of the two hexahedra with the vertex solution "Pressure" (x + 10 z),
// or (structured) `zones` structured zones of 3 x 2 x 2 nodes, zone z
// shifted by 2 z along x, of which the first `solved` (all when negative)
// have the solution.  True when the library wrote it.
inline bool write_cgns(const std::string& path, int file_type, bool structured, int zones = 1, int solved = -1) {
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
        if (solved >= 0 && z >= solved) continue;
        cg_sol_write(fn, base, zone, "Solution", CGNS_ENUMV(Vertex), &sol);
        cg_field_write(fn, base, zone, sol, CGNS_ENUMV(RealDouble), "Pressure", pressure.data(), &field);
    }
    return cg_close(fn) == CG_OK;
}

// An EnSight Gold ascii case: the two hexahedra as part 1, the scalar per
// node "temp" (x + 10 z + step) at the times 0 and 2.
inline void write_ensight_ascii(const TempDir& dir) {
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

// VTK's EnSight writer gives EnSight Gold binary ("C Binary"): one geometry
// and variable file per step, and the case file hex.0.case in `dir`.
inline vtkSmartPointer<vtkUnstructuredGrid> write_ensight_binary(const TempDir& dir) {
    vtkSmartPointer<vtkUnstructuredGrid> built = two_hexahedra();
    vtkNew<vtkIntArray> block_ids;  // the writer's parts
    block_ids->SetName("BlockId");
    block_ids->InsertNextValue(1);
    block_ids->InsertNextValue(1);
    built->GetCellData()->AddArray(block_ids);
    {
        vtkNew<vtkEnSightWriter> writer;
        writer->SetInputData(built);
        writer->SetPath(dir.str().c_str());
        writer->SetBaseName("hex");
        writer->SetTimeStep(0);
        writer->Write();
        writer->WriteCaseFile(1);
    }
    // VTK 9.1's writer leaves the case file open, its text in the stream's
    // buffer: every open stream is flushed.
    std::fflush(nullptr);
    return built;
}

// Writes an Exodus II file in its netCDF-4 (HDF5) form with the Exodus
// library VTK carries: one element block of the two hexahedra, no
// variables.  True when the library wrote it.
inline bool write_exodus_netcdf4(const std::string& path) {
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

// Two element blocks at the times 0, 0.5 and 1, for VTK's Exodus writer
// (which asks its input for every time step): block 1 the two hexahedra,
// block 2 two tetrahedra beside them; per node temperature = 100 b + node
// + 10 t and velocity = (node, t, b), per element pressure = 10 b +
// element + 2 t.
class TwoBlocksOverTime : public vtkMultiBlockDataSetAlgorithm {
public:
    static TwoBlocksOverTime* New();
    vtkTypeMacro(TwoBlocksOverTime, vtkMultiBlockDataSetAlgorithm);
    static constexpr double kTimes[3] = {0.0, 0.5, 1.0};

protected:
    TwoBlocksOverTime() { SetNumberOfInputPorts(0); }
    int RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector* out) override {
        vtkInformation* info = out->GetInformationObject(0);
        info->Set(vtkStreamingDemandDrivenPipeline::TIME_STEPS(), kTimes, 3);
        const double range[2] = {kTimes[0], kTimes[2]};
        info->Set(vtkStreamingDemandDrivenPipeline::TIME_RANGE(), range, 2);
        return 1;
    }
    int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector* out) override {
        vtkInformation* info = out->GetInformationObject(0);
        const double t = info->Has(vtkStreamingDemandDrivenPipeline::UPDATE_TIME_STEP())
                             ? info->Get(vtkStreamingDemandDrivenPipeline::UPDATE_TIME_STEP())
                             : 0.0;
        vtkMultiBlockDataSet* output = vtkMultiBlockDataSet::GetData(info);
        for (int b = 0; b < 2; ++b) {
            vtkSmartPointer<vtkUnstructuredGrid> grid = b == 0 ? hexahedra() : tetrahedra();
            const vtkIdType n = grid->GetNumberOfPoints(), c = grid->GetNumberOfCells();
            auto temperature = vtkSmartPointer<vtkDoubleArray>::New();
            temperature->SetName("temperature");
            auto velocity = vtkSmartPointer<vtkDoubleArray>::New();
            velocity->SetName("velocity");
            velocity->SetNumberOfComponents(3);
            for (vtkIdType i = 0; i < n; ++i) {
                temperature->InsertNextValue(100.0 * b + static_cast<double>(i) + 10 * t);
                velocity->InsertNextTuple3(static_cast<double>(i), t, b);
            }
            auto pressure = vtkSmartPointer<vtkDoubleArray>::New();
            pressure->SetName("pressure");
            vtkNew<vtkIntArray> block_ids;  // the writer's element blocks
            block_ids->SetName("ElementBlockIds");
            for (vtkIdType e = 0; e < c; ++e) {
                pressure->InsertNextValue(10.0 * b + static_cast<double>(e) + 2 * t);
                block_ids->InsertNextValue(b + 1);
            }
            grid->GetPointData()->AddArray(temperature);
            grid->GetPointData()->AddArray(velocity);
            grid->GetCellData()->AddArray(pressure);
            grid->GetCellData()->AddArray(block_ids);
            output->SetBlock(static_cast<unsigned>(b), grid);
        }
        return 1;
    }

private:
    static vtkSmartPointer<vtkUnstructuredGrid> hexahedra() {
        vtkSmartPointer<vtkUnstructuredGrid> g = two_hexahedra();
        g->GetPointData()->Initialize();
        g->GetCellData()->Initialize();
        return g;
    }
    static vtkSmartPointer<vtkUnstructuredGrid> tetrahedra() {
        auto g = vtkSmartPointer<vtkUnstructuredGrid>::New();
        vtkNew<vtkPoints> points;
        const double corners[5][3] = {{3, 0, 0}, {4, 0, 0}, {3, 1, 0}, {3, 0, 1}, {4, 1, 1}};
        for (const auto& p : corners) points->InsertNextPoint(p);
        g->SetPoints(points);
        const vtkIdType a[4] = {0, 1, 2, 3}, b[4] = {1, 2, 3, 4};
        g->InsertNextCell(VTK_TETRA, 4, a);
        g->InsertNextCell(VTK_TETRA, 4, b);
        return g;
    }
};
inline vtkStandardNewMacro(TwoBlocksOverTime);

// Writes the two blocks over three steps with VTK's Exodus writer.
inline bool write_exodus(const std::string& path) {
    vtkNew<TwoBlocksOverTime> source;
    vtkNew<vtkExodusIIWriter> writer;
    writer->SetFileName(path.c_str());
    writer->SetInputConnection(source->GetOutputPort());
    writer->WriteAllTimeStepsOn();
    return writer->Write() == 1;
}

// A PLY file of two triangles and a quadrilateral with the vertex property
// "heat".
inline const char* kPly =
    "ply\nformat ascii 1.0\ncomment two triangles and a quadrilateral\nelement vertex 6\n"
    "property float x\nproperty float y\nproperty float z\nproperty float heat\n"
    "element face 3\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0 1.5\n1 0 0 2.5\n1 1 0 3.5\n0 1 0 4.5\n2 0 0 5.5\n2 1 0 6.5\n3 0 1 2\n3 0 2 3\n4 1 4 5 2\n";

// A Tecplot ascii file of two ordered zones of 2 x 2 x 2 points (zone 1
// starts at x = 1), the variable T = 100 zone + i + 2 j + 4 k.
inline std::string tecplot_two_zones() {
    std::string text = "TITLE = \"two zones\"\nVARIABLES = \"X\", \"Y\", \"Z\", \"T\"\n";
    for (int zone = 0; zone < 2; ++zone) {
        text += "ZONE T=\"Z" + std::to_string(zone) + "\", I=2, J=2, K=2, F=POINT\n";
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) text += strprintf("%d %d %d %d\n", i + zone, j, k, 100 * zone + i + 2 * j + 4 * k);
    }
    return text;
}

}  // namespace vtkft
