// OpenFOAM cases: a folder with system/controlDict, the mesh in
// constant/polyMesh and a folder per written time.  A case decomposed by
// its solver keeps the mesh and the times of each part in processorN/; the
// case is read as decomposed (every part read and joined by the parallel
// reader) when there are such folders and no time folder at the top: a
// reconstructed case has its times there.
//
// The reader splits cells that are no standard shape (polyhedra) into
// pyramids and tetrahedra around an added centre point (its option
// DecomposePolyhedra): the converter takes standard shapes only.  How many
// cells it split is counted from the mesh read once more without the
// option, only when the split mesh has pyramids or tetrahedra at all.
#include <vtkCellType.h>
#include <vtkCompositeDataIterator.h>
#include <vtkCompositeDataSet.h>
#include <vtkDataSet.h>
#include <vtkDummyController.h>
#include <vtkMultiProcessController.h>
#include <vtkNew.h>
#include <vtkOpenFOAMReader.h>
#include <vtkPOpenFOAMReader.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "filter_io_vtk_isolation.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "vtk_format_messages.h"
#include "vtk_formats.h"

namespace {

namespace fs = std::filesystem;

bool has_foam_header(const fs::path& file) {
    std::FILE* f = open_input_file(file.string(), "rb");
    if (!f) return false;
    char head[2048];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return std::string(head, n).find("FoamFile") != std::string::npos;
}

// A time folder is named by a number ("0", "0.5", "1e-05").
bool is_time_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_directory(ec)) return false;
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    std::strtod(name.c_str(), &end);
    return !name.empty() && end && *end == '\0';
}

bool is_processor_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory(ec) || name.rfind("processor", 0) != 0 || name.size() == 9) return false;
    return name.find_first_not_of("0123456789", 9) == std::string::npos;
}

}  // namespace

bool vtk_openfoam_case(const std::string& path, VtkFormatFile& out) {
    std::error_code ec;
    const fs::path given(path);
    fs::path folder, reader_file;
    if (given.filename() == "controlDict") {
        folder = given.parent_path().parent_path();
        reader_file = given;
    } else {
        folder = given.parent_path();  // a .foam or .OpenFOAM file in the case folder
        reader_file = given;
    }
    if (folder.empty()) folder = ".";
    const fs::path control = folder / "system" / "controlDict";
    if (!has_foam_header(control)) return false;
    bool processors = false, times = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        processors = processors || is_processor_folder(entry);
        times = times || is_time_folder(entry);
    }
    out.format = VtkFormat::openfoam;
    out.path = path;
    out.reader_path = fs::absolute(reader_file, ec).string();
    if (ec) out.reader_path = reader_file.string();
    out.decomposed = processors && !times;
    return true;
}

vtkSmartPointer<vtkAlgorithm> vtk_openfoam_reader(const VtkFormatFile& file, bool decompose_polyhedra) {
    vtkSmartPointer<vtkOpenFOAMReader> reader;
    if (file.decomposed) {
        // The parallel reader reads every processor folder when it is the
        // only process of its controller; without a controller it crashes.
        static vtkNew<vtkDummyController> controller;
        if (!vtkMultiProcessController::GetGlobalController())
            vtkMultiProcessController::SetGlobalController(controller);
        auto parallel = vtkSmartPointer<vtkPOpenFOAMReader>::New();
        parallel->SetController(controller);
        parallel->SetCaseType(vtkPOpenFOAMReader::DECOMPOSED_CASE);
        reader = parallel;
    } else {
        reader = vtkSmartPointer<vtkOpenFOAMReader>::New();
    }
    reader->SetFileName(file.reader_path.c_str());
    reader->SetDecomposePolyhedra(decompose_polyhedra ? 1 : 0);
    return reader;
}

Status vtk_openfoam_decomposed_cells(const VtkFormatFile& file, double time, bool has_time, vtkDataSet* mesh,
                                     int64_t& count) {
    count = 0;
    bool split_shapes = false;
    for (vtkIdType c = 0; c < mesh->GetNumberOfCells() && !split_shapes; ++c) {
        const int type = mesh->GetCellType(c);
        split_shapes = type == VTK_TETRA || type == VTK_PYRAMID;
    }
    if (!split_shapes) return RC_OK;
    // The mesh alone (no arrays), its polyhedra left whole.
    vtkSmartPointer<vtkAlgorithm> whole = vtk_openfoam_reader(file, false);
    auto* reader = vtkOpenFOAMReader::SafeDownCast(whole);
    VtkReaderMessages messages(reader);
    vtk_format_note_files(file);
    if (!vtk_format_request(file, [&] {
            reader->UpdateInformation();
            reader->DisableAllCellArrays();
            reader->DisableAllPointArrays();
            reader->DisableAllLagrangianArrays();
            if (has_time)
                reader->UpdateTimeStep(time);
            else
                reader->Update();
        }))
        return RC_ERROR;
    auto* output = vtkCompositeDataSet::SafeDownCast(reader->GetOutputDataObject(0));
    if (messages.failed() || !output) {
        log_message(LOG_ERROR, "can not count the polyhedra of the OpenFOAM case %s: VTK reported the errors above.\n",
                    file.path.c_str());
        return RC_ERROR;
    }
    vtkSmartPointer<vtkCompositeDataIterator> it;
    it.TakeReference(output->NewIterator());
    for (it->InitTraversal(); !it->IsDoneWithTraversal(); it->GoToNextItem()) {
        auto* block = vtkDataSet::SafeDownCast(it->GetCurrentDataObject());
        for (vtkIdType c = 0; block && c < block->GetNumberOfCells(); ++c)
            if (block->GetCellType(c) == VTK_POLYHEDRON) ++count;
    }
    return RC_OK;
}
