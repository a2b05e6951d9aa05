// The table of the formats of vtk_formats.h, and every request made to one
// of their readers: its exceptions and a reader's exit() caught
// (vtk_format_request), and the files it is about to read noted for the
// crash isolation (vtk_format_note_files).  The detection, the readers and
// the OpenFOAM case all rest on this file, which rests on none of them.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>

#include "filter_io_vtk_isolation.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "vtk_formats.h"

namespace {

namespace fs = std::filesystem;

// In the order of detection, which is that of their rows in the table of
// the VTK family (filter_io_vtk_formats.cpp).
constexpr VtkFormatRow kVtkFormats[] = {
    {VtkFormat::exodus, "Exodus II", "vtkExodusIIReader"},
    {VtkFormat::cgns, "CGNS", "vtkCGNSReader"},
    {VtkFormat::vtkhdf, "vtkHDF", "vtkHDFReader"},
    {VtkFormat::ply, "PLY", "vtkPLYReader"},
    {VtkFormat::ensight, "EnSight", "vtkGenericEnSightReader"},
    {VtkFormat::openfoam, "OpenFOAM", "vtkOpenFOAMReader"},
    {VtkFormat::tecplot, "Tecplot ascii", "vtkTecplotReader"},
    {VtkFormat::fluent, "Fluent", "vtkFLUENTReader"},
    {VtkFormat::lsdyna, "LS-DYNA d3plot", "vtkLSDynaReader"},
};

// A case folder is looked through for its largest file up to this many
// entries (a folder of results may hold a great many).
constexpr int64_t kMaxCaseEntries = 100000;

// The largest regular file under `folder`, at most `depth` folders down
// (an OpenFOAM case: processorN/constant/polyMesh/faces), "" when none.
std::string largest_file_below(const fs::path& folder, int depth) {
    std::error_code ec;
    std::string largest;
    uintmax_t largest_size = 0;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (int64_t seen = 0; !ec && it != end && seen < kMaxCaseEntries; it.increment(ec), ++seen) {
        if (it.depth() >= depth) it.disable_recursion_pending();
        std::error_code size_ec;
        if (!it->is_regular_file(size_ec)) continue;
        const uintmax_t size = it->file_size(size_ec);
        if (!size_ec && size > largest_size) {
            largest_size = size;
            largest = it->path().string();
        }
    }
    return largest;
}

// The request under way on this thread, for the message of a reader that
// calls exit() in it (several reading threads may each have one).
thread_local const VtkFormatFile* t_request_file = nullptr;

// Run by exit(): a reader that ends the program in the middle of a request
// (the CGNS library's error exit) has failed on its file, whatever status it
// gave.  In a reading worker the worker ends at once with that status,
// before the program's other exit handlers run: its outcome is not handed
// over, and the server reports the worker's end as a failure on the file it
// noted last, which the conversion writes ("the VTK library failed on FILE
// (exit status N): the file is malformed").  In the converter's own process
// (vtk_isolation=0) the program ends with status 1, a failed conversion,
// after the message (in the error file and on standard error) and what the
// read had logged so far.
void on_exit_during_request(int status, void*) {
    const VtkFormatFile* file = t_request_file;
    if (!file) return;
    if (vtk_in_reading_worker()) std::_Exit(status);
    const VtkFormatRow& row = vtk_format_row(file->format);
    release_captured_messages();
    const std::string message = strprintf("%s called exit() while reading the %s file %s: the file is malformed.\n",
                                          row.reader_class, row.name, file->path.c_str());
    log_message(LOG_ERROR, "%s", message.c_str());
    close_message_files();
    // The program ends here, without the summary of its failure: the reason
    // on standard error too.
    std::fprintf(stderr, "zolk_filter: %s", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

const VtkFormatRow& vtk_format_row(VtkFormat format) {
    for (const VtkFormatRow& row : kVtkFormats)
        if (row.format == format) return row;
    return kVtkFormats[0];  // every format has its row
}

std::span<const VtkFormatRow> vtk_format_table() { return kVtkFormats; }

// A Fluent case is read with its results from the .dat file of the same
// base name; without one the reader says so by an error and a warning,
// and the case is its mesh alone.
std::string vtk_fluent_data_file(const std::string& case_path) {
    const fs::path p(case_path);
    return (p.parent_path() / p.stem()).string() + ".dat";
}

void vtk_format_note_files(const VtkFormatFile& file) {
    const fs::path reader_path(file.reader_path);
    std::string largest;
    switch (file.format) {
        case VtkFormat::openfoam: {
            // The case folder holds system/controlDict (or the .foam file).
            const fs::path folder = reader_path.filename() == "controlDict" ? reader_path.parent_path().parent_path()
                                                                           : reader_path.parent_path();
            largest = largest_file_below(folder, 4);
            break;
        }
        case VtkFormat::ensight:
        case VtkFormat::lsdyna: largest = largest_file_below(reader_path.parent_path(), 3); break;
        case VtkFormat::fluent: {
            std::error_code ec;
            const std::string data = vtk_fluent_data_file(file.reader_path);
            if (fs::is_regular_file(data, ec)) largest = data;
            break;
        }
        default: break;
    }
    if (!largest.empty()) vtk_isolation_reading(largest);
    vtk_isolation_reading(file.path);
}

bool vtk_format_request(const VtkFormatFile& file, const std::function<void()>& request) {
    // The message log (made on its first use) is made before the handler is
    // registered, so that it is still there when exit() runs the handler.
    static const bool exit_watched =
        (static_cast<void>(error_file_failed()), on_exit(&on_exit_during_request, nullptr) == 0);
    (void)exit_watched;
    const VtkFormatRow& row = vtk_format_row(file.format);
    t_request_file = &file;
    try {
        request();
        t_request_file = nullptr;
        return true;
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR,
                    "%s ran out of memory on the %s file %s: the file asks for more than its bytes hold, or more "
                    "than this machine has.\n",
                    row.reader_class, row.name, file.path.c_str());
    } catch (const std::exception& e) {
        log_message(LOG_ERROR, "%s stopped on the %s file %s: %s.\n", row.reader_class, row.name, file.path.c_str(),
                    e.what());
    } catch (...) {
        log_message(LOG_ERROR, "%s stopped on the %s file %s.\n", row.reader_class, row.name, file.path.c_str());
    }
    t_request_file = nullptr;
    return false;
}
