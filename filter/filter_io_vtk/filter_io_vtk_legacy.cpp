// The row of VTK's legacy files ("# vtk DataFile Version" header, ascii or
// binary).  VTK's legacy readers tell the kind of data set by the DATASET
// line, tested in the order structured points, structured grid,
// rectilinear grid, polygonal data, unstructured grid.
#include <vtkDataReader.h>
#include <vtkErrorCode.h>
#include <vtkNew.h>
#include <vtkPolyDataReader.h>
#include <vtkRectilinearGridReader.h>
#include <vtkStructuredGridReader.h>
#include <vtkStructuredPointsReader.h>
#include <vtkUnstructuredGridReader.h>

#include "filter_io_vtk_formats.h"
#include "filter_io_vtk_isolation.h"
#include "filter_io_vtk_messages.h"
#include "vtk_declared_sizes.h"
#include "io/filter_log.h"

namespace {

bool detect(VtkFileProbe& probe, int& kind) {
    // VTK's legacy readers take a file whose first line begins so, and no
    // other.
    if (probe.looks_like_xml() || probe.head().rfind("# vtk DataFile Version", 0) != 0) return false;
    const std::string& path = probe.path();
    vtk_isolation_reading(path);
    vtkNew<vtkDataReader> tests;
    tests->SetFileName(path.c_str());
    vtk_forget_last_message();
    if (tests->IsFileStructuredPoints())
        kind = VTK_KIND_STRUCTURED_POINTS;
    else if (tests->IsFileStructuredGrid())
        kind = VTK_KIND_STRUCTURED_GRID;
    else if (tests->IsFileRectilinearGrid())
        kind = VTK_KIND_RECTILINEAR_GRID;
    else if (tests->IsFilePolyData())
        kind = VTK_KIND_POLYDATA;
    else if (tests->IsFileUnstructuredGrid())
        kind = VTK_KIND_UNSTRUCTURED_GRID;
    else
        kind = VTK_KIND_UNKNOWN;
    return true;
}

vtkSmartPointer<vtkDataReader> make_reader(int kind) {
    switch (kind) {
        case VTK_KIND_STRUCTURED_POINTS: return vtkSmartPointer<vtkStructuredPointsReader>::New();
        case VTK_KIND_RECTILINEAR_GRID: return vtkSmartPointer<vtkRectilinearGridReader>::New();
        case VTK_KIND_STRUCTURED_GRID: return vtkSmartPointer<vtkStructuredGridReader>::New();
        case VTK_KIND_POLYDATA: return vtkSmartPointer<vtkPolyDataReader>::New();
        case VTK_KIND_UNSTRUCTURED_GRID: return vtkSmartPointer<vtkUnstructuredGridReader>::New();
        default: return nullptr;
    }
}

Status read(const std::string& path, int kind, vtkSmartPointer<vtkDataSet>& out) {
    vtkSmartPointer<vtkDataReader> reader = make_reader(kind);
    if (!reader) {
        log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", path.c_str());
        return RC_ERROR;
    }
    // Counts the file cannot back are refused before VTK sizes anything
    // from them or loops over them.
    if (vtk_legacy_declared_sizes(path) != RC_OK) return RC_ERROR;
    reader->SetFileName(path.c_str());
    reader->ReadAllVectorsOn();
    reader->ReadAllScalarsOn();
    reader->ReadAllFieldsOn();
    const VtkProblemWatch watch;
    vtk_isolation_reading(path);
    reader->Update();
    vtkDataSet* dataset = vtkDataSet::SafeDownCast(reader->GetOutputDataObject(0));
    if (watch.failed() || reader->GetErrorCode() != vtkErrorCode::NoError || !dataset) {
        log_message(LOG_ERROR, "can not read the VTK file %s (%s): VTK reported the errors above.\n",
                    path.c_str(), vtk_kind_name(kind));
        return RC_ERROR;
    }
    out = dataset;
    return RC_OK;
}

}  // namespace

const VtkFileFormat kVtkLegacyFormat = {&detect, &read, nullptr, nullptr};
