// The readers of the formats of vtk_formats.h, set up as the converter
// needs them.
//
// What is read is each reader's own default choice of the volume content
// (Exodus II element blocks, not its side or node sets; the OpenFOAM
// internal mesh, not its patches; CGNS zones without their boundary
// patches; every EnSight part, every LS-DYNA part), and every result array
// the reader offers (the Exodus II and CGNS readers enable none by
// default) but the LS-DYNA reader's ids.  Coordinates are the undeformed mesh: displacements are not
// added to the points (Exodus II ApplyDisplacements, LS-DYNA DeformedMesh
// off), so that the box of the division stays the same for every step;
// they come through as arrays.
//
// The time steps are the reader's own (TIME_STEPS of its output), in its
// order; step s is read by asking the pipeline for the time of step s.
//
// Some of these readers throw out of their pipeline requests (a node count
// no file backs ends in std::bad_alloc), or end the program (the CGNS
// library's error exit): every request is made through vtk_format_request,
// which turns either into a failed read with its message (in a reading
// worker: a worker that failed on the file), never an end of the program
// that passes for a success.
#include <vtkCGNSReader.h>
#include <vtkCellData.h>
#include <vtkCompositeDataIterator.h>
#include <vtkCompositeDataSet.h>
#include <vtkPointData.h>
#include <vtkDataArraySelection.h>
#include <vtkDataObject.h>
#include <vtkDataSet.h>
#include <vtkExodusIIReader.h>
#include <vtkFLUENTReader.h>
#include <vtkGenericEnSightReader.h>
#include <vtkHDFReader.h>
#include <vtkInformation.h>
#include <LSDynaMetaData.h>
#include <vtkLSDynaReader.h>
#include <vtkOpenFOAMReader.h>
#include <vtkPLYReader.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkTecplotReader.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "filter_io_vtk_isolation.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "vtk_declared_sizes.h"
#include "vtk_format_messages.h"
#include "vtk_formats.h"

namespace {

namespace fs = std::filesystem;

vtkSmartPointer<vtkAlgorithm> make_reader(const VtkFormatFile& file) {
    const char* path = file.reader_path.c_str();
    switch (file.format) {
        case VtkFormat::exodus: {
            auto r = vtkSmartPointer<vtkExodusIIReader>::New();
            r->SetFileName(path);
            r->ApplyDisplacementsOff();
            return r;
        }
        case VtkFormat::cgns: {
            auto r = vtkSmartPointer<vtkCGNSReader>::New();
            r->SetFileName(path);
            return r;
        }
        case VtkFormat::ensight: {
            auto r = vtkSmartPointer<vtkGenericEnSightReader>::New();
            r->SetCaseFileName(path);
            return r;
        }
        case VtkFormat::openfoam: return vtk_openfoam_reader(file, true);
        case VtkFormat::fluent: {
            auto r = vtkSmartPointer<vtkFLUENTReader>::New();
            r->SetFileName(path);
            return r;
        }
        case VtkFormat::tecplot: {
            auto r = vtkSmartPointer<vtkTecplotReader>::New();
            r->SetFileName(path);
            return r;
        }
        case VtkFormat::ply: {
            auto r = vtkSmartPointer<vtkPLYReader>::New();
            r->SetFileName(path);
            return r;
        }
        case VtkFormat::lsdyna: {
            // The reader finds the family's other files (d3plot01, ...) in
            // the folder of the path it is given: a bare name reads nothing.
            auto r = vtkSmartPointer<vtkLSDynaReader>::New();
            r->SetFileName(path);
            r->DeformedMeshOff();
            return r;
        }
        case VtkFormat::vtkhdf: {
            auto r = vtkSmartPointer<vtkHDFReader>::New();
            r->SetFileName(path);
            return r;
        }
    }
    return nullptr;
}

// Every result array on, once the reader knows them (after its
// information pass).
void enable_all_arrays(vtkAlgorithm* algorithm, VtkFormat format) {
    switch (format) {
        case VtkFormat::exodus: {
            auto* r = vtkExodusIIReader::SafeDownCast(algorithm);
            r->SetAllArrayStatus(vtkExodusIIReader::NODAL, 1);
            r->SetAllArrayStatus(vtkExodusIIReader::ELEM_BLOCK, 1);
            r->SetAllArrayStatus(vtkExodusIIReader::GLOBAL, 1);
            break;
        }
        case VtkFormat::cgns: {
            auto* r = vtkCGNSReader::SafeDownCast(algorithm);
            r->EnableAllPointArrays();
            r->EnableAllCellArrays();
            break;
        }
        case VtkFormat::ensight: {
            auto* r = vtkGenericEnSightReader::SafeDownCast(algorithm);
            r->GetPointDataArraySelection()->EnableAllArrays();
            r->GetCellDataArraySelection()->EnableAllArrays();
            break;
        }
        case VtkFormat::openfoam: {
            auto* r = vtkOpenFOAMReader::SafeDownCast(algorithm);
            r->EnableAllCellArrays();
            r->EnableAllPointArrays();
            break;
        }
        case VtkFormat::fluent: vtkFLUENTReader::SafeDownCast(algorithm)->EnableAllCellArrays(); break;
        case VtkFormat::tecplot: {
            auto* r = vtkTecplotReader::SafeDownCast(algorithm);
            for (int a = 0; a < r->GetNumberOfDataArrays(); ++a)
                if (const char* name = r->GetDataArrayName(a)) r->SetDataArrayStatus(name, 1);
            break;
        }
        case VtkFormat::ply: break;  // it reads every property
        case VtkFormat::lsdyna: {
            // Not the point array UserID (see drop_lsdyna_ids).
            auto* r = vtkLSDynaReader::SafeDownCast(algorithm);
            for (int a = 0; a < r->GetNumberOfPointArrays(); ++a) {
                const char* name = r->GetPointArrayName(a);
                r->SetPointArrayStatus(a, name && std::strcmp(name, "UserID") == 0 ? 0 : 1);
            }
            for (int type = 0; type < LSDynaMetaData::NUM_CELL_TYPES; ++type)
                for (int a = 0; a < r->GetNumberOfCellArrays(type); ++a) r->SetCellArrayStatus(type, a, 1);
            break;
        }
        case VtkFormat::vtkhdf: {
            auto* r = vtkHDFReader::SafeDownCast(algorithm);
            r->GetPointDataArraySelection()->EnableAllArrays();
            r->GetCellDataArraySelection()->EnableAllArrays();
            break;
        }
    }
}

// The node and element ids of the LS-DYNA reader are no variables, and VTK
// 9.1 gets them wrong: its point array UserID packs two 32-bit node ids
// into each 64-bit value, and its cell array UserIds runs past the number
// of elements when UserID is not read.  Neither is read.
void drop_lsdyna_ids(vtkDataObject* output) {
    auto drop = [](vtkDataSet* block) {
        if (!block) return;
        block->GetPointData()->RemoveArray("UserID");
        block->GetCellData()->RemoveArray("UserIds");
    };
    if (auto* composite = vtkCompositeDataSet::SafeDownCast(output)) {
        vtkSmartPointer<vtkCompositeDataIterator> it;
        it.TakeReference(composite->NewIterator());
        for (it->InitTraversal(); !it->IsDoneWithTraversal(); it->GoToNextItem())
            drop(vtkDataSet::SafeDownCast(it->GetCurrentDataObject()));
    } else {
        drop(vtkDataSet::SafeDownCast(output));
    }
}

// The messages the reader gives for a file it reads as meant.
void expect_messages(const VtkFormatFile& file, VtkReaderMessages& messages) {
    if (file.format == VtkFormat::fluent && !fs::exists(vtk_fluent_data_file(file.reader_path))) {
        messages.expect("Could not open data file");
        messages.expect("Unable to open dat file");
    }
}

}  // namespace

VtkFormatDataSet::~VtkFormatDataSet() = default;

Status VtkFormatDataSet::open(const VtkFormatFile& file, std::unique_ptr<VtkFormatDataSet>& out) {
    if (file.format == VtkFormat::fluent && !vtk_fluent_sections_end(file.reader_path)) return RC_ERROR;
    std::unique_ptr<VtkFormatDataSet> data(new VtkFormatDataSet);
    data->file_ = file;
    data->reader_ = make_reader(file);
    const VtkFormatRow& row = vtk_format_row(file.format);
    {
        VtkReaderMessages messages(data->reader_);
        expect_messages(file, messages);
        vtk_format_note_files(file);
        if (!vtk_format_request(file, [&] { data->reader_->UpdateInformation(); })) return RC_ERROR;
        if (messages.failed()) {
            log_message(LOG_ERROR, "can not open the %s file %s with %s: VTK reported the errors above.\n", row.name,
                        file.path.c_str(), row.reader_class);
            return RC_ERROR;
        }
    }
    enable_all_arrays(data->reader_, file.format);
    vtkInformation* info = data->reader_->GetOutputInformation(0);
    if (info && info->Has(vtkStreamingDemandDrivenPipeline::TIME_STEPS())) {
        const int n = info->Length(vtkStreamingDemandDrivenPipeline::TIME_STEPS());
        const double* values = info->Get(vtkStreamingDemandDrivenPipeline::TIME_STEPS());
        if (values) data->times_.assign(values, values + n);
    }
    if (file.format == VtkFormat::fluent && !fs::exists(vtk_fluent_data_file(file.reader_path)))
        data->notes_.push_back(strprintf("fluent case %s has no %s: its mesh is read without results",
                                         file.path.c_str(), vtk_fluent_data_file(file.path).c_str()));
    out = std::move(data);
    return RC_OK;
}

double VtkFormatDataSet::time_of(int step) const {
    return times_.empty() || step < 0 || static_cast<size_t>(step) >= times_.size() ? 0.0
                                                                                     : times_[static_cast<size_t>(step)];
}

Status VtkFormatDataSet::read_output(int step, vtkSmartPointer<vtkDataObject>& output) {
    const VtkFormatRow& row = this->row();
    VtkReaderMessages messages(reader_);
    expect_messages(file_, messages);
    vtk_format_note_files(file_);
    int ok = 0;
    if (!vtk_format_request(file_, [&] {
            ok = times_.empty() ? reader_->GetExecutive()->Update() : reader_->UpdateTimeStep(time_of(step));
        }))
        return RC_ERROR;
    output = reader_->GetOutputDataObject(0);
    if (!ok || messages.failed() || !output) {
        log_message(LOG_ERROR, "can not read step %d of the %s file %s with %s: VTK reported the errors above.\n",
                    step, row.name, file_.path.c_str(), row.reader_class);
        return RC_ERROR;
    }
    return RC_OK;
}

Status VtkFormatDataSet::read_step(int step, const std::vector<std::string>& arrays, VtkFormatStep& out) {
    out = VtkFormatStep{};
    const VtkFormatRow& row = this->row();
    if (step < 0 || step >= steps()) {
        log_message(LOG_ERROR, "The %s file %s has %d time steps (steps 0 to %d): it has no step %d.\n", row.name,
                    file_.path.c_str(), steps(), steps() - 1, step);
        return RC_ERROR;
    }
    vtkSmartPointer<vtkDataObject> output;
    if (read_output(step, output) != RC_OK) return RC_ERROR;
    if (file_.format == VtkFormat::lsdyna) drop_lsdyna_ids(output);
    if (vtk_format_join(output, file_.path, arrays, out) != RC_OK) return RC_ERROR;
    if (out.dataset->GetNumberOfPoints() == 0) {
        log_message(LOG_ERROR, "%s read no points from the %s file %s (step %d).\n", row.reader_class, row.name,
                    file_.path.c_str(), step);
        return RC_ERROR;
    }
    if (file_.format == VtkFormat::openfoam) {
        // Counted once per mesh: again only when the mesh changes size.
        const int64_t points = out.dataset->GetNumberOfPoints(), cells = out.dataset->GetNumberOfCells();
        if (points != counted_points_ || cells != counted_cells_) {
            if (vtk_openfoam_decomposed_cells(file_, time_of(step), !times_.empty(), out.dataset, counted_polyhedra_) !=
                RC_OK)
                return RC_ERROR;
            counted_points_ = points;
            counted_cells_ = cells;
        }
        out.decomposed_polyhedra = counted_polyhedra_;
    }
    return RC_OK;
}
