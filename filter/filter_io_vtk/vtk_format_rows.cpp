// The rows of the VTK family's table (filter_io_vtk_formats.h) for the
// formats of VTK's other readers (vtk_formats.h): Exodus II, CGNS, vtkHDF,
// PLY, EnSight, OpenFOAM, Tecplot, Fluent and LS-DYNA.
//
// A file of these formats holds its time steps (or none: one step 0).  Its
// row lists them, each step naming the file and its index, with the time
// values the reader gives; a range beyond them fails before anything is
// written.  Reading a step opens the file with a reader of its own, asks
// for the time of the step and joins the step's blocks into one data set.
// Nothing is kept from one read to the next, so that any reading worker (or
// reading thread) can read any step: the price is that the reader reads the
// file's mesh again for every step, as per-step files are read.
//
// What the read has to say on success (arrays filled with zeros where a
// block lacked them, polyhedra split by the OpenFOAM reader, a Fluent case
// without its .dat file) goes to the log with the read's other messages,
// which the conversion writes when it takes the step.
#include <vtkDataSet.h>

#include <memory>
#include <utility>

#include "filter_io_vtk_formats.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "vtk_formats.h"

namespace {

template <VtkFormat F>
bool detect(VtkFileProbe& probe, int& kind) {
    VtkFormatFile file;
    if (!vtk_format_claims(F, probe.path(), file)) return false;
    kind = VTK_KIND_UNKNOWN;  // what its blocks make, known once a step is read
    return true;
}

// The file opened with its reader, which knows its time steps.
Status open_file(VtkFormat format, const std::string& path, std::unique_ptr<VtkFormatDataSet>& data) {
    VtkFormatFile file;
    if (!vtk_format_claims(format, path, file)) {
        log_message(LOG_ERROR, "%s is no %s file (any more).\n", path.c_str(), vtk_format_row(format).name);
        return RC_ERROR;
    }
    return VtkFormatDataSet::open(file, data);
}

std::string times_text(const std::vector<double>& times) {
    std::string out;
    for (double t : times) out += strprintf(" %.9g", t);
    return out;
}

template <VtkFormat F>
Status list_steps(const std::string& path, int64_t first, int64_t last, VtkTimeSteps& out) {
    std::unique_ptr<VtkFormatDataSet> data;
    if (open_file(F, path, data) != RC_OK) return RC_ERROR;
    const VtkFormatRow& row = vtk_format_row(F);
    const long long steps = data->steps();
    if (first < 0 || last >= steps) {
        log_message(LOG_ERROR,
                    "The %s file %s has %lld time steps (steps 0 to %lld), but the steps %lld to %lld are to be "
                    "converted.\n",
                    row.name, path.c_str(), steps, steps - 1, static_cast<long long>(first),
                    static_cast<long long>(last));
        return RC_ERROR;
    }
    VtkTimeSteps listed;
    listed.path = path;
    listed.in_file = true;
    listed.steps.assign(static_cast<size_t>(steps), {path});
    listed.times = data->times();
    if (listed.times.empty())
        log_message(LOG_INFO, "|||| %s file %s read by %s: no time steps, one step 0\n", row.name, path.c_str(),
                    row.reader_class);
    else
        log_message(LOG_INFO, "|||| %s file %s read by %s: %lld time steps, times%s\n", row.name, path.c_str(),
                    row.reader_class, steps, times_text(listed.times).c_str());
    out = std::move(listed);
    return RC_OK;
}

template <VtkFormat F>
Status read_time(const std::string& path, int time_index, const std::vector<std::string>& arrays,
                 vtkSmartPointer<vtkDataSet>& out) {
    std::unique_ptr<VtkFormatDataSet> data;
    if (open_file(F, path, data) != RC_OK) return RC_ERROR;
    VtkFormatStep step;
    if (data->read_step(time_index, arrays, step) != RC_OK) return RC_ERROR;
    for (const std::string& note : data->notes()) log_message(LOG_INFO, "|||| %s\n", note.c_str());
    for (const std::string& filled : step.filled_arrays) log_message(LOG_INFO, "|||| %s\n", filled.c_str());
    if (step.decomposed_polyhedra > 0)
        log_message(LOG_INFO, "|||| %s split %lld polyhedra of %s into pyramids and tetrahedra (DecomposePolyhedra)\n",
                    vtk_format_row(F).reader_class, static_cast<long long>(step.decomposed_polyhedra), path.c_str());
    out = step.dataset;
    return RC_OK;
}

template <VtkFormat F>
constexpr VtkFileFormat row_of() {
    VtkFileFormat row{&detect<F>, nullptr, &list_steps<F>, nullptr};
    row.read_time = &read_time<F>;
    return row;
}

}  // namespace

const VtkFileFormat kVtkExodusFormat = row_of<VtkFormat::exodus>();
const VtkFileFormat kVtkCgnsFormat = row_of<VtkFormat::cgns>();
const VtkFileFormat kVtkHdfFormat = row_of<VtkFormat::vtkhdf>();
const VtkFileFormat kVtkPlyFormat = row_of<VtkFormat::ply>();
const VtkFileFormat kVtkEnSightFormat = row_of<VtkFormat::ensight>();
const VtkFileFormat kVtkOpenFoamFormat = row_of<VtkFormat::openfoam>();
const VtkFileFormat kVtkTecplotFormat = row_of<VtkFormat::tecplot>();
const VtkFileFormat kVtkFluentFormat = row_of<VtkFormat::fluent>();
const VtkFileFormat kVtkLsDynaFormat = row_of<VtkFormat::lsdyna>();

const char* vtk_format_name_of_row(const VtkFileFormat* row) {
    const std::pair<const VtkFileFormat*, VtkFormat> rows[] = {
        {&kVtkExodusFormat, VtkFormat::exodus},   {&kVtkCgnsFormat, VtkFormat::cgns},
        {&kVtkHdfFormat, VtkFormat::vtkhdf},      {&kVtkPlyFormat, VtkFormat::ply},
        {&kVtkEnSightFormat, VtkFormat::ensight}, {&kVtkOpenFoamFormat, VtkFormat::openfoam},
        {&kVtkTecplotFormat, VtkFormat::tecplot}, {&kVtkFluentFormat, VtkFormat::fluent},
        {&kVtkLsDynaFormat, VtkFormat::lsdyna},
    };
    for (const auto& [r, format] : rows)
        if (r == row) return vtk_format_row(format).name;
    return "VTK";
}
