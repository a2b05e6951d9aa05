// The table of the file formats the VTK family reads (see
// filter_io_vtk_formats.h), and the reads that go through it.
#include "filter_io_vtk_formats.h"

#include <iterator>

#include "io/filter_log.h"

namespace {

// In the order of detection: the first row that claims a file reads it.
// The XML rows share one look at the root element; the serial XML row takes
// every XML file the other XML rows leave (refusing those of no converted
// type), and the legacy row every file that is not XML, so a new format
// goes before them.  Only the collection lists time steps and joins their
// parts; the parallel XML row's read joins the pieces of its file.
const VtkFileFormat* const kFormats[] = {
    &kVtkParallelXmlFormat,
    &kVtkCollectionFormat,
    &kVtkXmlFormat,
    &kVtkLegacyFormat,
};

}  // namespace

VtkFileType vtk_detect_file(const std::string& path) {
    VtkFileProbe probe(path);
    VtkFileType type;
    for (const VtkFileFormat* format : kFormats) {
        if (format->detect(probe, type.kind)) {
            type.format = format;
            return type;
        }
    }
    type.kind = VTK_KIND_UNKNOWN;
    return type;
}

int vtk_format_number(const VtkFileFormat* format) {
    for (size_t i = 0; i < std::size(kFormats); ++i)
        if (kFormats[i] == format) return static_cast<int>(i);
    return -1;
}

const VtkFileFormat* vtk_format_numbered(int number) {
    return number >= 0 && static_cast<size_t>(number) < std::size(kFormats) ? kFormats[number] : nullptr;
}

Status vtk_read_parts(const VtkStepFiles& step, int kind, const VtkFileType* first_type, VtkParts& parts) {
    parts.clear();
    for (size_t i = 0; i < step.files.size(); ++i) {
        const std::string& path = step.files[i];
        if (vtk_check_readable(path) != RC_OK) return RC_ERROR;
        const VtkFileType type = i == 0 && first_type ? *first_type : vtk_detect_file(path);
        if (type.lists_steps()) {
            log_message(LOG_ERROR, "The VTK file %s is a collection of data sets, which only vtk_file can name.\n",
                        path.c_str());
            return RC_ERROR;
        }
        if (type.kind != kind) {
            log_message(LOG_ERROR, "The VTK file %s holds a %s, but %s holds a %s.\n", path.c_str(),
                        vtk_kind_name(type.kind), step.files.front().c_str(), vtk_kind_name(kind));
            return RC_ERROR;
        }
        vtkSmartPointer<vtkDataSet> part;
        if (type.format->read(path, kind, part) != RC_OK || vtk_check_cells(part, path, kind) != RC_OK)
            return RC_ERROR;
        parts.push_back(part);
    }
    return RC_OK;
}
